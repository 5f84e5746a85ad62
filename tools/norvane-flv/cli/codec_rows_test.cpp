// SPDX-License-Identifier: LGPL-2.1-or-later
// The codec rows as the program shows and uses them: every row makes an encoder,
// no name stands for two codecs, and --help and --encoders name every codec.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cli/options.h"
#include "cli/usage.h"
#include "library/audio_encoder.h"
#include "library/codec_table.h"
#include "library/video_encoder.h"

namespace {

// Each of the row's names and spellings, once.
template <typename Row>
std::set<std::string> NamesOf(const Row &row) {
    std::set<std::string> names = {row.name};
    for (const char *s : row.spellings)
        if (s) names.insert(s);
    return names;
}

// A row's names are its own, --help names each of them, and --encoders lists it.
template <typename Rows>
void ExpectNamedOnce(const Rows &rows, const char *kind) {
    const std::string usage = nflv::Usage(), encoders = nflv::EncodersText();
    std::set<std::string> taken, displays;
    std::set<int> ids;
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(kind) + " " + row.name);
        for (const std::string &name : NamesOf(row)) {
            EXPECT_TRUE(taken.insert(name).second) << "'" << name << "' names two codecs";
            EXPECT_NE(usage.find(" " + name), std::string::npos) << "--help does not name " << name;
        }
        EXPECT_TRUE(displays.insert(row.display).second) << row.display;
        EXPECT_TRUE(ids.insert(row.flvId).second) << row.flvId;
        EXPECT_NE(encoders.find(std::string(kind) + "   " + row.name + " "), std::string::npos) << encoders;
    }
    EXPECT_EQ(taken.count("none"), 0u) << "'none' is no codec";
}

TEST(CodecRows, EveryRowMakesAnEncoder) {
    for (const auto &row : nflv::kVideoRows) EXPECT_TRUE(nflv::HasEncoder(row.codec)) << row.name;
    for (const auto &row : nflv::kAudioRows) EXPECT_TRUE(nflv::HasEncoder(row.codec)) << row.name;
}

TEST(CodecRows, EachNameIsOneCodecAndTheUsageNamesEveryCodec) {
    ExpectNamedOnce(nflv::kVideoRows, "video");
    ExpectNamedOnce(nflv::kAudioRows, "audio");
}

template <typename Row>
bool Spelled(const Row &row, const std::string &name) {
    for (const char *s : row.spellings)
        if (s && name == s) return true;
    return false;
}

// Each name the usage gives a row, the option it goes with takes as that row.
template <typename Rows, typename Codec>
void ExpectParsed(const Rows &rows, const char *named, const char *spelled, Codec nflv::EncodeOptions::*field) {
    for (const auto &row : rows) {
        for (const std::string &name : NamesOf(row)) {
            for (const char *option : {named, spelled}) {
                if (option == named ? name != row.name : !Spelled(row, name)) continue;
                nflv::CommandLine cl;
                std::string error;
                ASSERT_TRUE(nflv::ParseCommandLine({option, name, "in", "out"}, cl, error)) << option << " " << name;
                EXPECT_EQ(cl.encode.*field, row.codec) << option << " " << name;
            }
        }
    }
}

TEST(CodecRows, TheParserTakesEveryNameOfEveryRow) {
    ExpectParsed(nflv::kVideoRows, "--video", "-c:v", &nflv::EncodeOptions::video);
    ExpectParsed(nflv::kAudioRows, "--audio", "-c:a", &nflv::EncodeOptions::audio);
}

}  // namespace
