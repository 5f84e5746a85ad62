// SPDX-License-Identifier: LGPL-2.1-or-later
#include "cli/usage.h"

#include <cstdio>
#include <iterator>
#include <vector>

#include "encode/encode.h"
#include "library/audio_encoder.h"
#include "library/codec_table.h"
#include "library/video_encoder.h"
#include "library/vp6_decoder.h"

namespace nflv {

namespace {

// Where an option's text starts, and the last column a line of the usage takes.
constexpr size_t kTextColumn = 24;
constexpr size_t kLastColumn = 78;

// "a, b and c", or with `last` ", " every item after a comma.
std::string Join(const std::vector<std::string> &items, const char *last) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : i + 1 == items.size() ? last : ", ") + items[i];
    return out;
}

// An option and what it does, the text wrapped under the column it starts at.
std::string Paragraph(const std::string &option, const std::string &text) {
    std::string out = option;
    size_t column = option.size();
    if (column + 1 > kTextColumn) {
        out += "\n";
        column = 0;
    }
    out.append(kTextColumn - column, ' ');
    column = kTextColumn;
    bool first = true;
    for (size_t at = 0; at < text.size();) {
        const size_t space = text.find(' ', at);
        const std::string word = text.substr(at, space == std::string::npos ? std::string::npos : space - at);
        at = space == std::string::npos ? text.size() : space + 1;
        if (!first && column + 1 + word.size() > kLastColumn) {
            out += "\n" + std::string(kTextColumn, ' ');
            column = kTextColumn;
        } else if (!first) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        first = false;
    }
    return out + "\n";
}

// A codec as the usage lists it: its name, its other spelling, what it is.
template <typename Row>
std::string Listed(const Row &row) {
    std::string text = row.name;
    for (const char *spelling : row.spellings)
        if (spelling && std::string(spelling) != row.name) text += std::string(" (or ") + spelling + ")";
    return text;
}

std::string Listed(const VideoRow &row) {
    std::string text = Listed<VideoRow>(row);
    if (row.about) text += std::string(" (") + row.about + ")";
    return text;
}

// A codec as -c:v and -c:a list it: ffmpeg's name, then the other.
template <typename Row>
std::string Spelled(const Row &row) {
    std::string text = row.spellings[0];
    if (row.spellings[1]) text += std::string(" (or ") + row.spellings[1] + ")";
    return text;
}

template <typename Rows, typename Each>
std::vector<std::string> Map(const Rows &rows, Each each) {
    std::vector<std::string> out;
    for (const auto &row : rows) out.push_back(each(row));
    return out;
}

// The codecs of the encoder bridge, which take -preset and -bufsize.
std::string BridgeCodecs() {
    std::vector<std::string> names;
    for (const VideoRow &row : kVideoRows)
        if (row.bridge) names.push_back(row.display);
    return Join(names, " and ");
}

std::string SampleRates() {
    std::vector<std::string> codecs;
    for (const AudioRow &row : kAudioRows) {
        std::vector<std::string> rates;
        for (const int rate : row.sampleRates) rates.push_back(std::to_string(rate));
        codecs.push_back(std::string(row.display) + ": " + Join(rates, ", "));
    }
    std::string text;
    for (const auto &c : codecs) text += (text.empty() ? "" : "; ") + c;
    return text;
}

}  // namespace

std::string VideoNames() {
    auto names = Map(kVideoRows, [](const VideoRow &r) { return std::string(r.name); });
    names.push_back("none");
    return Join(names, " or ");
}

std::string AudioNames() {
    auto names = Map(kAudioRows, [](const AudioRow &r) { return std::string(r.name); });
    names.push_back("none");
    return Join(names, " or ");
}

std::string VideoSpellings() { return Join(Map(kVideoRows, Spelled<VideoRow>), ", "); }

std::string AudioSpellings() { return Join(Map(kAudioRows, Spelled<AudioRow>), " or "); }

std::string Usage() {
    const EncodeOptions defaults;
    auto video = Map(kVideoRows, [](const VideoRow &r) { return Listed(r); });
    video.push_back("none");
    auto audio = Map(kAudioRows, [](const AudioRow &r) { return Listed<AudioRow>(r); });
    audio.push_back("none");
    const std::string bridge = BridgeCodecs();
    return R"(Usage: norvane-flv [options] INPUT OUTPUT.flv
       norvane-flv [options] --test-source[=SECONDS] OUTPUT.flv
       norvane-flv -re [options] INPUT|--test-source rtmp://HOST[:PORT]/APP/NAME
       norvane-flv decode [-y|-n] [-q] [-pix_fmt FMT] IN.flv OUT.y4m|OUT.png|OUT-%04d.png

Encodes the first video and audio streams of INPUT (any file FFmpeg reads), or
a built-in test source, into an FLV file through the Norvane library.
"decode" turns the VP6 video of an FLV file back into pictures: Y4M in 4:2:0
(FMT yuv420p) or 4:2:2 (FMT yuv422p), or PNG.
INPUT "-" or "pipe:0" is standard input; OUTPUT "-" or "pipe:1" is standard
output, written as a stream (no duration, file size or key-frame index).

Streams:
)" +
           Paragraph("  --video CODEC, -c:v CODEC", Join(video, ", ") + " [" + Row(defaults.video).name + "]") +
           Paragraph("  --audio CODEC, -c:a CODEC", Join(audio, ", ") + " [" + Row(defaults.audio).name + "]") +
           R"(  -vn, -an              no video, no audio
  --test-source[=SECONDS]
                        a moving colour pattern, a moving shape with soft
                        transparency in the alpha byte and a tone [5 seconds]
  -i INPUT              INPUT, named as ffmpeg names it
  -f FORMAT             before INPUT: read INPUT as this format or capture
                        device (v4l2, alsa, pulse, x11grab, lavfi ...); after
                        it: the output's, flv only
  -video_size WxH, -framerate RATE
                        the capture size and rate asked of a -f device
  --input-timeout SECONDS
                        a network INPUT that sends nothing for this long ends
                        the run, OUTPUT finished with what came; 0: none [10]
  -ss TIME              start this far into the input (90, 1:30, 00:01:30.5)
  -t TIME               encode this long
  -to TIME              stop at this time of the input
Video:
  -b:v, --video-bitrate RATE
                        bits per second; k and M multiply by 1000 and 10^6 [800k]
  -s, --size WxH        picture size, scaled [the input's; test source 640x480]
  -r, --fps RATE        a constant frame rate: 25, 29.97, 30000/1001 [none:
                        each picture at its own time]
  -g, --keyint N        frames between key frames; -1: the codec's default [250]
)" +
           Paragraph("  -preset NAME", bridge + " speed against quality: ultrafast, superfast, veryfast, faster, "
                                       "fast, medium, slow, slower, veryslow, or 1 to 9 [medium]") +
           R"(  -threads N            H.264 encoder threads, 0 to 64; 0: the encoder chooses [0]
)" +
           Paragraph("  -bufsize BITS", bridge + " rate-control buffer, with -b:v as the peak rate [none: the rate "
                                        "holds on average]") +
           R"(Audio:
  -b:a, --audio-bitrate RATE
                        bits per second [128k]
)" +
           Paragraph("  -ar, --sample-rate HZ", SampleRates() + " [the highest]") +
           R"(  -ac, --channels N     1 or 2 [the input's, at most 2]
Live:
  -re, --realtime       read the input at its own rate, as a live source; when
                        encoding falls behind, frames are dropped so the stream
                        keeps real time. Inputs that are live already (capture
                        devices, udp://, srt://, rtmp:// ...) are held to their
                        timestamps without it
  OUTPUT rtmp://HOST[:PORT]/APP/NAME publishes to an RTMP server (also rtmps://)
Other:
  -y                    overwrite OUTPUT if it exists
  -n                    never overwrite OUTPUT [without either: ask on a
                        terminal, else refuse]
  -q, --quiet           no progress line
  -h, --help            this text
      --version         version information
      --encoders        the encoders this Norvane library offers

A progress line is shown on stderr when it is a terminal. On failure the exit
status is non-zero and OUTPUT is left as it was. The first Ctrl-C (SIGINT) or
SIGTERM finishes OUTPUT with what is encoded so far (exit status 130); a second
one gives up and leaves OUTPUT as it was.
)";
}

std::string EncodersText() {
    std::string text;
    char line[96];
    const auto add = [&](const char *kind, const char *name, const char *display, bool has) {
        std::snprintf(line, sizeof line, "%-7s %-5s %-22s %s\n", kind, name, display, has ? "yes" : "no");
        text += line;
    };
    for (const VideoRow &row : kVideoRows) add("video", row.name, row.display, HasEncoder(row.codec));
    for (const AudioRow &row : kAudioRows) add("audio", row.name, row.display, HasEncoder(row.codec));
    // One decoder reads every VP6 row.
    const VideoRow &vp6 = Row(VideoCodec::kVp6);
    add("decoder", vp6.name, vp6.display, HasVp6Decoder());
    return text;
}

}  // namespace nflv
