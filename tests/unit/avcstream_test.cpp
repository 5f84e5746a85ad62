// SPDX-License-Identifier: LGPL-2.1-or-later
// From start-code byte streams to length-prefixed NAL units and the AVC
// configuration record.
#include <random>
#include <string>
#include <vector>

#include "common/avcstream.h"
#include "diag_recorder.h"
#include "hex.h"
#include "startcode_reference.h"
#include <gtest/gtest.h>

namespace {

using norvane::BuildAvcConfigRecord;
using norvane::ByteString;
using norvane::ConvertAnnexBToLengthPrefixed;
using norvane::FindStartCode;
using testsupport::Hex;
using testsupport::Reported;
using testsupport::ToHex;

std::string Converted(const std::vector<uint8_t> &input) {
    ByteString out;
    out.AppendByte(0xEE);  // whatever was there goes
    EXPECT_TRUE(ConvertAnnexBToLengthPrefixed(input.data(), input.size(), out));
    return ToHex(out.data(), out.size());
}

std::string Record(const std::vector<uint8_t> &input) {
    ByteString out;
    out.AppendByte(0xAB);  // the record is appended behind what is there
    EXPECT_TRUE(BuildAvcConfigRecord(out, input.data(), input.size()));
    EXPECT_EQ(out.data()[0], 0xAB);
    return ToHex(out.data() + 1, out.size() - 1);
}

const char kSps[] = "67 42 C0 1E DA 02 80 F6 84";
const char kPps[] = "68 CE 3C 80";

std::string Cat(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto &p : parts) out += (out.empty() ? "" : " ") + p;
    return out;
}

TEST(AvcStreamTest, ConversionAndRecordVectors) {
    const std::string recordOfSpsPps =
        Cat({"01 42 C0 1E FF E1 00 09", kSps, "01 00 04", kPps});
    struct Case {
        const char *what;
        std::string input;
        std::string converted;
        std::string record;
        std::vector<std::string> recordChecks;
    } cases[] = {
        {"three- and four-byte start codes give the same units",
         Cat({"00 00 00 01", kSps, "00 00 00 01", kPps, "00 00 01 65 88 84 21"}),
         Cat({"00 00 00 09", kSps, "00 00 00 04", kPps, "00 00 00 04 65 88 84 21"}), recordOfSpsPps, {}},
        {"stream headers", Cat({"00 00 00 01", kSps, "00 00 00 01", kPps}),
         Cat({"00 00 00 09", kSps, "00 00 00 04", kPps}), recordOfSpsPps, {}},
        {"stream headers behind three-byte start codes go into the record unchanged",
         Cat({"00 00 01", kSps, "00 00 01", kPps}), Cat({"00 00 00 09", kSps, "00 00 00 04", kPps}),
         Cat({"00 00 01", kSps, "00 00 01", kPps}), {}},
        {"leading bytes are dropped", "FF 00 00 00 00 01 09 F0 00 00 00 01 65 88 84",
         "00 00 00 02 09 F0 00 00 00 03 65 88 84", "FF 00 00 00 00 01 09 F0 00 00 00 01 65 88 84", {}},
        {"of two zeros before 00 00 01 one stays with the unit before", "00 00 00 01 65 00 00 00 00 01 41 9A",
         "00 00 00 02 65 00 00 00 00 02 41 9A", "", {"sps", "pps"}},
        {"a final 00 00 01 with nothing after it is data", "00 00 00 01 65 88 84 00 00 01",
         "00 00 00 06 65 88 84 00 00 01", "", {"sps", "pps"}},
        {"three-byte start codes only", "00 00 01 65 00 00 01 41", "00 00 00 01 65 00 00 00 01 41",
         "00 00 01 65 00 00 01 41", {}},
        {"no start code", "01 02 03 04 05", "", "", {}},
        {"a run of zeros before the first start code", "00 00 00 00 00 01 65", "00 00 00 01 65",
         "00 00 00 00 00 01 65", {}},
        {"trailing zeros stay with the last unit", "00 00 00 01 65 88 00 00", "00 00 00 04 65 88 00 00",
         "", {"sps", "pps"}},
        {"six bytes are too few for a record", "00 00 00 01 67 42", "00 00 00 02 67 42", "", {}},
        {"the last SPS wins, whatever its priority bits",
         Cat({"00 00 00 01 67 42 C0 1E DA 00 00 00 01 27 4D 40 28 AA BB 00 00 00 01", kPps}),
         Cat({"00 00 00 05 67 42 C0 1E DA 00 00 00 06 27 4D 40 28 AA BB 00 00 00 04", kPps}),
         Cat({"01 4D 40 28 FF E1 00 06 27 4D 40 28 AA BB 01 00 04", kPps}), {}},
        {"the last PPS wins", Cat({"00 00 00 01", kSps, "00 00 00 01 68 11 00 00 00 01 08 22 33"}),
         Cat({"00 00 00 09", kSps, "00 00 00 02 68 11 00 00 00 03 08 22 33"}),
         Cat({"01 42 C0 1E FF E1 00 09", kSps, "01 00 03 08 22 33"}), {}},
        {"an empty unit is passed over", "00 00 00 01 00 00 01 67 42 C0 1E 00 00 01 68 CE",
         "00 00 00 00 00 00 00 04 67 42 C0 1E 00 00 00 02 68 CE",
         "01 42 C0 1E FF E1 00 04 67 42 C0 1E 01 00 02 68 CE", {}},
        {"an SPS too short for profile and level gives no record", Cat({"00 00 00 01 67 42 C0 00 00 00 01", kPps}),
         Cat({"00 00 00 03 67 42 C0 00 00 00 04", kPps}), "", {"sps"}},
        {"no PPS", Cat({"00 00 00 01", kSps, "00 00 00 01 65 88"}),
         Cat({"00 00 00 09", kSps, "00 00 00 02 65 88"}), "", {"pps"}},
        {"no SPS", Cat({"00 00 00 01 65 88 00 00 00 01", kPps}), Cat({"00 00 00 02 65 88 00 00 00 04", kPps}), "",
         {"sps"}},
    };
    for (const auto &c : cases) {
        const auto input = Hex(c.input);
        EXPECT_EQ(Converted(input), ToHex(Hex(c.converted))) << c.what;
        testsupport::TakeFailedChecks();
        EXPECT_EQ(Record(input), ToHex(Hex(c.record))) << c.what;
        EXPECT_EQ(testsupport::TakeFailedChecks(), Reported(c.recordChecks)) << c.what;
    }
}

TEST(AvcStreamTest, ParameterSetsBeyondSixteenBitLengthsGiveNoRecord) {
    for (size_t spsSize : {size_t{0xFFFF}, size_t{0x10000}}) {
        std::vector<uint8_t> input = Hex("00 00 00 01 67 42 C0 1E");
        input.resize(4 + spsSize, 0x5A);
        const auto pps = Hex("00 00 00 01 68 CE 3C 80");
        input.insert(input.end(), pps.begin(), pps.end());
        ByteString out;
        ASSERT_TRUE(BuildAvcConfigRecord(out, input.data(), input.size()));
        if (spsSize > 0xFFFF) {
            EXPECT_TRUE(out.empty()) << "a 16-bit length cannot describe " << spsSize << " bytes";
        } else {
            ASSERT_EQ(out.size(), 11 + spsSize + 4);
            EXPECT_EQ(ToHex(out.data() + 6, 2), "FF FF");
        }
    }
    EXPECT_TRUE(testsupport::TakeFailedChecks().empty());
}

// Streams of known units behind randomly chosen three- and four-byte start
// codes must come back unit by unit; unit sizes cross every length byte
// the small vectors leave at zero.
TEST(AvcStreamTest, ConversionRecoversTheUnitsOfRandomStreams) {
    std::mt19937 rng(4);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::vector<uint8_t>> units(1 + rng() % 8);
        std::vector<uint8_t> stream;
        for (auto &unit : units) {
            const size_t size = 1 + rng() % (round % 10 == 0 ? 70000 : 300);
            for (size_t i = 0; i < size; ++i) {
                // No 00 00 inside a unit and no 00 at its end, as the
                // bridge's emulation prevention keeps start codes out.
                uint8_t b = static_cast<uint8_t>(rng());
                if (b == 0 && (i + 1 == size || (i > 0 && unit[i - 1] == 0))) b = 0x03;
                unit.push_back(b);
            }
            if (rng() % 2) stream.push_back(0);
            stream.insert(stream.end(), {0, 0, 1});
            stream.insert(stream.end(), unit.begin(), unit.end());
        }
        ByteString out;
        ASSERT_TRUE(ConvertAnnexBToLengthPrefixed(stream.data(), stream.size(), out));
        size_t at = 0;
        for (const auto &unit : units) {
            ASSERT_LE(at + 4 + unit.size(), out.size()) << "round " << round;
            ASSERT_EQ(out.Read32(at), unit.size()) << "round " << round;
            ASSERT_TRUE(std::equal(unit.begin(), unit.end(), out.data() + at + 4)) << "round " << round;
            at += 4 + unit.size();
        }
        EXPECT_EQ(at, out.size()) << "round " << round;
    }
}

// Dense streams of 00, 01 and other bytes: codes of every length, runs of
// zeros, empty units, units ending in zeros; long enough for the groups
// that the conversion copies as it scans them, at every alignment.
TEST(AvcStreamTest, ConversionAgreesWithTheRulesAppliedLiterallyOnDenseStreams) {
    std::mt19937 rng(1445);
    std::vector<uint8_t> storage(600);
    for (int round = 0; round < 400; ++round) {
        const size_t size = rng() % 590;
        const size_t shift = rng() % 4;
        uint8_t *input = storage.data() + shift;
        const unsigned density = 3 + rng() % 80;
        for (size_t i = 0; i < size; ++i) {
            const unsigned r = rng() % density;
            input[i] = r == 0 || r == 2 ? 0 : r == 1 ? 1 : static_cast<uint8_t>(rng());
        }
        ByteString out;
        ASSERT_TRUE(ConvertAnnexBToLengthPrefixed(input, size, out));
        const auto expected = testsupport::ConvertLiterally(input, size);
        ASSERT_EQ(ToHex(out.data(), out.size()), ToHex(expected)) << "round " << round << ": " << ToHex(input, size);
    }
}

// The scan against the literal reading on one range.
::testing::AssertionResult Agrees(const uint8_t *pos, const uint8_t *end, const std::string &what) {
    const uint8_t *expected = testsupport::FindStartCodeBytewise(pos, end);
    const uint8_t *got = FindStartCode(pos, end);
    if (got == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << ": found at " << got - pos << " instead of " << expected - pos
                                         << " in " << ToHex(pos, static_cast<size_t>(end - pos));
}

TEST(AvcStreamTest, FindStartCodeAgreesWithTheBytewiseReadingAtEveryAlignmentAndDistance) {
    // One start code (or part of one) in filler without zeros, at every
    // offset of ranges at every alignment; at the very end a code has no
    // byte after its 01. Ranges run past two groups of 64 bytes that the
    // scan takes at once, so codes lie in groups, between them and in the
    // words and bytes after them.
    alignas(16) uint8_t storage[160];
    const std::vector<std::vector<uint8_t>> codes = {{0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 0, 0, 1}, {0, 0}, {0, 1}};
    for (size_t align = 0; align < 4; ++align) {
        for (size_t length = 0; length <= 150; ++length) {
            for (const auto &code : codes) {
                for (size_t at = 0; at + code.size() <= length; ++at) {
                    uint8_t *pos = storage + align;
                    for (size_t i = 0; i < length; ++i) pos[i] = static_cast<uint8_t>(0x11 + i);
                    std::copy(code.begin(), code.end(), pos + at);
                    ASSERT_TRUE(Agrees(pos, pos + length,
                                       "code " + ToHex(code) + " at " + std::to_string(at) + ", alignment " +
                                           std::to_string(align)));
                }
            }
        }
    }

    // Dense random bytes (mostly 00 and 01) over every sub-range: runs of
    // zeros, codes straddling words, codes in the tail, several per range.
    std::mt19937 rng(264);
    std::vector<uint8_t> buffer(80);
    for (int round = 0; round < 300; ++round) {
        const size_t size = 8 + rng() % 72;
        for (size_t i = 0; i < size; ++i) {
            const unsigned r = rng() % 8;
            buffer[i] = r < 4 ? 0 : r < 6 ? 1 : static_cast<uint8_t>(rng());
        }
        const std::string what = "round " + std::to_string(round);
        for (size_t from = 0; from <= size; ++from)
            for (size_t to = from; to <= size; ++to) ASSERT_TRUE(Agrees(buffer.data() + from, buffer.data() + to, what));
    }

    // The same over ranges of several groups: every start at the first
    // eight bytes, every end.
    std::vector<uint8_t> longer(300);
    for (int round = 0; round < 60; ++round) {
        const unsigned density = 4 + rng() % 60;  // one byte in `density` a 00 or 01
        for (auto &b : longer) {
            const unsigned r = rng() % density;
            b = r == 0 ? 0 : r == 1 ? 1 : r == 2 ? 0 : static_cast<uint8_t>(2 + rng() % 254);
        }
        const std::string what = "long round " + std::to_string(round);
        for (size_t from = 0; from < 8; ++from)
            for (size_t to = from; to <= longer.size(); ++to)
                ASSERT_TRUE(Agrees(longer.data() + from, longer.data() + to, what));
    }
}

TEST(AvcStreamTest, FindStartCodeOverLongRangesOfSparseZeros) {
    // Long stretches for the word loop, with single zeros (which make a
    // word look promising without a code) and a code somewhere.
    std::mt19937 rng(7);
    std::vector<uint8_t> buffer(4096 + 8);
    for (int round = 0; round < 200; ++round) {
        for (auto &b : buffer) b = static_cast<uint8_t>(1 + rng() % 255);
        for (int z = 0; z < 40; ++z) buffer[rng() % buffer.size()] = 0;
        const size_t at = rng() % (buffer.size() - 4);
        if (round % 4 != 0) {
            buffer[at] = 0;
            buffer[at + 1] = 0;
            buffer[at + 2] = 1;
        }
        const size_t from = rng() % 8;
        ASSERT_TRUE(Agrees(buffer.data() + from, buffer.data() + buffer.size() - rng() % 8,
                           "round " + std::to_string(round)));
    }
}

TEST(AvcStreamTest, ByteRoutinesWriteTheMostSignificantByteFirst) {
    ByteString s;
    s.AppendByte(0x7F);
    s.Append16(0xBEEF);
    s.Append32(0x01020304);
    s.Append32(0xFFFFFFFE);
    const uint8_t tail[] = {0x99};
    s.Append(tail, 1);
    s.Append(tail, 0);
    EXPECT_EQ(ToHex(s.data(), s.size()), "7F BE EF 01 02 03 04 FF FF FF FE 99");
    EXPECT_EQ(s.Read32(3), 0x01020304u);
    EXPECT_EQ(s.Read32(7), 0xFFFFFFFEu);
    s.Clear();
    EXPECT_TRUE(s.empty());
    EXPECT_TRUE(s.ok());
}

}  // namespace
