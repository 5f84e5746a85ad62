/*
 * Turns the program's arguments into a CommandLine that says which job to run and with what
 * settings, or into one line of error text. ParseCommandLine picks the command and hands the
 * arguments on to ParseEncode or ParseDecode. ParseEncode looks options up in a table whose small
 * functions check the value's text with the parsers here and store it in EncodeOptions. Those
 * parsers write their result only on success, but settings stored before a later argument fails
 * are not rolled back, so a caller should use the options only after a true return.
 */
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace nflv {

namespace {

// strtol alone would skip leading blanks and accept a plus sign, so the first character is checked
// beforehand: a digit, or a minus where the range goes below zero. lo and hi must fit in an int,
// since the result is narrowed to one.
bool ParseInt(const std::string &text, long lo, long hi, int &out) {
    if (text.empty() || !((text[0] >= '0' && text[0] <= '9') || (text[0] == '-' && lo < 0))) return false;
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // errno catches a number too big for a long, and *end anything after the digits. A lone "-"
    // fails here too: nothing is converted and end stays on the dash.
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
    // Digits and dots alone get this far, so what is left to refuse is 1.2.3 and a dot without
    // digits; "5." and ".5" both pass.
    if (dots > 1 || text == ".") return false;
    out = std::strtod(text.c_str(), nullptr);
    return true;
}

struct OptionRule {
    const char *names[3];  // spellings, the first is the one messages use
    bool takesValue;
    // Gets an empty value for an option that takes none. It must set error before returning false,
    // because ParseEncode then returns at once and adds no words of its own.
    bool (*apply)(const std::string &value, EncodeOptions &o, std::string &error);
};

// The constant false lets a rule be written as "parse || Bad(...)": the message is built only
// after a failed parse, and the whole expression is then the failure.
bool Bad(std::string &error, const std::string &option, const std::string &value, const char *expected) {
    error = "invalid value '" + value + "' for " + option + ": expected " + expected;
    return false;
}

// The lambdas capture nothing, which is what lets them convert to the plain function pointers of
// OptionRule. Usage lists the same options by hand, so a change here needs one there. An option
// given twice is applied twice, and the last value stays.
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
         // The range has to start at -1, which asks for the codec's default, so the 0 inside it is
         // refused separately.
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
};

const OptionRule *Find(const std::string &name) {
    for (const auto &s : kOptions) {
        for (const char *n : s.names) {
            // Unused spelling slots are null, and comparing a std::string with a null pointer is
            // undefined.
            if (n && name == n) return &s;
        }
    }
    return nullptr;
}

bool ParseEncode(const std::vector<std::string> &args, EncodeOptions &o, std::string &error) {
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // A lone "-" counts as a file name, as it can stand for standard input or output. After
        // "--", names that begin with a dash get through as well.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // 13 is the length of "--test-source". Its value can only follow "=", since the option may
        // stand alone: in "--test-source 5 out.flv" the 5 is taken as a file name and out.flv is
        // reported as unexpected.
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
        // Only long options split at "=": --size=640x480 gives --size and 640x480, while
        // -s=640x480 is looked up whole and not found. "--size=" counts as having a value, an
        // empty one, which ParseSize refuses.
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
            // The next argument is taken whatever it looks like, so "-g -1" works. Stepping i
            // keeps the loop from reading it again as an option.
            value = args[++i];
        } else if (!rule->takesValue && inlineValue) {
            error = "option " + name + " takes no value";
            return false;
        }
        if (!rule->apply(value, o, error)) return false;
    }
    const size_t want = o.testSource ? 1 : 2;
    if (positional.size() != want) {
        error = o.testSource ? "expected one OUTPUT.flv with --test-source" : "expected INPUT and OUTPUT.flv";
        if (positional.size() > want) error += "; unexpected '" + positional[want] + "'";
        return false;
    }
    if (!o.testSource) o.input = positional[0];
    // With a test source the one name given is the output; otherwise it is the second of two. The
    // last element is right for both, given the count check above.
    o.output = positional.back();
    if (o.video == VideoCodec::kNone && o.audio == AudioCodec::kNone) {
        error = "--video none and --audio none leave nothing to write";
        return false;
    }
    return true;
}

// "--" has no special meaning here and is refused as an unknown option, so a file whose name
// begins with a dash has to be given with a path, such as ./-a.flv.
bool ParseDecode(const std::vector<std::string> &args, DecodeOptions &o, std::string &error) {
    std::vector<std::string> positional;
    for (const auto &arg : args) {
        if (arg == "--quiet" || arg == "-q") {
            o.quiet = true;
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
    // An unknown suffix, such as a small m, stays in the text and ParseDecimal refuses it. A bare
    // "k" leaves an empty text, which is refused too.
    default:
        break;
    }
    double v;
    if (!ParseDecimal(digits, v)) return false;
    v = std::round(v * scale);
    // Checked after scaling and rounding, so the cast below stays in range: 1.5M gives 1500000,
    // 0.0004k rounds to 0 and is refused, and 4295M is more than 32 bits hold.
    if (v < 1 || v > 4294967295.0) return false;
    bitsPerSecond = static_cast<uint32_t>(v);
    return true;
}

bool ParseSize(const std::string &text, int &width, int &height) {
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    // Locals first, so a good width with a bad height changes nothing. The split is at the first
    // x: 640x480x2 leaves "480x2" as the height, which ParseInt refuses.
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
        // At most three decimals count: 29.97 becomes 2997/100, and 23.976 becomes 23976/1000,
        // reduced below to 2997/125.
        for (size_t i = 0; i < places && i < 3; ++i) den *= 10;
        num = std::lround(v * static_cast<double>(den));
    }
    // A small rate can round to nothing: 0.0004 gives 0/1000.
    if (num <= 0) return false;
    const long g = std::gcd(num, den);
    num /= g;
    den /= g;
    // Divided as doubles, because an integer division would let 2001/2 pass as 1000.
    if (static_cast<double>(num) / static_cast<double>(den) > 1000.0) return false;
    rate.num = static_cast<int>(num);
    rate.den = static_cast<int>(den);
    return true;
}

// No default case, so a compiler that checks enum switches can point here when a codec is added.
const char *VideoCodecName(VideoCodec c) {
    switch (c) {
    case VideoCodec::kH263: return "H.263";
    case VideoCodec::kVp6: return "VP6";
    case VideoCodec::kVp6Alpha: return "VP6 alpha";
    case VideoCodec::kH264: return "H.264";
    case VideoCodec::kNone: break;
    }
    return "none";
}

const char *AudioCodecName(AudioCodec c) {
    switch (c) {
    case AudioCodec::kMp3: return "MP3";
    case AudioCodec::kAac: return "AAC";
    case AudioCodec::kNone: break;
    }
    return "none";
}

bool ParseCommandLine(const std::vector<std::string> &args, CommandLine &out, std::string &error) {
    // Starts from the struct's defaults, so nothing from an earlier parse remains in fields the
    // arguments do not set.
    out = CommandLine{};
    // This scan runs before any other check, so --help works even beside invalid arguments. The
    // first match wins, and a word that was meant as an option's value matches too.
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
    // Only the first argument can select decoding; an input file of that name can be given as
    // ./decode or after "--".
    if (!args.empty() && args[0] == "decode") {
        out.command = Command::kDecode;
        return ParseDecode(std::vector<std::string>(args.begin() + 1, args.end()), out.decode, error);
    }
    out.command = Command::kEncode;
    return ParseEncode(args, out.encode, error);
}

// The %04d in the text is meant literally, so print it with fputs, not as a printf format.
std::string Usage() {
    return R"(Usage: norvane-flv [options] INPUT OUTPUT.flv
       norvane-flv [options] --test-source[=SECONDS] OUTPUT.flv
       norvane-flv -re [options] INPUT|--test-source rtmp://HOST[:PORT]/APP/NAME
       norvane-flv decode IN.flv OUT.y4m|OUT.png|OUT-%04d.png

Encodes the first video and audio streams of INPUT (any file FFmpeg reads), or
a built-in test source, into an FLV file through the Norvane library.
"decode" turns the VP6 video of an FLV file back into pictures.

Streams:
  --video CODEC         h263, vp6, vp6a (VP6 with alpha), h264 or none [h264]
  --audio CODEC         mp3, aac or none [aac]
  --test-source[=SECONDS]
                        a moving colour pattern, a moving shape with soft
                        transparency in the alpha byte and a tone [5 seconds]
Video:
  -b:v, --video-bitrate RATE
                        bits per second; k and M multiply by 1000 and 10^6 [800k]
  -s, --size WxH        picture size, scaled [the input's; test source 640x480]
  -r, --fps RATE        frames per second: 25, 29.97, 30000/1001 [the input's, else 25]
  -g, --keyint N        frames between key frames; -1: the codec's default [250]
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
  -q, --quiet           no progress line
  -h, --help            this text
      --version         version information
      --encoders        the encoders this Norvane library offers

A progress line is shown on stderr when it is a terminal. On failure the exit
status is non-zero and OUTPUT is left as it was.
)";
}

}  // namespace nflv
