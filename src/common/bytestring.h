// SPDX-License-Identifier: LGPL-2.1-or-later
// A growable, owned sequence of bytes. Running out of memory makes the
// string fail: it keeps what it held, ignores further appends and reports
// !ok() until Clear, so a caller checks once after building it.
#ifndef NORVANE_SRC_COMMON_BYTESTRING_H
#define NORVANE_SRC_COMMON_BYTESTRING_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace norvane {

class ByteString {
public:
    ByteString() = default;
    ByteString(const ByteString &) = delete;
    ByteString &operator=(const ByteString &) = delete;
    ~ByteString() { std::free(data_); }

    const uint8_t *data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool ok() const { return ok_; }

    // Empties the string and forgets a failure; the storage stays for reuse.
    void Clear() {
        size_ = 0;
        ok_ = true;
    }

    // Makes room for `extra` more bytes at once, so that a run of appends
    // does not reallocate on the way.
    bool Reserve(size_t extra) {
        if (!ok_) return false;
        if (extra <= capacity_ - size_) return true;
        if (extra > SIZE_MAX / 2 - size_) return Fail();
        size_t wanted = size_ + extra;
        if (wanted < capacity_ + capacity_ / 2) wanted = capacity_ + capacity_ / 2;
        auto *grown = static_cast<uint8_t *>(std::realloc(data_, wanted));
        if (!grown) return Fail();
        data_ = grown;
        capacity_ = wanted;
        return true;
    }

    void AppendByte(uint8_t value) {
        if (Reserve(1)) data_[size_++] = value;
    }

    void Append16(uint32_t value) {
        if (!Reserve(2)) return;
        data_[size_++] = static_cast<uint8_t>(value >> 8);
        data_[size_++] = static_cast<uint8_t>(value);
    }

    void Append32(uint32_t value) {
        if (!Reserve(4)) return;
        data_[size_++] = static_cast<uint8_t>(value >> 24);
        data_[size_++] = static_cast<uint8_t>(value >> 16);
        data_[size_++] = static_cast<uint8_t>(value >> 8);
        data_[size_++] = static_cast<uint8_t>(value);
    }

    void Append(const void *bytes, size_t count) {
        if (count == 0 || !Reserve(count)) return;
        std::memcpy(data_ + size_, bytes, count);
        size_ += count;
    }

    // Room for `count` more bytes, to be written through the pointer and
    // then added with Grow; null when the string cannot grow.
    uint8_t *Room(size_t count) { return Reserve(count) ? data_ + size_ : nullptr; }
    // Adds `count` bytes written into the room.
    void Grow(size_t count) { size_ += count; }

    // Most significant byte first; `pos` + 4 must not pass the end.
    uint32_t Read32(size_t pos) const { return ReadBigEndian32(data_ + pos); }

    static void WriteBigEndian32(uint8_t *p, uint32_t value) {
        p[0] = static_cast<uint8_t>(value >> 24);
        p[1] = static_cast<uint8_t>(value >> 16);
        p[2] = static_cast<uint8_t>(value >> 8);
        p[3] = static_cast<uint8_t>(value);
    }

    static uint32_t ReadBigEndian32(const uint8_t *p) {
        return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
               static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
    }

private:
    bool Fail() {
        ok_ = false;
        return false;
    }

    uint8_t *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool ok_ = true;
};

}  // namespace norvane

#endif
