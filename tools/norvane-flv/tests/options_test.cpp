// The command line, case by case.
#include "options.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using nflv::AudioCodec;
using nflv::Command;
using nflv::CommandLine;
using nflv::VideoCodec;

// Checks ParseCommandLine with whole command lines written as strings, driven by two tables. The
// first pairs a line that must parse with a function that inspects the CommandLine it gave; the
// second pairs a line that must be refused with a piece of text its error must contain. Every row
// is split at white space and parsed into a fresh CommandLine and error string, so no row depends
// on the one before. There is no quoting, so an argument in a table cannot be empty or hold a
// space.
std::vector<std::string> Split(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The words go in as they are, with no program name in front, so the first word of a row is
// already the first argument.
bool Parse(const std::string &line, CommandLine &cl, std::string &error) {
    return nflv::ParseCommandLine(Split(line), cl, error);
}

// Besides the spellings, the rows fix how values are read: 29.97 must compare equal to 2997/100
// and 50/2 to 25/1. They also fix that options may stand between or after the names, that a word
// after a bare -- is a name even with a leading dash, and that a lone - is a name too.
TEST(Options, AcceptsFfmpegSpellingsAndLongNames) {
    const struct {
        const char *line;
        // A plain function pointer will do because the lambdas capture nothing; a check that used
        // a local variable would no longer convert to it.
        void (*check)(const CommandLine &);
    } cases[] = {
        {"in.mp4 out.flv",
         [](const CommandLine &c) {
             // With two names and no options, this row pins the encoding defaults, so a changed
             // default has to be changed here as well.
             EXPECT_EQ(c.command, Command::kEncode);
             EXPECT_EQ(c.encode.input, "in.mp4");
             EXPECT_EQ(c.encode.output, "out.flv");
             EXPECT_FALSE(c.encode.testSource);
             EXPECT_EQ(c.encode.video, VideoCodec::kH264);
             EXPECT_EQ(c.encode.audio, AudioCodec::kAac);
             EXPECT_EQ(c.encode.videoBitRate, 800000u);
             EXPECT_EQ(c.encode.audioBitRate, 128000u);
             EXPECT_EQ(c.encode.keyFrameInterval, 250);
         }},
        {"--test-source out.flv",
         [](const CommandLine &c) {
             EXPECT_TRUE(c.encode.testSource);
             // Without an = the option falls back to five seconds and leaves the next word alone:
             // out.flv is still the output, and the input stays empty.
             EXPECT_EQ(c.encode.testSeconds, 5);
             EXPECT_EQ(c.encode.input, "");
             EXPECT_EQ(c.encode.output, "out.flv");
         }},
        {"--test-source=0.5 out.flv", [](const CommandLine &c) { EXPECT_EQ(c.encode.testSeconds, 0.5); }},
        {"-b:v 1.5M -b:a 96k in out",
         [](const CommandLine &c) {
             // The suffixes are decimal and may follow a fraction: 1.5M is 1.5 x 1000000, and 96k
             // is 96000, not 96 x 1024.
             EXPECT_EQ(c.encode.videoBitRate, 1500000u);
             EXPECT_EQ(c.encode.audioBitRate, 96000u);
         }},
        {"--video-bitrate=300000 --audio-bitrate=64K in out",
         [](const CommandLine &c) {
             EXPECT_EQ(c.encode.videoBitRate, 300000u);
             // A capital K counts the same as a small one.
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
        {"-- -odd-name.mp4 out", [](const CommandLine &c) { EXPECT_EQ(c.encode.input, "-odd-name.mp4"); }},
        {"- out", [](const CommandLine &c) { EXPECT_EQ(c.encode.input, "-"); }},
        {"in out --help", [](const CommandLine &c) { EXPECT_EQ(c.command, Command::kHelp); }},
        {"-h", [](const CommandLine &c) { EXPECT_EQ(c.command, Command::kHelp); }},
        {"--version", [](const CommandLine &c) { EXPECT_EQ(c.command, Command::kVersion); }},
        {"--encoders", [](const CommandLine &c) { EXPECT_EQ(c.command, Command::kEncoders); }},
        {"decode a.flv b.y4m",
         [](const CommandLine &c) {
             // The leading word decode selects the other command, and the names land in c.decode
             // instead of c.encode.
             EXPECT_EQ(c.command, Command::kDecode);
             EXPECT_EQ(c.decode.input, "a.flv");
             EXPECT_EQ(c.decode.output, "b.y4m");
         }},
        {"decode -q a.flv f-%04d.png", [](const CommandLine &c) { EXPECT_TRUE(c.decode.quiet); }},
    };
    for (const auto &c : cases) {
        CommandLine cl;
        std::string error;
        // Stops the test when a row is refused, since the check would otherwise judge a
        // CommandLine that was never properly filled.
        ASSERT_TRUE(Parse(c.line, cl, error)) << c.line << ": " << error;
        c.check(cl);
        // A failed expectation inside a check does not say which command line it was parsing, so
        // that is added here. HasFailure stays true for the rest of the test, so going on would
        // blame the later rows too; hence the return.
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "while parsing: " << c.line;
            return;
        }
    }
}

TEST(Options, NamesTheOptionAndWhatItTakes) {
    const struct {
        const char *line;
        // Looked for anywhere in the message, so the wording around it may change. It need not be
        // the spelling used in the row: a bad -s is reported as --size, while a bad -r keeps its
        // short name.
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
        {"in out -b:v", "needs a value"},
        {"in", "expected INPUT and OUTPUT.flv"},
        {"a b c", "unexpected 'c'"},
        {"--test-source in out", "expected one OUTPUT.flv"},
        {"--video none --audio none in out", "nothing to write"},
        {"decode a.flv", "decode expects"},
        {"decode --fast a.flv b.y4m", "unknown option"},
    };
    // Only EXPECT checks are used here, so one wrong row does not hide the others.
    for (const auto &c : cases) {
        CommandLine cl;
        std::string error;
        EXPECT_FALSE(Parse(c.line, cl, error)) << c.line;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.line << " gave: " << error;
    }
}

}  // namespace
