// SPDX-License-Identifier: LGPL-2.1-or-later
// The FLV reader: tags, damage named, and the next whole tag found after it.
#include "flv/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "flv/format.h"
#include "tests/temp_dir.h"

namespace {

// A header, one 2-byte video tag and its PreviousTagSize, as FLV lays them out.
std::vector<uint8_t> OneTagFile() {
    return {'F', 'L', 'V', 1, 1, 0, 0, 0, 9, 0, 0, 0, 0,
            9, 0, 0, 2, 0, 0, 40, 0, 0, 0, 0, 0x12, 0xAB, 0, 0, 0, 13};
}

TEST(FlvReader, ReadsTagsAndNamesDamage) {
    const struct {
        const char *what;
        std::vector<uint8_t> bytes;
        const char *error;  // null: reads one tag cleanly
    } cases[] = {
        {"one tag", OneTagFile(), nullptr},
        {"PreviousTagSize off by one",
         [] { auto b = OneTagFile(); b.back() = 14; return b; }(), "PreviousTagSize"},
        {"tag cut short", [] { auto b = OneTagFile(); b.resize(b.size() - 5); return b; }(), "truncated"},
        {"tag header cut short", [] { auto b = OneTagFile(); b.resize(18); return b; }(), "truncated"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        WriteBytes(dir / "a.flv", c.bytes);
        flv::Reader r;
        std::string error;
        ASSERT_TRUE(r.Open(dir / "a.flv", error)) << c.what << ": " << error;
        EXPECT_EQ(r.Flags(), 1);
        flv::Tag tag;
        const bool got = r.Next(tag, error);
        if (!c.error) {
            ASSERT_TRUE(got) << c.what << ": " << error;
            EXPECT_EQ(tag.type, flv::kTagVideo);
            EXPECT_EQ(tag.timestamp, 40u);
            EXPECT_EQ(tag.offset, 13u);
            EXPECT_EQ(tag.data, (std::vector<uint8_t>{0x12, 0xAB}));
            EXPECT_FALSE(r.Next(tag, error));
            EXPECT_EQ(error, "") << c.what;
        } else {
            EXPECT_FALSE(got) << c.what;
            EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        }
    }
}

// A tag of `size` bytes of `fill`, with its PreviousTagSize.
std::vector<uint8_t> VideoTag(uint32_t ms, size_t size, uint8_t fill) {
    std::vector<uint8_t> t(11 + size + 4, fill);
    const uint8_t header[11] = {9, 0, 0, static_cast<uint8_t>(size), 0, 0, static_cast<uint8_t>(ms), 0, 0, 0, 0};
    std::copy(header, header + 11, t.begin());
    const size_t whole = 11 + size;
    t[whole] = 0;
    t[whole + 1] = 0;
    t[whole + 2] = static_cast<uint8_t>(whole >> 8);
    t[whole + 3] = static_cast<uint8_t>(whole);
    return t;
}

// After damage the reader goes on at the next whole tag and says what it left out;
// a file cut inside its last tag gives what there is of it.
TEST(FlvReader, FindsTheNextWholeTagAfterDamage) {
    const std::vector<uint8_t> head = {'F', 'L', 'V', 1, 1, 0, 0, 0, 9, 0, 0, 0, 0};
    const auto file = [&](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> b = head;
        for (const auto &p : parts) b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    const std::vector<uint8_t> a = VideoTag(0, 20, 0xA1), b = VideoTag(40, 30, 0xB2), c = VideoTag(80, 25, 0x09);
    std::vector<uint8_t> zeroSize = b;
    zeroSize.at(3) = 0;
    std::vector<uint8_t> cut = c;
    cut.resize(20);
    const struct {
        const char *what;
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> times;  // of the whole tags read, in order
        std::vector<uint64_t> skipped;
        bool partial;  // the end cuts a tag
    } cases[] = {
        {"a tag size of 0", file({a, zeroSize, c}), {0, 80}, {b.size()}, false},
        // The 9s in the middle look like tag types: no whole tag starts there.
        {"garbage between tags", file({a, std::vector<uint8_t>(37, 9), b, c}), {0, 40, 80}, {37}, false},
        {"cut inside the last tag", file({a, b, cut}), {0, 40}, {cut.size()}, true},
        {"garbage at the end", file({a, std::vector<uint8_t>(5, 0xEE)}), {0}, {5}, false},
    };
    for (const auto &c0 : cases) {
        SCOPED_TRACE(c0.what);
        TempDir dir;
        WriteBytes(dir / "a.flv", c0.bytes);
        flv::Reader r;
        std::string error;
        ASSERT_TRUE(r.Open(dir / "a.flv", error)) << error;
        std::vector<uint32_t> times;
        std::vector<uint64_t> skipped;
        bool partial = false;
        flv::Tag tag;
        for (int guard = 0; guard < 20; ++guard) {
            if (r.Next(tag, error)) {
                times.push_back(tag.timestamp);
                EXPECT_EQ(tag.data, std::vector<uint8_t>(tag.data.size(), tag.data.empty() ? 0 : tag.data[0]));
                continue;
            }
            if (error.empty()) break;
            flv::Tag rest;
            partial = r.Partial(rest);
            uint64_t n = 0;
            const bool more = r.Resync(n);
            skipped.push_back(n);
            if (!more) break;
        }
        EXPECT_EQ(times, c0.times);
        EXPECT_EQ(skipped, c0.skipped);
        EXPECT_EQ(partial, c0.partial);
    }
}

TEST(FlvReader, RefusesWhatIsNotFlv) {
    TempDir dir;
    WriteBytes(dir / "a.flv", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0, 0});
    flv::Reader r;
    std::string error;
    EXPECT_FALSE(r.Open(dir / "a.flv", error));
    EXPECT_NE(error.find("not an FLV file"), std::string::npos) << error;
    EXPECT_FALSE(r.Open(dir / "none.flv", error));
    EXPECT_NE(error.find("none.flv"), std::string::npos) << error;
}

}  // namespace
