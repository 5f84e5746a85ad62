// SPDX-License-Identifier: LGPL-2.1-or-later
// AMF0 against hand-typed bytes, and its own output read back.
#include "flv/amf0.h"

#include <gtest/gtest.h>

namespace {

using amf0::Type;
using amf0::Value;

// "onMetaData", then an ECMA array {duration: 5.0, stereo: true, encoder: "x",
// keyframes: {times: [0, 2.5]}}, as AMF0 lays them out.
const std::vector<uint8_t> kScript = {
    0x02, 0x00, 0x0A, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a',
    0x08, 0x00, 0x00, 0x00, 0x04,
    0x00, 0x08, 'd', 'u', 'r', 'a', 't', 'i', 'o', 'n', 0x00, 0x40, 0x14, 0, 0, 0, 0, 0, 0,
    0x00, 0x06, 's', 't', 'e', 'r', 'e', 'o', 0x01, 0x01,
    0x00, 0x07, 'e', 'n', 'c', 'o', 'd', 'e', 'r', 0x02, 0x00, 0x01, 'x',
    0x00, 0x09, 'k', 'e', 'y', 'f', 'r', 'a', 'm', 'e', 's', 0x03,
    0x00, 0x05, 't', 'i', 'm', 'e', 's', 0x0A, 0x00, 0x00, 0x00, 0x02,
    0x00, 0, 0, 0, 0, 0, 0, 0, 0,
    0x00, 0x40, 0x04, 0, 0, 0, 0, 0, 0,
    0x00, 0x00, 0x09,
    0x00, 0x00, 0x09,
};

TEST(Amf0, ReadsMetadataAsLaidOut) {
    size_t pos = 0;
    Value name, meta;
    ASSERT_TRUE(amf0::Read(kScript.data(), kScript.size(), pos, name));
    EXPECT_EQ(name.type, Type::kString);
    EXPECT_EQ(name.string, "onMetaData");
    // Goes on from where the first read left pos, at byte 13, just after the name.
    ASSERT_TRUE(amf0::Read(kScript.data(), kScript.size(), pos, meta));
    EXPECT_EQ(pos, kScript.size());
    ASSERT_EQ(meta.type, Type::kEcmaArray);
    // The asserts stop the test here if the layout is wrong, before the lookups below dereference
    // what Find returns.
    ASSERT_EQ(meta.members.size(), 4u);
    EXPECT_EQ(meta.Find("duration")->number, 5.0);
    EXPECT_TRUE(meta.Find("stereo")->boolean);
    EXPECT_EQ(meta.Find("encoder")->string, "x");
    const Value *times = meta.Find("keyframes")->Find("times");
    ASSERT_NE(times, nullptr);
    ASSERT_EQ(times->elements.size(), 2u);
    EXPECT_EQ(times->elements[1].number, 2.5);
    EXPECT_EQ(meta.Find("missing"), nullptr);
}

TEST(Amf0, WritesTheSameBytes) {
    Value meta = Value::EcmaArray();
    meta.Add("duration", Value::Number(5.0));
    meta.Add("stereo", Value::Boolean(true));
    meta.Add("encoder", Value::String("x"));
    // Add returns the stored member, so the chained call puts "times" inside "keyframes" and not
    // beside it.
    meta.Add("keyframes", Value::Object())
        .Add("times", Value::StrictArray({Value::Number(0), Value::Number(2.5)}));
    std::vector<uint8_t> out;
    amf0::Write(Value::String("onMetaData"), out);
    amf0::Write(meta, out);
    // Matching byte for byte relies on members being written in the order they were added.
    EXPECT_EQ(out, kScript);
}

TEST(Amf0, EveryTruncationFails) {
    // Runs from no bytes at all after the name to all but the last one. Even losing just the final
    // 09 must fail, because a member list ends only at its end marker.
    for (size_t cut = 13; cut < kScript.size(); ++cut) {
        size_t pos = 13;  // past the name
        Value v;
        EXPECT_FALSE(amf0::Read(kScript.data(), cut, pos, v)) << "cut at " << cut;
    }
}

// Arrays of one array each, deeper than any metadata nests.
std::vector<uint8_t> DeepNesting() {
    std::vector<uint8_t> bytes;
    // Each five bytes are a strict array marker and a count of 1, so the next group is its only
    // element; the last byte is a null. The data is well formed, so only the depth limit can
    // refuse it.
    for (int i = 0; i < 40; ++i) bytes.insert(bytes.end(), {0x0A, 0, 0, 0, 1});
    bytes.push_back(0x05);
    return bytes;
}

TEST(Amf0, RefusesWhatMetadataNeverHolds) {
    const struct {
        const char *what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"unknown marker", {0x11}},
        {"object end where a value belongs", {0x09}},
        {"strict array claiming more than the data holds", {0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0x05}},
        {"nesting deeper than metadata goes", DeepNesting()},
    };
    for (const auto &c : cases) {
        // Each case starts at its own first byte, so one failure cannot shift the next.
        size_t pos = 0;
        Value v;
        EXPECT_FALSE(amf0::Read(c.bytes.data(), c.bytes.size(), pos, v)) << c.what;
    }
}

TEST(Amf0, LongStringsAndDatesRoundTrip) {
    Value obj = Value::Object();
    // 70000 bytes exceed the 16-bit length, so Write switches to the long form, and the type read
    // back differs from the one put in.
    obj.Add("long", Value::String(std::string(70000, 'a')));
    Value date;
    // Value has no maker function for dates, so the type and number are set by hand.
    date.type = Type::kDate;
    date.number = 1.5e12;
    obj.Add("when", date);
    obj.Add("", Value::Number(1));  // an empty key that is not the end marker
    std::vector<uint8_t> out;
    amf0::Write(obj, out);
    size_t pos = 0;
    Value back;
    ASSERT_TRUE(amf0::Read(out.data(), out.size(), pos, back));
    EXPECT_EQ(back.Find("long")->type, Type::kLongString);
    EXPECT_EQ(back.Find("long")->string.size(), 70000u);
    // Exact equality holds because the double's bits are copied both ways, with no conversion.
    EXPECT_EQ(back.Find("when")->number, 1.5e12);
    // Shows that the reader took the empty key for a member, since the byte after it is a number
    // marker and not 09.
    ASSERT_NE(back.Find(""), nullptr);
    EXPECT_EQ(back.Find("")->number, 1);
}

}  // namespace
