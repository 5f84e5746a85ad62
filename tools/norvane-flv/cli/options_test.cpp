// SPDX-License-Identifier: LGPL-2.1-or-later
// The command line, case by case.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using nflv::AudioCodec;
using nflv::Command;
using nflv::CommandLine;
using nflv::VideoCodec;

// Checks the command-line parser by feeding it command lines written as single strings. Tables
// drive the tests: an accepted line carries a small function that inspects the parsed result, and
// a refused line carries text that the error message must contain. A further test calls the time
// parser directly. Lines are split at white space and quotes mean nothing, so a case cannot hold
// an empty argument or one with a space in it.
std::vector<std::string> Split(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The words stand for argv[1..]. No program name goes in front, since ParseCommandLine looks for
// `decode` in the first word.
bool Parse(const std::string &line, CommandLine &cl, std::string &error) {
    return nflv::ParseCommandLine(Split(line), cl, error);
}

TEST(Options, AcceptsFfmpegSpellingsAndLongNames) {
    // The functions capture nothing and so fit a plain pointer. Each checks just the fields its
    // line is about.
    const struct {
        const char *line;
        void (*check)(const CommandLine &);
    } cases[] = {
        {"in.mp4 out.flv",
         [](const CommandLine &c) {
             EXPECT_EQ(c.command, Command::kEncode);
             EXPECT_EQ(c.encode.input, "in.mp4");
             EXPECT_EQ(c.encode.output, "out.flv");
             EXPECT_FALSE(c.encode.testSource);
             // The line names no codec, rate or interval, so from here on the checks pin the
             // defaults. A changed default has to be changed here too.
             EXPECT_EQ(c.encode.video, VideoCodec::kH264);
             EXPECT_EQ(c.encode.audio, AudioCodec::kAac);
             EXPECT_EQ(c.encode.videoBitRate, 800000u);
             EXPECT_EQ(c.encode.audioBitRate, 128000u);
             EXPECT_EQ(c.encode.keyFrameInterval, 250);
         }},
        {"--test-source out.flv",
         [](const CommandLine &c) {
             EXPECT_TRUE(c.encode.testSource);
             // The default length. `out.flv` is not mistaken for a value, because this option
             // accepts one only after `=`.
             EXPECT_EQ(c.encode.testSeconds, 5);
             // With the test source the single name is the output, which leaves the input empty.
             EXPECT_EQ(c.encode.input, "");
             EXPECT_EQ(c.encode.output, "out.flv");
         }},
        {"--test-source=0.5 out.flv", [](const CommandLine &c) { EXPECT_EQ(c.encode.testSeconds, 0.5); }},
        {"-b:v 1.5M -b:a 96k in out",
         [](const CommandLine &c) {
             // The suffixes are decimal: 1.5M is 1.5 * 1000000, and 96k is 96 * 1000, not 96 *
             // 1024.
             EXPECT_EQ(c.encode.videoBitRate, 1500000u);
             EXPECT_EQ(c.encode.audioBitRate, 96000u);
         }},
        {"--video-bitrate=300000 --audio-bitrate=64K in out",
         [](const CommandLine &c) {
             EXPECT_EQ(c.encode.videoBitRate, 300000u);
             // A capital K means 1000 just as the small one does.
             EXPECT_EQ(c.encode.audioBitRate, 64000u);
         }},
        {"--video vp6a --audio mp3 in out",
         [](const CommandLine &c) {
             EXPECT_EQ(c.encode.video, VideoCodec::kVp6Alpha);
             EXPECT_EQ(c.encode.audio, AudioCodec::kMp3);
         }},
        {"--video=h263 --audio=none in out",
         [](const CommandLine &c) {
             EXPECT_EQ(c.encode.video, VideoCodec::kH263);
             // `none` is accepted as a codec name here; the line passes because the video is still
             // there to write.
             EXPECT_EQ(c.encode.audio, AudioCodec::kNone);
         }},
        {"-s 320x240 in out",
         [](const CommandLine &c) {
             EXPECT_EQ(c.encode.width, 320);
             EXPECT_EQ(c.encode.height, 240);
         }},
        {"--size=8192x2 in out", [](const CommandLine &c) { EXPECT_EQ(c.encode.width, 8192); }},
        {"-r 30000/1001 in out", [](const CommandLine &c) { EXPECT_EQ(c.encode.frameRate, (nflv::Rational{30000, 1001})); }},
        {"--fps 29.97 in out", [](const CommandLine &c) { EXPECT_EQ(c.encode.frameRate, (nflv::Rational{2997, 100})); }},
        {"--frame-rate=50/2 in out", [](const CommandLine &c) { EXPECT_EQ(c.encode.frameRate, (nflv::Rational{25, 1})); }},
        {"-g 12 in out", [](const CommandLine &c) { EXPECT_EQ(c.encode.keyFrameInterval, 12); }},
        {"--keyint -1 in out", [](const CommandLine &c) { EXPECT_EQ(c.encode.keyFrameInterval, -1); }},
        {"-ar 22050 -ac 1 in out",
         [](const CommandLine &c) {
             EXPECT_EQ(c.encode.sampleRate, 22050);
             EXPECT_EQ(c.encode.channels, 1);
         }},
        {"--sample-rate=11025 --channels=2 in out",
         [](const CommandLine &c) {
             EXPECT_EQ(c.encode.sampleRate, 11025);
             EXPECT_EQ(c.encode.channels, 2);
         }},
        {"-q in out", [](const CommandLine &c) { EXPECT_TRUE(c.encode.quiet); }},
        {"in --quiet out", [](const CommandLine &c) { EXPECT_EQ(c.encode.output, "out"); }},
        {"-re in rtmp://h/live/k", [](const CommandLine &c) {
             // -re takes no value, so the word after it stays a file name and becomes the input.
             EXPECT_TRUE(c.encode.realTime);
             EXPECT_EQ(c.encode.output, "rtmp://h/live/k");
         }},
        {"--realtime --test-source=60 out", [](const CommandLine &c) { EXPECT_TRUE(c.encode.realTime); }},
        {"in out", [](const CommandLine &c) { EXPECT_FALSE(c.encode.realTime); }},
        {"-- -odd-name.mp4 out", [](const CommandLine &c) { EXPECT_EQ(c.encode.input, "-odd-name.mp4"); }},
        {"- out", [](const CommandLine &c) { EXPECT_EQ(c.encode.input, "-"); }},
        {"in out --help", [](const CommandLine &c) { EXPECT_EQ(c.command, Command::kHelp); }},
        {"-h", [](const CommandLine &c) { EXPECT_EQ(c.command, Command::kHelp); }},
        {"--version", [](const CommandLine &c) { EXPECT_EQ(c.command, Command::kVersion); }},
        {"--encoders", [](const CommandLine &c) { EXPECT_EQ(c.command, Command::kEncoders); }},
        {"decode a.flv b.y4m",
         [](const CommandLine &c) {
             // `decode` is a command as the first word, and the names after it land in c.decode
             // instead of c.encode.
             EXPECT_EQ(c.command, Command::kDecode);
             EXPECT_EQ(c.decode.input, "a.flv");
             EXPECT_EQ(c.decode.output, "b.y4m");
             EXPECT_FALSE(c.decode.yuv422) << "4:2:0 unless asked";
         }},
        {"decode -q a.flv f-%04d.png", [](const CommandLine &c) { EXPECT_TRUE(c.decode.quiet); }},
        {"decode -y a.flv b.y4m", [](const CommandLine &c) { EXPECT_EQ(c.decode.overwrite, nflv::Overwrite::kYes); }},
        {"decode a.flv -n b.y4m", [](const CommandLine &c) { EXPECT_EQ(c.decode.overwrite, nflv::Overwrite::kNo); }},
        {"decode -pix_fmt yuv422p a.flv b.y4m", [](const CommandLine &c) { EXPECT_TRUE(c.decode.yuv422); }},
        {"decode -pix_fmt yuv420p a.flv -", [](const CommandLine &c) { EXPECT_FALSE(c.decode.yuv422); }},
        // ffmpeg's own spellings.
        {"in out", [](const CommandLine &c) { EXPECT_EQ(c.encode.overwrite, nflv::Overwrite::kAsk); }},
        {"-y in out", [](const CommandLine &c) { EXPECT_EQ(c.encode.overwrite, nflv::Overwrite::kYes); }},
        {"in out -n", [](const CommandLine &c) { EXPECT_EQ(c.encode.overwrite, nflv::Overwrite::kNo); }},
        {"- -", [](const CommandLine &c) { EXPECT_EQ(c.encode.output, "-"); }},
        {"-c:v flv -c:a libmp3lame in out",
         [](const CommandLine &c) {
             // As in ffmpeg, `flv` after -c:v names a video codec, here H.263, although after -f
             // it names the container.
             EXPECT_EQ(c.encode.video, VideoCodec::kH263);
             EXPECT_EQ(c.encode.audio, AudioCodec::kMp3);
         }},
        {"-vcodec vp6 -acodec aac in out",
         [](const CommandLine &c) {
             // The older ffmpeg spellings reach the same rules as -c:v and -c:a.
             EXPECT_EQ(c.encode.video, VideoCodec::kVp6);
             EXPECT_EQ(c.encode.audio, AudioCodec::kAac);
         }},
        {"-c:v h263 -codec:a mp3 in out", [](const CommandLine &c) { EXPECT_EQ(c.encode.video, VideoCodec::kH263); }},
        {"-codec:v vp6a in out", [](const CommandLine &c) { EXPECT_EQ(c.encode.video, VideoCodec::kVp6Alpha); }},
        {"--video vp6 -c:v libx264 in out", [](const CommandLine &c) { EXPECT_EQ(c.encode.video, VideoCodec::kH264); }},
        {"-c:v h264 in out", [](const CommandLine &c) { EXPECT_EQ(c.encode.video, VideoCodec::kH264); }},
        {"-an in out",
         [](const CommandLine &c) {
             // Turning the audio off leaves the video at its default.
             EXPECT_EQ(c.encode.audio, AudioCodec::kNone);
             EXPECT_EQ(c.encode.video, VideoCodec::kH264);
         }},
        {"-vn in out", [](const CommandLine &c) { EXPECT_EQ(c.encode.video, VideoCodec::kNone); }},
        {"-ss 1:30 -t 10 in out",
         [](const CommandLine &c) {
             // 1:30 is 1 * 60 + 30 = 90 seconds.
             EXPECT_EQ(c.encode.start, 90);
             EXPECT_EQ(c.encode.length, 10);
         }},
        {"-ss 5 -to 12.5 in out", [](const CommandLine &c) { EXPECT_EQ(c.encode.length, 7.5); }},
        {"-to 00:00:02 in out", [](const CommandLine &c) { EXPECT_EQ(c.encode.length, 2); }},
        {"-t 3 -to 10 in out",
         [](const CommandLine &c) {
             // -t wins over -to, so the length is 3 and not 10. The line is accepted with a
             // warning, not refused.
             EXPECT_EQ(c.encode.length, 3);
             // An ASSERT, because the next check reads element 0 and must not run on an empty
             // list.
             ASSERT_EQ(c.encode.warnings.size(), 1u);
             EXPECT_EQ(c.encode.warnings[0], "-t and -to together: using -t");
         }},
        {"-preset veryslow -threads 8 -bufsize 1.6M in out",
         [](const CommandLine &c) {
             // `veryslow` is the ninth name and the steps count from 1.
             EXPECT_EQ(c.encode.preset, 9);
             EXPECT_EQ(c.encode.threads, 8);
             EXPECT_EQ(c.encode.bufferBits, 1600000u);
         }},
        {"-preset ultrafast in out", [](const CommandLine &c) { EXPECT_EQ(c.encode.preset, 1); }},
        {"-preset medium in out", [](const CommandLine &c) { EXPECT_EQ(c.encode.preset, 6); }},
        {"-preset 3 -threads 0 in out", [](const CommandLine &c) { EXPECT_EQ(c.encode.preset, 3); }},
        // -f before the input is the input's, after it the output's (FLV only), as in ffmpeg.
        {"-f v4l2 -video_size 640x480 -framerate 30 -i /dev/video0 out",
         [](const CommandLine &c) {
             // -f stands before -i and so belongs to the input. -i has taken the device, which
             // leaves `out` as the only bare name.
             EXPECT_EQ(c.encode.inputFormat, "v4l2");
             EXPECT_EQ(c.encode.input, "/dev/video0");
             EXPECT_EQ(c.encode.output, "out");
             // The values are kept as typed and in the order given, so the comparison fails if
             // they are converted or reordered.
             const std::vector<std::pair<std::string, std::string>> want = {{"video_size", "640x480"},
                                                                            {"framerate", "30"}};
             EXPECT_EQ(c.encode.inputOptions, want);
         }},
        {"-f lavfi testsrc2 -f flv out",
         [](const CommandLine &c) {
             // The first -f comes before any name and goes to the input. The second follows
             // `testsrc2`, so it is checked as the output's and does not replace `lavfi`.
             EXPECT_EQ(c.encode.inputFormat, "lavfi");
             EXPECT_EQ(c.encode.input, "testsrc2");
         }},
        {"-i in -f flv out", [](const CommandLine &c) { EXPECT_EQ(c.encode.inputFormat, ""); }},
        {"--test-source -f flv out", [](const CommandLine &c) { EXPECT_TRUE(c.encode.testSource); }},
        {"in out", [](const CommandLine &c) { EXPECT_EQ(c.encode.inputTimeout, 10); }},
        {"--input-timeout 2.5 in out", [](const CommandLine &c) { EXPECT_EQ(c.encode.inputTimeout, 2.5); }},
        {"--input-timeout=0 in out", [](const CommandLine &c) { EXPECT_EQ(c.encode.inputTimeout, 0); }},
    };
    for (const auto &c : cases) {
        // New objects for each case, so that a failure cannot come from what an earlier line left
        // behind.
        CommandLine cl;
        std::string error;
        // Ends the test at a refused line, since its check would look at options that are only
        // partly filled.
        ASSERT_TRUE(Parse(c.line, cl, error)) << c.line << ": " << error;
        c.check(cl);
        // A failed ASSERT inside `check` returns from that function only, and its message does not
        // show the command line. This adds the line and stops, so that later cases are not blamed
        // for the same failure.
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "while parsing: " << c.line;
            return;
        }
    }
}

TEST(Options, NamesTheOptionAndWhatItTakes) {
    // `says` is a piece of the message, so the wording around it may change. Where an option has
    // several spellings the message uses a fixed one: `-s 640` is answered with --size.
    const struct {
        const char *line;
        const char *says;
    } cases[] = {
        {"--video theora in out", "h263, vp6, vp6a, h264 or none"},
        {"--audio opus in out", "mp3, aac or none"},
        {"-b:v fast in out", "-b:v"},
        {"-b:v 0 in out", "-b:v"},
        {"-b:v -5k in out", "-b:v"},
        {"-b:v 5000M in out", "-b:v"},   // past 32 bits
        {"-b:a 12kk in out", "-b:a"},
        {"-b:v 1e6 in out", "-b:v"},
        {"-s 640 in out", "--size"},
        {"-s 0x480 in out", "--size"},
        {"-s 8193x480 in out", "--size"},
        {"-s +640x480 in out", "--size"},
        {"-r 0 in out", "-r"},
        {"-r 25/0 in out", "-r"},
        {"-r 2000 in out", "-r"},
        {"-r abc in out", "-r"},
        {"-g 0 in out", "-g"},
        {"-g -2 in out", "-g"},
        {"-ac 3 in out", "-ac"},
        {"-ar 0 in out", "-ar"},
        {"--test-source=0 out", "--test-source"},
        {"--test-source=abc out", "--test-source"},
        {"--fast in out", "unknown option '--fast'"},
        {"--quiet=yes in out", "takes no value"},
        {"--realtime=1 in out", "takes no value"},
        {"in out -b:v", "needs a value"},
        {"in", "expected INPUT and OUTPUT.flv"},
        {"a b c", "unexpected 'c'"},
        {"--test-source in out", "expected one OUTPUT.flv"},
        {"--video none --audio none in out", "nothing to write"},
        {"decode a.flv", "decode expects"},
        {"decode --fast a.flv b.y4m", "unknown option"},
        {"decode -y -n a.flv b.y4m", "-y and -n together"},
        {"decode -pix_fmt rgb24 a.flv b.y4m", "decode writes yuv420p or yuv422p"},
        {"decode a.flv b.y4m -pix_fmt", "decode writes yuv420p or yuv422p"},
        {"decode -pix_fmt yuv422p a.flv f-%04d.png", "-pix_fmt is for Y4M output"},
        {"-y -n in out", "-y and -n together"},
        {"-c:v theora in out", "flv (or h263), vp6, vp6a, h264 (or libx264)"},
        {"-c:v copy in out", "encodes every picture itself"},
        {"-c:a opus in out", "mp3 (or libmp3lame) or aac"},
        {"-c:a copy in out", "encodes the audio itself"},
        {"-an -vn in out", "nothing to write"},
        {"-ss soon in out", "-ss"},
        {"-ss -5 in out", "-ss"},
        {"-t 0 in out", "-t"},
        {"-to 1:60 in out", "-to"},
        {"-ss 10 -to 5 in out", "-to must come after -ss"},
        {"-preset placebo in out", "ultrafast, superfast"},
        {"-preset 10 in out", "-preset"},
        {"-threads 65 in out", "-threads"},
        {"-bufsize big in out", "-bufsize"},
        {"-i in -i in2 out", "more than one -i"},
        {"-i in a b", "expected one OUTPUT.flv after -i INPUT; unexpected 'b'"},
        {"-i in --test-source out", "-i and --test-source together"},
        {"in -f mp4 out", "-f mp4 for the output: norvane-flv writes only FLV"},
        {"-i in -f mpegts out", "-f mpegts for the output"},
        {"-f lavfi --test-source out", "-f lavfi for the output"},
        {"-f", "-f needs a value"},
        {"-video_size big -f v4l2 in out", "-video_size"},
        {"-framerate 0 -f v4l2 in out", "-framerate"},
        {"--input-timeout -1 in out", "--input-timeout"},
        {"--input-timeout soon in out", "--input-timeout"},
        {"-crf 23 in out", "unknown option '-crf'"},
    };
    for (const auto &c : cases) {
        CommandLine cl;
        std::string error;
        // An EXPECT lets the loop go on, so one run shows all lines that are accepted by mistake.
        EXPECT_FALSE(Parse(c.line, cl, error)) << c.line;
        // Being refused is not enough: a line refused for another reason than the intended one
        // fails here, and the actual message is printed.
        EXPECT_NE(error.find(c.says), std::string::npos) << c.line << " gave: " << error;
    }
}

TEST(Options, TimesAsFfmpegWritesThem) {
    // Colons separate hours, minutes and seconds: 01:02:03.5 is 3600 + 120 + 3.5 = 3723.5. Seconds
    // after a colon must stay below 60, so 1:60 is refused, while 100:00:00 passes as 100 * 3600 =
    // 360000.
    const struct {
        const char *text;
        double seconds;  // < 0: refused
    } cases[] = {
        {"90", 90},          {"1.5", 1.5},     {"0", 0},          {"2s", 2},          {"250ms", 0.25},
        {"1500us", 0.0015},  {"1:30", 90},     {"01:02:03.5", 3723.5}, {"100:00:00", 360000},
        {"1:60", -1},        {"1:2:3:4", -1},  {"-1", -1},        {"1e3", -1},        {"", -1},
        {"1:", -1},          {":5", -1},       {"ms", -1},        {"1:-5", -1},
    };
    for (const auto &c : cases) {
        // No case expects this value, so a parser that returned true without storing a result
        // would be noticed below.
        double v = -7;
        // Called directly and not through Parse, whose splitting would lose the empty text.
        const bool ok = nflv::ParseTime(c.text, v);
        // Negative table entries mark text to be refused, which keeps 0 free as a real time.
        EXPECT_EQ(ok, c.seconds >= 0) << c.text;
        // The value is compared only for text that was rightly accepted; what a refused text
        // leaves in `v` is not tested.
        if (ok && c.seconds >= 0) {
            // Allows a tiny rounding difference, as 0.0015 has no exact binary form.
            EXPECT_DOUBLE_EQ(v, c.seconds) << c.text;
        }
    }
}

}  // namespace
