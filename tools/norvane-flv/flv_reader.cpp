// SPDX-License-Identifier: LGPL-2.1-or-later
#include "flv_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "flv_format.h"

namespace flv {

namespace {

// Walks an FLV file from front to back with plain reads, so it needs no seeking. Open comes first:
// it checks the signature and header size, skips any extra header bytes, and expects a first
// PreviousTagSize of 0. Next then takes one tag per call and compares the size stored behind the
// tag with what it read. pos_ counts the bytes consumed, which lets an error name the byte where a
// damaged tag begins.
uint32_t U24(const uint8_t *p) { return static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]); }
uint32_t U32(const uint8_t *p) { return static_cast<uint32_t>(p[0]) << 24 | U24(p + 1); }

}  // namespace

Reader::~Reader() {
    if (file_) std::fclose(file_);
}

// A short read counts as failure and leaves pos_ unchanged.
bool Reader::Read(void *dst, size_t n) {
    if (std::fread(dst, 1, n, file_) != n) return false;
    pos_ += n;
    return true;
}

bool Reader::Open(const std::string &path, std::string &error) {
    if (file_) std::fclose(file_);
    path_ = path;
    pos_ = 0;
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) {
        error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    uint8_t head[kHeaderSize];
    if (!Read(head, sizeof head) || std::memcmp(head, kSignature, 3) != 0) {
        error = "'" + path + "' is not an FLV file";
        return false;
    }
    const uint32_t headerSize = U32(head + 5);
    if (headerSize < kHeaderSize) {
        error = "'" + path + "': bad FLV header size";
        return false;
    }
    // Skipped by reading, not seeking: a pipe or FIFO is read as a file is.
    uint8_t skipped[256];
    for (uint64_t left = headerSize - kHeaderSize; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizeof skipped));
        if (!Read(skipped, n)) {
            error = "'" + path + "': truncated FLV header";
            return false;
        }
        left -= n;
    }
    uint8_t prev[4];
    if (!Read(prev, 4)) {
        error = "'" + path + "': truncated FLV header";
        return false;
    }
    flags_ = head[4];
    if (U32(prev) != 0) {
        error = "'" + path + "': the first PreviousTagSize is not 0";
        return false;
    }
    return true;
}

bool Reader::Next(Tag &tag, std::string &error) {
    error.clear();
    if (!file_) {
        error = "no FLV file is open";
        return false;
    }
    uint8_t h[kTagHeaderSize];
    const size_t got = std::fread(h, 1, sizeof h, file_);
    // No bytes at the end of the file is the regular end, with the error left empty; 1 to 10 bytes
    // are a cut-off header.
    if (got == 0 && std::feof(file_)) return false;
    const uint64_t offset = pos_;
    pos_ += got;
    const auto damaged = [&](const char *what) {
        error = "'" + path_ + "' at byte " + std::to_string(offset) + ": " + what;
        return false;
    };
    if (got != sizeof h) return damaged("truncated tag header");
    tag.type = h[0] & 0x1F;
    // The extension byte holds the top 8 bits: 23 45 67 followed by 01 gives 0x01234567.
    tag.timestamp = U24(h + 4) | static_cast<uint32_t>(h[7]) << 24;
    tag.streamId = U24(h + 8);
    tag.offset = offset;
    tag.data.resize(U24(h + 1));
    uint8_t prev[4];
    if (!Read(tag.data.data(), tag.data.size()) || !Read(prev, 4)) return damaged("truncated tag");
    // A body of 100 bytes must be followed by 111, since the stored size includes the 11-byte tag
    // header.
    if (U32(prev) != kTagHeaderSize + tag.data.size()) return damaged("PreviousTagSize does not match the tag");
    return true;
}

}  // namespace flv
