// SPDX-License-Identifier: LGPL-2.1-or-later
#include "cli/options.h"

#include "cli/usage.h"
#include "library/codec_table.h"

namespace nflv {

namespace {

// Turns the argument list into encode or decode options, or into a request for help, version or
// encoder text, and stops at the first mistake with a message. The public parser picks the command
// and hands the arguments to one of two loops. The encode loop looks most options up in a table
// whose entries check a value and store it straight into the options; the few that need the loop's
// own state or have a form of their own are handled in the loop. Rules that join several options
// wait until the loop has ended, so the order of those options does not matter.
struct OptionRule {
    const char *names[3];  // spellings, the first is the one messages use
    // True makes ParseEncode consume the text after `=` or else the next argument; false refuses
    // `=` text and hands `apply` an empty value.
    bool takesValue;
    // Returns true once the setting is stored, or fills `error` and returns false, which ends the
    // whole parse with the options only partly filled.
    bool (*apply)(const std::string &value, EncodeOptions &o, std::string &error);
};

// Returns false in every case, so a rule can read `Parse(...) || Bad(...)`: the message is built
// only after the parse on the left has failed.
bool Bad(std::string &error, const std::string &option, const std::string &value, const std::string &expected) {
    error = "invalid value '" + value + "' for " + option + ": expected " + expected;
    return false;
}

// The codec `name` names, as --video and --audio spell them or, `spelled`, as -c:v and -c:a do.
template <typename Rows, typename Codec>
bool Named(const Rows &rows, const std::string &name, bool spelled, Codec &codec) {
    for (const auto &row : rows) {
        // The second spelling may be null and is tested before it is compared with a std::string.
        // The first is compared untested, so a row must set it.
        const bool is = spelled ? (row.spellings[0] == name || (row.spellings[1] && row.spellings[1] == name))
                                : row.name == name;
        if (is) {
            codec = row.codec;
            return true;
        }
    }
    // Only --video and --audio take `none`; the -c:v and -c:a forms leave that to -vn and -an. On
    // failure `codec` keeps its earlier value.
    if (spelled || name != "none") return false;
    codec = Codec::kNone;
    return true;
}

bool VideoByName(const std::string &v, EncodeOptions &o, std::string &e) {
    if (Named(kVideoRows, v, true, o.video)) return true;
    // ffmpeg accepts `copy` here, so it gets a message of its own that says why it cannot work,
    // before the general one.
    if (v == "copy") {
        e = "-c:v copy: norvane-flv encodes every picture itself; choose " + VideoSpellings();
        return false;
    }
    return Bad(e, "-c:v", v, VideoSpellings() + "; -vn for none");
}

bool AudioByName(const std::string &v, EncodeOptions &o, std::string &e) {
    if (Named(kAudioRows, v, true, o.audio)) return true;
    if (v == "copy") {
        e = "-c:a copy: norvane-flv encodes the audio itself; choose " + AudioSpellings();
        return false;
    }
    return Bad(e, "-c:a", v, AudioSpellings() + "; -an for none");
}

// Replaces the earlier choice without a check, so ParseEncode has to notice -y together with -n.
bool Flag(EncodeOptions &o, Overwrite w) {
    o.overwrite = w;
    return true;
}

// Searched in order for an exact spelling, so a spelling belongs in one entry only. The lambdas
// capture nothing, which lets them convert to the plain pointer in OptionRule. A repeated option
// runs its rule again: after `--video vp6 -c:v libx264` the later H.264 stands, while -video_size
// and -framerate append.
const OptionRule kOptions[] = {
    {{"--video", nullptr, nullptr}, true,
     [](const std::string &v, EncodeOptions &o, std::string &e) {
         return Named(kVideoRows, v, false, o.video) || Bad(e, "--video", v, VideoNames());
     }},
    {{"--audio", nullptr, nullptr}, true,
     [](const std::string &v, EncodeOptions &o, std::string &e) {
         return Named(kAudioRows, v, false, o.audio) || Bad(e, "--audio", v, AudioNames());
     }},
    {{"-b:v", "--video-bitrate", nullptr}, true,
     [](const std::string &v, EncodeOptions &o, std::string &e) {
         return ParseBitRate(v, o.videoBitRate) || Bad(e, "-b:v", v, "bits per second such as 800k or 1.5M");
     }},
    {{"-b:a", "--audio-bitrate", nullptr}, true,
     [](const std::string &v, EncodeOptions &o, std::string &e) {
         // Records that the rate came from the command line, which the number cannot show when it
         // equals the default. Setting it before the parse is harmless, as a bad value ends
         // everything.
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
         // The range from -1 to 100000 includes 0, so 0 needs a second test.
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
         // Zero is refused because ParseEncode reads a length of 0 as no -t given; the same holds
         // for -to and o.end.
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
         // The position gives the step, counted from 1: `medium` at index 5 becomes 6, `veryslow`
         // at index 8 becomes 9. Other text falls through to the number form.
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
         // w and h only serve the check. The text itself is kept for the input, and o.width and
         // o.height, which --size sets, stay untouched.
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

// Matches whole names, so any `=value` must be cut off first. The pointer leads into the static
// table and is not the caller's to free.
const OptionRule *Find(const std::string &name) {
    for (const auto &s : kOptions) {
        for (const char *n : s.names) {
            if (n && name == n) return &s;
        }
    }
    return nullptr;
}

// Expects `o` with its defaults, since o.testSource, o.start, o.length and o.end are read as signs
// of what was given. The loop fills options and gathers bare names; the checks after it decide
// which name is the input and which the output.
bool ParseEncode(const std::vector<std::string> &args, EncodeOptions &o, std::string &error) {
    std::vector<std::string> positional;
    std::string namedInput;  // -i
    bool inputNamed = false;
    std::vector<std::string> outputFormats;  // -f after INPUT, or with the test source
    bool optionsEnded = false;
    bool yes = false, no = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // A lone `-` is shorter than two characters and so counts as a file name, as does
        // everything after `--`.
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
                // An empty format would look like no -f at all in the inputFormat test after the
                // loop.
                return Bad(error, "-f", value, "a format name");
            } else if (inputNamed || !positional.empty() || o.testSource) {
                // As in ffmpeg, -f after the input is the output's format.
                outputFormats.push_back(value);
            } else {
                // No input has been seen yet, so the format is taken as the input's. A later
                // --test-source turns it into the output's.
                o.inputFormat = value;
            }
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // `--test-source` has 13 characters, so index 13 is the `=` if there is one.
        // `--test-sources` fails both tests and ends as an unknown option. The value is optional,
        // which takesValue cannot express.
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
        // Only options with two dashes carry a value after `=`, split at the first one so that the
        // value may contain more. `-b:v=800k` stays whole and is refused as unknown.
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
            // Taken without a look at its first character, so that `--keyint -1` works. Advancing
            // `i` keeps the value from being read again as an argument.
            value = args[++i];
        } else if (!rule->takesValue && inlineValue) {
            error = "option " + name + " takes no value";
            return false;
        }
        if (!rule->apply(value, o, error)) return false;
        // o.overwrite holds only the later choice, so both are remembered here for the check after
        // the loop.
        yes = yes || name == "-y";
        no = no || name == "-n";
    }
    if (yes && no) {
        error = "-y and -n together: choose one";
        return false;
    }
    // -to becomes a length only now because -ss may follow it: -ss 5 -to 12.5 gives 12.5 - 5 =
    // 7.5. Equal times are refused, as a length of 0 would mean unset.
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
    // The test source has no input format, so a -f written before --test-source can only mean the
    // output. This must precede the loop below, which then accepts `flv` and refuses `lavfi`.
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
        // The size is above `want`, so this element exists; it is the first name too many, `c` for
        // `a b c`.
        if (positional.size() > want) error += "; unexpected '" + positional[want] + "'";
        return false;
    }
    if (inputNamed) o.input = namedInput;
    else if (!o.testSource) o.input = positional[0];
    // The count has been checked, so the last name exists and is the output, whether one or two
    // were expected.
    o.output = positional.back();
    if (o.video == VideoCodec::kNone && o.audio == AudioCodec::kNone) {
        error = "no video and no audio (--video none, -vn; --audio none, -an) leave nothing to write";
        return false;
    }
    return true;
}

// Works without kOptions, so encode options are unknown here and -pix_fmt takes its value only as
// the next argument.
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
            // kAsk means that neither was given yet, so a repeated -y passes and only the opposite
            // choice is an error.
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
    // Waits for the end of the loop because -pix_fmt may follow the output name. The size test
    // keeps the subtraction from wrapping round for a short name such as `-`.
    if (pixelFormat && out.size() >= 4 && out.compare(out.size() - 4, 4, ".png") == 0) {
        error = "-pix_fmt is for Y4M output; PNG pictures are RGB";
        return false;
    }
    return true;
}

}  // namespace

// Clears `out`, then looks for help, version and encoders in a pass of its own, so `in out --help`
// works even if other arguments are wrong. The first of them found wins.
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
    // Only the first argument is tested, so a file named `decode` can still be encoded through -i.
    if (!args.empty() && args[0] == "decode") {
        out.command = Command::kDecode;
        return ParseDecode(std::vector<std::string>(args.begin() + 1, args.end()), out.decode, error);
    }
    out.command = Command::kEncode;
    return ParseEncode(args, out.encode, error);
}

}  // namespace nflv
