// SPDX-License-Identifier: LGPL-2.1-or-later
// The command line: ffmpeg's spellings where ffmpeg has one, long names beside them.
#ifndef NORVANE_FLV_OPTIONS_H
#define NORVANE_FLV_OPTIONS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nflv {

enum class VideoCodec { kH263, kVp6, kVp6Alpha, kH264, kNone };
enum class AudioCodec { kMp3, kAac, kNone };

struct Rational {
    int num = 0;
    int den = 0;  // 0: not set
    double Value() const { return den ? static_cast<double>(num) / den : 0.0; }
    bool operator==(const Rational &o) const { return num == o.num && den == o.den; }
};

// An OUTPUT that exists: ask on a terminal (ffmpeg's default), overwrite (-y), refuse (-n).
enum class Overwrite { kAsk, kYes, kNo };

struct EncodeOptions {
    std::string input;  // empty with the test source
    std::string output;
    bool testSource = false;
    double testSeconds = 5;
    VideoCodec video = VideoCodec::kH264;
    AudioCodec audio = AudioCodec::kAac;
    uint32_t videoBitRate = 800000;
    uint32_t audioBitRate = 128000;
    bool audioBitRateGiven = false;  // -b:a: a rate the codec lacks is said, a default's is not
    int width = 0;  // 0: the input's size
    int height = 0;
    Rational frameRate;         // unset: the input's rate
    int keyFrameInterval = 250; // -1: the codec's default
    int sampleRate = 0;         // 0: the codec's highest
    int channels = 0;           // 0: the input's, at most 2
    bool quiet = false;
    Overwrite overwrite = Overwrite::kAsk;
    double start = 0;    // -ss: seconds of the input skipped
    double length = 0;   // -t, or -to less -ss: seconds encoded; 0: to the end
    double end = 0;      // -to as given
    // The encoder bridge's parameters (H.263, H.264); 0 leaves each to the bridge.
    int preset = 0;           // 1 fastest .. 9 best (-preset)
    int threads = 0;          // 0..64 (-threads)
    uint32_t bufferBits = 0;  // rate-control buffer (-bufsize)
    std::vector<std::string> warnings;  // what the command line's choices change, one line each
    // Held to the wall clock: the input's own rate, frames dropped when encoding falls behind.
    bool realTime = false;
    // How INPUT is read, as ffmpeg's options before -i: -f names a demuxer or a
    // capture device (v4l2, alsa, x11grab, pulse, lavfi), -video_size and -framerate
    // are handed to it.
    std::string inputFormat;
    std::vector<std::pair<std::string, std::string>> inputOptions;
    double inputTimeout = 10;  // seconds a network input may send nothing; 0: for ever
};

struct DecodeOptions {
    std::string input;
    std::string output;  // .y4m, or a .png name or pattern
    bool yuv422 = false;  // -pix_fmt yuv422p: Y4M with 4:2:2 chroma; else 4:2:0 (yuv420p)
    bool quiet = false;
    Overwrite overwrite = Overwrite::kAsk;
};

enum class Command { kEncode, kDecode, kHelp, kVersion, kEncoders };

struct CommandLine {
    Command command = Command::kEncode;
    EncodeOptions encode;
    DecodeOptions decode;
};

// Fills `out` from argv[1..]; on a mistake returns false with a message naming the option.
bool ParseCommandLine(const std::vector<std::string> &args, CommandLine &out, std::string &error);

// Values as ffmpeg spells them.
bool ParseBitRate(const std::string &text, uint32_t &bitsPerSecond);  // 800k, 1.5M, 128000
bool ParseSize(const std::string &text, int &width, int &height);      // 640x480
bool ParseFrameRate(const std::string &text, Rational &rate);         // 25, 29.97, 30000/1001
bool ParseTime(const std::string &text, double &seconds);            // 90, 1.5, 1:30, 00:01:30.5, 250ms

const char *VideoCodecName(VideoCodec c);
const char *AudioCodecName(AudioCodec c);

std::string Usage();

constexpr int kMaxDimension = 8192;

}  // namespace nflv

#endif
