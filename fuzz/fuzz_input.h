// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading a fuzzer's bytes as the pieces a target needs; past the end every
// read gives 0, so that any input is a valid one.
#ifndef NORVANE_FUZZ_INPUT_H
#define NORVANE_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

class Input {
public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t Word16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
    uint32_t Word32() { return static_cast<uint32_t>(Word16()) | static_cast<uint32_t>(Word16()) << 16; }
    // The next `n` bytes, or fewer at the end.
    const uint8_t *Take(size_t n, size_t *got) {
        *got = n < size_ - pos_ ? n : size_ - pos_;
        const uint8_t *at = data_ + pos_;
        pos_ += *got;
        return at;
    }
    const uint8_t *Rest(size_t *got) { return Take(size_ - pos_, got); }
    bool empty() const { return pos_ == size_; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

[[noreturn]] inline void Failed(const char *what, int line) {
    std::fprintf(stderr, "check failed, line %d: %s\n", line, what);
    std::abort();
}

}  // namespace fuzz

// Says which check failed, so that a crash found in CI explains itself.
#define FUZZ_CHECK(condition) ((condition) ? (void)0 : fuzz::Failed(#condition, __LINE__))

#endif
