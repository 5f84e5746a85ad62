// SPDX-License-Identifier: LGPL-2.1-or-later
// Binary arithmetic ("bool") encoder whose output the VP6 range decoder reads:
// a split of 1 + ((range - 1) * prob >> 8), where prob is the chance of a 0
// in 1/256, ones taking the upper part of the interval.
#ifndef NORVANE_VP6_COMMON_BOOL_ENCODER_H
#define NORVANE_VP6_COMMON_BOOL_ENCODER_H

#include <cstddef>
#include <cstdint>

namespace vp6 {

class BoolEncoder {
public:
    // Writes into [out, out + capacity); bytes beyond capacity are counted but dropped.
    void start(uint8_t *out, size_t capacity);

    void put(bool bit, uint8_t prob) {
        const uint32_t split = 1 + (((range_ - 1) * prob) >> 8);
        low_ += bit ? split : 0;
        range_ = bit ? range_ - split : split;
        // The shifts that bring range_ (1..255 here) back to 128 or more: a
        // count of leading zeros is shorter on this serial path than a table.
        const int shift = __builtin_clz(range_) - 24;
        range_ <<= shift;
        low_ <<= shift;
        pending_ += shift;
        // Bytes go out a few at a time, so the hot path stores nothing.
        if (pending_ >= kFlushAt) flush();
    }

    void put_bits(uint32_t value, int bits) {
        while (bits-- > 0) put((value >> bits) & 1, 128);
    }
    // A 7-bit model value as the decoder reads it (v << 1, 0 read as 1).
    void put_model(uint8_t prob) { put_bits(prob >> 1, 7); }

    // Pushes out every pending bit; returns the number of bytes written.
    size_t finish();
    bool overflowed() const { return pos_ > capacity_; }
    size_t bytes() const { return pos_; }


private:
    // low_ holds the pending_ bits not yet written, plus a carry above them
    // into the written bytes; flush() leaves 24..31 pending. 56 + 7 shifts
    // and the carry still fit in 64 bits.
    static constexpr int kFlushAt = 56;
    void flush();
    void carry();
    void emit(uint8_t byte) {
        if (pos_ < capacity_) out_[pos_] = byte;
        ++pos_;
    }

    uint8_t *out_ = nullptr;
    size_t capacity_ = 0;
    size_t pos_ = 0;
    uint64_t low_ = 0;
    uint32_t range_ = 255;
    int pending_ = 8;
};

// Cost in 1/256 bit of coding `bit` with `prob` (the chance of a 0).
struct BitCost {
    static const uint16_t kTable[256];  // -log2(p/256) * 256 for p = 1..255
    static int of(bool bit, uint8_t prob) { return kTable[bit ? 256 - prob : prob]; }
};

}  // namespace vp6

#endif
