// SPDX-License-Identifier: LGPL-2.1-or-later
#include "cli/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace nflv {

namespace {

constexpr double kMaxSeconds = 1e8;  // three years: past any input, and exact in a double's milliseconds

bool ParseInt(const std::string &text, long lo, long hi, int &out) {
    if (text.empty() || !((text[0] >= '0' && text[0] <= '9') || (text[0] == '-' && lo < 0))) return false;
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno || *end || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

// A plain decimal number: no sign, no exponent, no hex, no "inf".
bool ParseDecimal(const std::string &text, double &out) {
    if (text.empty()) return false;
    int dots = 0;
    for (char c : text) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    if (dots > 1 || text == ".") return false;
    out = std::strtod(text.c_str(), nullptr);
    return true;
}

struct OptionRule {
    const char *names[3];  // spellings, the first is the one messages use
    bool takesValue;
    bool (*apply)(const std::string &value, EncodeOptions &o, std::string &error);
};

bool Bad(std::string &error, const std::string &option, const std::string &value, const char *expected) {
    error = "invalid value '" + value + "' for " + option + ": expected " + expected;
    return false;
}

bool VideoByName(const std::string &v, EncodeOptions &o, std::string &e) {
    static const struct { const char *name; VideoCodec codec; } names[] = {
        {"flv", VideoCodec::kH263}, {"h263", VideoCodec::kH263}, {"vp6", VideoCodec::kVp6},
        {"vp6a", VideoCodec::kVp6Alpha}, {"h264", VideoCodec::kH264}, {"libx264", VideoCodec::kH264}};
    for (const auto &n : names) {
        if (v == n.name) {
            o.video = n.codec;
            return true;
        }
    }
    if (v == "copy") {
        e = "-c:v copy: norvane-flv encodes every picture itself; choose flv (or h263), vp6, vp6a, h264 (or libx264)";
        return false;
    }
    return Bad(e, "-c:v", v, "flv (or h263), vp6, vp6a, h264 (or libx264); -vn for none");
}

bool AudioByName(const std::string &v, EncodeOptions &o, std::string &e) {
    if (v == "mp3" || v == "libmp3lame") o.audio = AudioCodec::kMp3;
    else if (v == "aac") o.audio = AudioCodec::kAac;
    else if (v == "copy") {
        e = "-c:a copy: norvane-flv encodes the audio itself; choose mp3 (or libmp3lame) or aac";
        return false;
    } else {
        return Bad(e, "-c:a", v, "mp3 (or libmp3lame) or aac; -an for none");
    }
    return true;
}

bool Flag(EncodeOptions &o, Overwrite w) {
    o.overwrite = w;
    return true;
}

const OptionRule kOptions[] = {
    {{"--video", nullptr, nullptr}, true,
     [](const std::string &v, EncodeOptions &o, std::string &e) {
         static const struct { const char *name; VideoCodec codec; } names[] = {
             {"h263", VideoCodec::kH263}, {"vp6", VideoCodec::kVp6}, {"vp6a", VideoCodec::kVp6Alpha},
             {"h264", VideoCodec::kH264}, {"none", VideoCodec::kNone}};
         for (const auto &n : names) {
             if (v == n.name) {
                 o.video = n.codec;
                 return true;
             }
         }
         return Bad(e, "--video", v, "h263, vp6, vp6a, h264 or none");
     }},
    {{"--audio", nullptr, nullptr}, true,
     [](const std::string &v, EncodeOptions &o, std::string &e) {
         if (v == "mp3") o.audio = AudioCodec::kMp3;
         else if (v == "aac") o.audio = AudioCodec::kAac;
         else if (v == "none") o.audio = AudioCodec::kNone;
         else return Bad(e, "--audio", v, "mp3, aac or none");
         return true;
     }},
    {{"-b:v", "--video-bitrate", nullptr}, true,
     [](const std::string &v, EncodeOptions &o, std::string &e) {
         return ParseBitRate(v, o.videoBitRate) || Bad(e, "-b:v", v, "bits per second such as 800k or 1.5M");
     }},
    {{"-b:a", "--audio-bitrate", nullptr}, true,
     [](const std::string &v, EncodeOptions &o, std::string &e) {
         o.audioBitRateGiven = true;
         return ParseBitRate(v, o.audioBitRate) || Bad(e, "-b:a", v, "bits per second such as 128k");
     }},
    {{"--size", "-s", nullptr}, true,
     [](const std::string &v, EncodeOptions &o, std::string &e) {
         return ParseSize(v, o.width, o.height) || Bad(e, "--size", v, "WIDTHxHEIGHT such as 640x480, at most 8192x8192");
     }},
    {{"-r", "--fps", "--frame-rate"}, true,
     [](const std::string &v, EncodeOptions &o, std::string &e) {
         return ParseFrameRate(v, o.frameRate) || Bad(e, "-r", v, "frames per second such as 25, 29.97 or 30000/1001");
     }},
    {{"-g", "--keyint", nullptr}, true,
     [](const std::string &v, EncodeOptions &o, std::string &e) {
         if (ParseInt(v, -1, 100000, o.keyFrameInterval) && o.keyFrameInterval != 0) return true;
         return Bad(e, "-g", v, "frames between key frames, 1 or more, or -1 for the codec's default");
     }},
    {{"-ar", "--sample-rate", nullptr}, true,
     [](const std::string &v, EncodeOptions &o, std::string &e) {
         return ParseInt(v, 1, 192000, o.sampleRate) || Bad(e, "-ar", v, "a sample rate in Hz such as 44100");
     }},
    {{"-ac", "--channels", nullptr}, true,
     [](const std::string &v, EncodeOptions &o, std::string &e) {
         return ParseInt(v, 1, 2, o.channels) || Bad(e, "-ac", v, "1 or 2");
     }},
    {{"-re", "--realtime", nullptr}, false,
     [](const std::string &, EncodeOptions &o, std::string &) {
         o.realTime = true;
         return true;
     }},
    {{"--quiet", "-q", nullptr}, false,
     [](const std::string &, EncodeOptions &o, std::string &) {
         o.quiet = true;
         return true;
     }},
    {{"-y", nullptr, nullptr}, false,
     [](const std::string &, EncodeOptions &o, std::string &) { return Flag(o, Overwrite::kYes); }},
    {{"-n", nullptr, nullptr}, false,
     [](const std::string &, EncodeOptions &o, std::string &) { return Flag(o, Overwrite::kNo); }},
    {{"-c:v", "-vcodec", "-codec:v"}, true, VideoByName},
    {{"-c:a", "-acodec", "-codec:a"}, true, AudioByName},
    {{"-vn", nullptr, nullptr}, false,
     [](const std::string &, EncodeOptions &o, std::string &) {
         o.video = VideoCodec::kNone;
         return true;
     }},
    {{"-an", nullptr, nullptr}, false,
     [](const std::string &, EncodeOptions &o, std::string &) {
         o.audio = AudioCodec::kNone;
         return true;
     }},
    {{"-ss", nullptr, nullptr}, true,
     [](const std::string &v, EncodeOptions &o, std::string &e) {
         return ParseTime(v, o.start) || Bad(e, "-ss", v, "a time such as 90, 1:30 or 00:01:30.5");
     }},
    {{"-t", nullptr, nullptr}, true,
     [](const std::string &v, EncodeOptions &o, std::string &e) {
         return (ParseTime(v, o.length) && o.length > 0) || Bad(e, "-t", v, "a length such as 10, 1:30 or 0.5");
     }},
    {{"-to", nullptr, nullptr}, true,
     [](const std::string &v, EncodeOptions &o, std::string &e) {
         return (ParseTime(v, o.end) && o.end > 0) || Bad(e, "-to", v, "a time such as 90, 1:30 or 00:01:30.5");
     }},
    {{"-preset", nullptr, nullptr}, true,
     [](const std::string &v, EncodeOptions &o, std::string &e) {
         // x264's names, fastest first, for the bridge's steps 1 to 9.
         static const char *const names[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                             "medium",    "slow",      "slower",   "veryslow"};
         for (int i = 0; i < 9; ++i) {
             if (v == names[i]) {
                 o.preset = i + 1;
                 return true;
             }
         }
         return ParseInt(v, 1, 9, o.preset) ||
                Bad(e, "-preset", v, "ultrafast, superfast, veryfast, faster, fast, medium, slow, slower, veryslow, or 1 to 9");
     }},
    {{"-threads", nullptr, nullptr}, true,
     [](const std::string &v, EncodeOptions &o, std::string &e) {
         return ParseInt(v, 0, 64, o.threads) || Bad(e, "-threads", v, "0 (the encoder chooses) to 64");
     }},
    {{"-video_size", nullptr, nullptr}, true,
     [](const std::string &v, EncodeOptions &o, std::string &e) {
         int w, h;
         if (!ParseSize(v, w, h)) return Bad(e, "-video_size", v, "WIDTHxHEIGHT such as 640x480");
         o.inputOptions.emplace_back("video_size", v);
         return true;
     }},
    {{"-framerate", nullptr, nullptr}, true,
     [](const std::string &v, EncodeOptions &o, std::string &e) {
         Rational r;
         if (!ParseFrameRate(v, r)) return Bad(e, "-framerate", v, "frames per second such as 25 or 30000/1001");
         o.inputOptions.emplace_back("framerate", v);
         return true;
     }},
    {{"--input-timeout", nullptr, nullptr}, true,
     [](const std::string &v, EncodeOptions &o, std::string &e) {
         return (ParseDecimal(v, o.inputTimeout) && o.inputTimeout <= 86400) ||
                Bad(e, "--input-timeout", v, "seconds such as 10 or 2.5; 0 waits for ever");
     }},
    {{"-bufsize", nullptr, nullptr}, true,
     [](const std::string &v, EncodeOptions &o, std::string &e) {
         return ParseBitRate(v, o.bufferBits) || Bad(e, "-bufsize", v, "bits such as 1600k or 2M");
     }},
};

const OptionRule *Find(const std::string &name) {
    for (const auto &s : kOptions) {
        for (const char *n : s.names) {
            if (n && name == n) return &s;
        }
    }
    return nullptr;
}

bool ParseEncode(const std::vector<std::string> &args, EncodeOptions &o, std::string &error) {
    std::vector<std::string> positional;
    std::string namedInput;  // -i
    bool inputNamed = false;
    std::vector<std::string> outputFormats;  // -f after INPUT, or with the test source
    bool optionsEnded = false;
    bool yes = false, no = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "-f" || arg == "-i") {
            if (i + 1 >= args.size()) {
                error = "option " + arg + " needs a value";
                return false;
            }
            const std::string &value = args[++i];
            if (arg == "-i") {
                if (inputNamed) {
                    error = "more than one -i: norvane-flv reads one input";
                    return false;
                }
                inputNamed = true;
                namedInput = value;
            } else if (value.empty()) {
                return Bad(error, "-f", value, "a format name");
            } else if (inputNamed || !positional.empty() || o.testSource) {
                // As in ffmpeg, -f after the input is the output's format.
                outputFormats.push_back(value);
            } else {
                o.inputFormat = value;
            }
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg.rfind("--test-source", 0) == 0 && (arg.size() == 13 || arg[13] == '=')) {
            o.testSource = true;
            if (arg.size() > 13) {
                const std::string v = arg.substr(14);
                if (!ParseDecimal(v, o.testSeconds) || o.testSeconds <= 0 || o.testSeconds > 86400)
                    return Bad(error, "--test-source", v, "a length in seconds such as 5 or 0.5");
            }
            continue;
        }
        std::string name = arg, value;
        bool inlineValue = false;
        const size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        const OptionRule *rule = Find(name);
        if (!rule) {
            error = "unknown option '" + name + "' (see --help)";
            return false;
        }
        if (rule->takesValue && !inlineValue) {
            if (i + 1 >= args.size()) {
                error = "option " + name + " needs a value";
                return false;
            }
            value = args[++i];
        } else if (!rule->takesValue && inlineValue) {
            error = "option " + name + " takes no value";
            return false;
        }
        if (!rule->apply(value, o, error)) return false;
        yes = yes || name == "-y";
        no = no || name == "-n";
    }
    if (yes && no) {
        error = "-y and -n together: choose one";
        return false;
    }
    if (o.end > 0) {
        if (o.length > 0) {
            o.warnings.push_back("-t and -to together: using -t");  // as ffmpeg does
        } else if (o.end <= o.start) {
            error = "-to must come after -ss";
            return false;
        } else {
            o.length = o.end - o.start;
        }
    }
    if (o.testSource && !o.inputFormat.empty()) {
        outputFormats.push_back(o.inputFormat);
        o.inputFormat.clear();
    }
    for (const auto &f : outputFormats) {
        if (f != "flv") {
            error = "-f " + f + " for the output: norvane-flv writes only FLV (-f flv); an input's -f comes before it";
            return false;
        }
    }
    if (inputNamed && o.testSource) {
        error = "-i and --test-source together: choose one input";
        return false;
    }
    const size_t want = o.testSource || inputNamed ? 1 : 2;
    if (positional.size() != want) {
        error = o.testSource ? "expected one OUTPUT.flv with --test-source"
                : inputNamed ? "expected one OUTPUT.flv after -i INPUT"
                             : "expected INPUT and OUTPUT.flv";
        if (positional.size() > want) error += "; unexpected '" + positional[want] + "'";
        return false;
    }
    if (inputNamed) o.input = namedInput;
    else if (!o.testSource) o.input = positional[0];
    o.output = positional.back();
    if (o.video == VideoCodec::kNone && o.audio == AudioCodec::kNone) {
        error = "no video and no audio (--video none, -vn; --audio none, -an) leave nothing to write";
        return false;
    }
    return true;
}

bool ParseDecode(const std::vector<std::string> &args, DecodeOptions &o, std::string &error) {
    std::vector<std::string> positional;
    bool pixelFormat = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--quiet" || arg == "-q") {
            o.quiet = true;
        } else if (arg == "-pix_fmt") {
            const std::string value = i + 1 < args.size() ? args[++i] : "";
            if (value != "yuv420p" && value != "yuv422p") {
                error = "-pix_fmt " + value + ": decode writes yuv420p or yuv422p";
                return false;
            }
            o.yuv422 = value == "yuv422p";
            pixelFormat = true;
        } else if (arg == "-y" || arg == "-n") {
            const Overwrite w = arg == "-y" ? Overwrite::kYes : Overwrite::kNo;
            if (o.overwrite != Overwrite::kAsk && o.overwrite != w) {
                error = "-y and -n together: choose one";
                return false;
            }
            o.overwrite = w;
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option '" + arg + "' for decode (see --help)";
            return false;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) {
        error = "decode expects IN.flv and OUT (.y4m or .png)";
        return false;
    }
    o.input = positional[0];
    o.output = positional[1];
    const std::string &out = o.output;
    if (pixelFormat && out.size() >= 4 && out.compare(out.size() - 4, 4, ".png") == 0) {
        error = "-pix_fmt is for Y4M output; PNG pictures are RGB";
        return false;
    }
    return true;
}

}  // namespace

bool ParseBitRate(const std::string &text, uint32_t &bitsPerSecond) {
    if (text.empty()) return false;
    std::string digits = text;
    double scale = 1;
    switch (digits.back()) {
    case 'k':
    case 'K':
        scale = 1e3;
        digits.pop_back();
        break;
    case 'M':
        scale = 1e6;
        digits.pop_back();
        break;
    default:
        break;
    }
    double v;
    if (!ParseDecimal(digits, v)) return false;
    v = std::round(v * scale);
    if (v < 1 || v > 4294967295.0) return false;
    bitsPerSecond = static_cast<uint32_t>(v);
    return true;
}

bool ParseSize(const std::string &text, int &width, int &height) {
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    int w, h;
    if (!ParseInt(text.substr(0, x), 1, kMaxDimension, w) || !ParseInt(text.substr(x + 1), 1, kMaxDimension, h))
        return false;
    width = w;
    height = h;
    return true;
}

bool ParseFrameRate(const std::string &text, Rational &rate) {
    long num, den;
    const size_t slash = text.find('/');
    if (slash != std::string::npos) {
        int n, d;
        if (!ParseInt(text.substr(0, slash), 1, 1000000, n) || !ParseInt(text.substr(slash + 1), 1, 1000000, d))
            return false;
        num = n;
        den = d;
    } else {
        double v;
        if (!ParseDecimal(text, v)) return false;
        den = 1;
        const size_t dot = text.find('.');
        const size_t places = dot == std::string::npos ? 0 : text.size() - dot - 1;
        for (size_t i = 0; i < places && i < 3; ++i) den *= 10;
        num = std::lround(v * static_cast<double>(den));
    }
    if (num <= 0) return false;
    const long g = std::gcd(num, den);
    num /= g;
    den /= g;
    if (static_cast<double>(num) / static_cast<double>(den) > 1000.0) return false;
    rate.num = static_cast<int>(num);
    rate.den = static_cast<int>(den);
    return true;
}

bool ParseTime(const std::string &text, double &seconds) {
    // ffmpeg's two forms: [HH:]MM:SS[.frac], and S[.frac] with an optional s, ms or us.
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        std::string digits = text;
        double unit = 1;
        if (digits.size() > 2 && digits.compare(digits.size() - 2, 2, "ms") == 0) {
            unit = 1e-3;
            digits.resize(digits.size() - 2);
        } else if (digits.size() > 2 && digits.compare(digits.size() - 2, 2, "us") == 0) {
            unit = 1e-6;
            digits.resize(digits.size() - 2);
        } else if (digits.size() > 1 && digits.back() == 's') {
            digits.pop_back();
        }
        double v;
        if (!ParseDecimal(digits, v) || v * unit > kMaxSeconds) return false;
        seconds = v * unit;
        return true;
    }
    std::vector<std::string> parts;
    for (size_t from = 0;;) {
        const size_t at = text.find(':', from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + 1;
    }
    if (parts.size() > 3) return false;
    double total = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        int whole;
        double v;
        if (last ? !ParseDecimal(parts[i], v) : !ParseInt(parts[i], 0, i == 0 ? 1000000 : 59, whole)) return false;
        if (!last) v = whole;
        if (last && (v >= 60 || parts[i].empty())) return false;
        total = total * 60 + v;
    }
    if (total > kMaxSeconds) return false;
    seconds = total;
    return true;
}

bool ParseCommandLine(const std::vector<std::string> &args, CommandLine &out, std::string &error) {
    out = CommandLine{};
    for (const auto &a : args) {
        if (a == "--") break;
        if (a == "--help" || a == "-h") {
            out.command = Command::kHelp;
            return true;
        }
        if (a == "--version") {
            out.command = Command::kVersion;
            return true;
        }
        if (a == "--encoders") {
            out.command = Command::kEncoders;
            return true;
        }
    }
    if (!args.empty() && args[0] == "decode") {
        out.command = Command::kDecode;
        return ParseDecode(std::vector<std::string>(args.begin() + 1, args.end()), out.decode, error);
    }
    out.command = Command::kEncode;
    return ParseEncode(args, out.encode, error);
}

std::string Usage() {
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
  --video CODEC, -c:v CODEC
                        h263 (or flv), vp6, vp6a (VP6 with alpha), h264 (or
                        libx264), none [h264]
  --audio CODEC, -c:a CODEC
                        mp3 (or libmp3lame), aac, none [aac]
  -vn, -an              no video, no audio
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
  -preset NAME          H.264 and H.263 speed against quality: ultrafast,
                        superfast, veryfast, faster, fast, medium, slow,
                        slower, veryslow, or 1 to 9 [medium]
  -threads N            H.264 encoder threads, 0 to 64; 0: the encoder chooses [0]
  -bufsize BITS         H.264 and H.263 rate-control buffer, with -b:v as the
                        peak rate [none: the rate holds on average]
Audio:
  -b:a, --audio-bitrate RATE
                        bits per second [128k]
  -ar, --sample-rate HZ MP3: 11025, 22050, 44100; AAC: 11025, 22050, 32000
                        [the highest]
  -ac, --channels N     1 or 2 [the input's, at most 2]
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

}  // namespace nflv
