// SPDX-License-Identifier: LGPL-2.1-or-later
// The bool encoder against a plain range decoder written from the format's
// definition, one bit at a time: long carry chains, skewed and even models,
// and a buffer too small for the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "common/bool_encoder.h"

namespace {

// Reads as VP6's decoder does: a 16-bit window whose top byte lines up with
// the range; bits past the end read as zero.
class BitByBitDecoder {
public:
    explicit BitByBitDecoder(const std::vector<uint8_t> &in) : in_(in) {
        for (int i = 0; i < 16; ++i) value_ = value_ << 1 | next();
    }
    bool get(uint8_t prob) {
        const uint32_t split = 1 + (((range_ - 1) * prob) >> 8);
        const bool bit = value_ >= split << 8;
        if (bit) {
            value_ -= split << 8;
            range_ -= split;
        } else {
            range_ = split;
        }
        while (range_ < 128) {
            range_ <<= 1;
            value_ = value_ << 1 | next();
        }
        return bit;
    }

private:
    uint32_t next() {
        const size_t byte = bit_ >> 3;
        const uint32_t b = byte < in_.size() ? (in_[byte] >> (7 - (bit_ & 7))) & 1 : 0;
        ++bit_;
        return b;
    }
    const std::vector<uint8_t> &in_;
    size_t bit_ = 0;
    uint32_t value_ = 0, range_ = 255;
};

struct Symbol {
    bool bit;
    uint8_t prob;
};

uint32_t split_of(uint32_t range, uint8_t prob) { return 1 + (((range - 1) * prob) >> 8); }

// Symbols that keep a point of the interval inside it for a few hundred bits,
// then step just above it: the bytes below the point read 0xff until the last
// step carries through all of them. Random bits almost never carry that far.
std::vector<Symbol> carrying(uint32_t seed, size_t n) {
    std::mt19937 rng(seed);
    std::vector<Symbol> s(n);
    uint32_t range = 255, point = 128;  // point: offset from the interval's low end
    for (size_t i = 0; i < n; ++i) {
        Symbol &x = s[i];
        uint32_t split;
        if (i % 300 == 299) {
            x.prob = 255;
            split = split_of(range, x.prob);
            x.bit = true;
        } else {
            x.prob = static_cast<uint8_t>(1 + rng() % 255);
            while (split_of(range, x.prob) == point) x.prob = static_cast<uint8_t>(x.prob % 255 + 1);
            split = split_of(range, x.prob);
            x.bit = split < point;
        }
        if (x.bit)
            range -= split, point -= std::min(point, split);
        else
            range = split;
        while (range < 128) range <<= 1, point <<= 1;
        if (point == 0) point = range / 2;  // stepped over it: a new point
    }
    return s;
}

std::vector<Symbol> symbols(uint32_t seed, int kind, size_t n) {
    if (kind == 4) return carrying(seed, n);
    std::mt19937 rng(seed);
    std::vector<Symbol> s(n);
    for (Symbol &x : s) {
        switch (kind) {
        case 0:  // anything
            x.prob = static_cast<uint8_t>(1 + rng() % 255);
            x.bit = rng() & 1;
            break;
        case 1:  // likely ones: low keeps growing, long runs of 0xff and carries through them
            x.prob = static_cast<uint8_t>(1 + rng() % 8);
            x.bit = rng() % 64 != 0;
            break;
        case 2:  // the model agrees with the bits
            x.prob = static_cast<uint8_t>(1 + rng() % 255);
            x.bit = rng() % 256 >= x.prob;
            break;
        default:  // even bits, as headers send them
            x.prob = 128;
            x.bit = rng() & 1;
            break;
        }
    }
    return s;
}

TEST(Vp6BoolEncoder, EveryBitDecodesBack) {
    for (int kind = 0; kind < 5; ++kind)
        for (uint32_t seed = 1; seed <= 4; ++seed)
            for (size_t n : {size_t{0}, size_t{1}, size_t{9}, size_t{100}, size_t{20000}}) {
                SCOPED_TRACE(testing::Message() << "kind " << kind << " seed " << seed << " n " << n);
                const std::vector<Symbol> s = symbols(seed * 7 + kind, kind, n);
                std::vector<uint8_t> buf(n + 64);
                vp6::BoolEncoder e;
                e.start(buf.data(), buf.size());
                for (const Symbol &x : s) e.put(x.bit, x.prob);
                const size_t bytes = e.finish();
                ASSERT_FALSE(e.overflowed());
                ASSERT_EQ(bytes, e.bytes());
                buf.resize(bytes);
                BitByBitDecoder d(buf);
                size_t wrong = 0;
                for (const Symbol &x : s) wrong += d.get(x.prob) != x.bit;
                EXPECT_EQ(wrong, 0u);
            }
}

TEST(Vp6BoolEncoder, ATooSmallBufferIsReportedWithTheFullLength) {
    const std::vector<Symbol> s = symbols(3, 4, 50000);
    auto encode = [&](std::vector<uint8_t> &buf) {
        vp6::BoolEncoder e;
        e.start(buf.data(), buf.size());
        for (const Symbol &x : s) e.put(x.bit, x.prob);
        const size_t n = e.finish();
        EXPECT_EQ(e.overflowed(), n > buf.size());
        return n;
    };
    std::vector<uint8_t> big(1 << 16);
    const size_t full = encode(big);
    ASSERT_GT(full, 100u);
    std::vector<uint8_t> small(full / 2 + 3);
    EXPECT_EQ(encode(small), full);
    std::vector<uint8_t> exact(full);
    EXPECT_EQ(encode(exact), full);
    EXPECT_TRUE(std::equal(exact.begin(), exact.end(), big.begin()));
}

}  // namespace
