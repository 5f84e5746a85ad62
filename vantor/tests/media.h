// SPDX-License-Identifier: LGPL-2.1-or-later
// What the bridge's tests need to judge real output: synthetic pictures and
// tones, FFmpeg's decoders in-process, and measures of what came back.
#ifndef VANTOR_TESTS_MEDIA_H
#define VANTOR_TESTS_MEDIA_H

#include <cstdint>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace media {

using Bytes = std::vector<uint8_t>;

// A BGRA picture, top row first, whose content moves with `frame`. `busy`
// adds fine texture, so that the encoders need many bits.
Bytes MovingPicture(int width, int height, int frame, bool busy = false);

// The same rows, bottom row first.
Bytes Flipped(const Bytes &picture, int width, int height);

struct Yuv {
    int width = 0, height = 0;
    std::vector<uint8_t> y, u, v;  // 4:2:0, tightly packed
};

// BT.601 limited-range 4:2:0 of a top-down BGRA picture, worked out
// independently of libswscale.
Yuv ReferenceYuv(const Bytes &picture, int width, int height);

// Peak signal-to-noise ratio over all three planes, in dB.
double Psnr(const Yuv &a, const Yuv &b);

// One of FFmpeg's decoders, fed one payload at a time.
class Decoder {
public:
    explicit Decoder(const char *name, const Bytes &extraData = {});
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;
    ~Decoder();

    bool ok() const { return context_ != nullptr; }

    // Pictures that the decoder gives back for `payload` (empty: drain).
    std::vector<Yuv> DecodeVideo(const Bytes &payload, std::vector<bool> *isKey = nullptr);
    // Samples of the first channel for `payload`; `frames` counts the
    // frames the payload decoded into.
    std::vector<float> DecodeAudio(const Bytes &payload, int *frames = nullptr);
    int sampleRate() const;
    int channels() const;

private:
    bool Send(const Bytes &payload);

    AVCodecContext *context_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *packet_ = nullptr;
};

// 16-bit PCM, `channels` interleaved, of a tone at `hz`, starting at sample
// `first` (so that consecutive blocks join without a seam).
std::vector<int16_t> Tone(double hz, int rate, int channels, int64_t first, int count);

// The tone's span and pitch in decoded samples: from the first to the last
// sample above a tenth of full scale, and the frequency from the zero
// crossings in between.
struct ToneMeasure {
    int64_t begin = 0, end = 0;
    double hz = 0;
};
ToneMeasure MeasureTone(const std::vector<float> &samples, int rate);

// NAL units of an H.264 byte stream, and whether each start code had four
// bytes.
struct Nal {
    int type = 0;
    bool longStartCode = false;
};
std::vector<Nal> NalUnits(const Bytes &stream);

// Everything written to file descriptor 2 while the object lives.
class StderrCapture {
public:
    StderrCapture();
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;
    ~StderrCapture();
    std::string Take();

private:
    int saved_ = -1;
    int file_ = -1;
};

}  // namespace media

#endif
