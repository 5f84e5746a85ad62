// SPDX-License-Identifier: LGPL-2.1-or-later
#include "bool_encoder.h"

#include <cmath>

namespace vp6 {

namespace {

// Costs in 1/256 bit: p = 128 gives 256, one whole bit, and p = 64 gives 512.
struct CostTable {
    uint16_t v[256];
    CostTable() : v() {
        v[0] = 255 * 8;  // prob 0 cannot occur in a model; make it expensive
        for (int p = 1; p < 256; ++p)
            v[p] = static_cast<uint16_t>(std::lround(-std::log2(p / 256.0) * 256.0));
    }
};
const CostTable kCost;

}  // namespace

// The 256 entries of a computed table, spelled out as a constant initialiser.
#define R8(t, i) t[i], t[i + 1], t[i + 2], t[i + 3], t[i + 4], t[i + 5], t[i + 6], t[i + 7]
#define R64(t, i) R8(t, i), R8(t, i + 8), R8(t, i + 16), R8(t, i + 24), R8(t, i + 32), R8(t, i + 40), \
    R8(t, i + 48), R8(t, i + 56)
#define R256(t) R64(t, 0), R64(t, 64), R64(t, 128), R64(t, 192)

const uint16_t BitCost::kTable[256] = {R256(kCost.v)};

#undef R256
#undef R64
#undef R8

void BoolEncoder::start(uint8_t *out, size_t capacity) {
    out_ = out;
    capacity_ = capacity;
    pos_ = 0;
    low_ = 0;
    range_ = 255;
    pending_ = 8;
}

void BoolEncoder::flush() {
    // A bit above the pending ones is a carry into bytes already written, so it must be added
    // before emit() moves pos_ on.
    if (low_ >> pending_) {
        carry();
        low_ &= (uint64_t{1} << pending_) - 1;
    }
    // From 58 pending bits this writes four bytes and leaves 26.
    while (pending_ >= 32) {
        pending_ -= 8;
        emit(static_cast<uint8_t>(low_ >> pending_));
        low_ &= (uint64_t{1} << pending_) - 1;
    }
}

void BoolEncoder::carry() {
    // Walks back from the last byte: 12 ff ff becomes 13 00 00.
    size_t x = pos_;
    while (x > 0) {
        --x;
        if (x >= capacity_) continue;  // dropped bytes cannot carry
        if (out_[x] == 0xff) {
            out_[x] = 0;
        } else {
            ++out_[x];
            break;
        }
    }
}

size_t BoolEncoder::finish() {
    // These zeros add nothing to low_ and shift it by at least 31, so the bits flush() leaves
    // pending, 31 at most, are all zero.
    for (int i = 0; i < 32; ++i) put(false, 128);
    flush();
    return pos_;
}

}  // namespace vp6
