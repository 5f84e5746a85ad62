// SPDX-License-Identifier: LGPL-2.1-or-later
#include "flv/reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "flv/format.h"

namespace flv {

namespace {

// Walks an FLV file through one buffer, reading forward without seeking, so that pipes work as
// files do. Open checks the header and leaves the read position at the first tag; Next then takes
// one tag per call. Fill gets bytes from the descriptor and Consume moves the position, so a call
// that fails before Consume leaves its bytes in place. After damage Partial has to come before
// Resync, which skips the bytes that Partial looks at.
uint32_t U24(const uint8_t *p) { return static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]); }
// The first byte is widened before the shift: as an int, a value from 0x80 up would not fit once
// shifted by 24.
uint32_t U32(const uint8_t *p) { return static_cast<uint32_t>(p[0]) << 24 | U24(p + 1); }

// What the file is read in at least, however little a tag needs.
constexpr size_t kReadSize = 64 << 10;

}  // namespace

Reader::~Reader() {
    if (fd_ >= 0) close(fd_);
}

// Returns what is there, which may be more than `n`; fewer than `n` means the end, an error or an
// interrupted read. It may move the buffer, so a pointer from At does not hold across a call.
size_t Reader::Fill(size_t n) {
    size_t have = buffer_.size() - start_;
    if (have >= n || fd_ < 0 || ended_) return have;
    // What was taken goes first, so that the buffer holds one tag and what follows it.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
    // A pipe or a FIFO gives what it has, and what is there is read at once.
    while (have < n) {
        const size_t want = std::max(n - have, kReadSize);
        buffer_.resize(have + want);
        const ssize_t got = read(fd_, buffer_.data() + have, want);
        buffer_.resize(have + static_cast<size_t>(std::max<ssize_t>(got, 0)));
        // The end, an error, or a signal that stops the run (the caller looks).
        if (got <= 0) {
            // After EINTR `ended_` stays false and a later call reads again; the end or another
            // error is final until the next Open.
            ended_ = got == 0 || errno != EINTR;
            break;
        }
        have += static_cast<size_t>(got);
    }
    return have;
}

void Reader::Consume(size_t n) {
    start_ += n;
    pos_ += n;
}

bool Reader::Open(const std::string &path, std::string &error) {
    if (fd_ >= 0) close(fd_);
    path_ = path;
    pos_ = 0;
    buffer_.clear();
    start_ = 0;
    ended_ = false;
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error = "cannot open '" + path + "': " + std::strerror(errno);
        return false;
    }
    if (Fill(kHeaderSize) < kHeaderSize || std::memcmp(At(0), kSignature, 3) != 0) {
        error = "'" + path + "' is not an FLV file";
        return false;
    }
    flags_ = *At(4);
    const uint32_t headerSize = U32(At(5));
    if (headerSize < kHeaderSize) {
        error = "'" + path + "': bad FLV header size";
        return false;
    }
    // Skipped by reading, not seeking: a pipe or FIFO is read as a file is.
    for (uint64_t left = headerSize; left > 0;) {
        // A header size over 9 is skipped in pieces, so a huge claimed size does not make the
        // buffer grow to match.
        const size_t have = Fill(static_cast<size_t>(std::min<uint64_t>(left, kReadSize)));
        if (have == 0) {
            error = "'" + path + "': truncated FLV header";
            return false;
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, have));
        Consume(n);
        left -= n;
    }
    if (Fill(kPreviousTagSizeBytes) < kPreviousTagSizeBytes) {
        error = "'" + path + "': truncated FLV header";
        return false;
    }
    if (U32(At(0)) != 0) {
        error = "'" + path + "': the first PreviousTagSize is not 0";
        return false;
    }
    Consume(kPreviousTagSizeBytes);
    return true;
}

bool Reader::TagAt(size_t i, bool partial) {
    if (Fill(i + kTagHeaderSize) < i + kTagHeaderSize) return false;
    const uint8_t *h = At(i);
    if (h[0] != kTagAudio && h[0] != kTagVideo && h[0] != kTagScript) return false;
    if (U24(h + 8) != 0) return false;  // StreamID, always 0
    const size_t size = U24(h + 1);
    // With `i` = 0 and 2 bytes of data, `whole` is 11 + 2 + 4 = 17, and the last four bytes must
    // hold 13.
    const size_t whole = i + kTagHeaderSize + size + kPreviousTagSizeBytes;
    if (Fill(whole) < whole) return partial;
    return !partial && U32(At(whole - kPreviousTagSizeBytes)) == kTagHeaderSize + size;
}

bool Reader::Partial(Tag &tag) {
    if (!TagAt(0, true)) return false;
    const uint8_t *h = At(0);
    const size_t have = buffer_.size() - start_ - kTagHeaderSize;
    tag.type = h[0];
    tag.timestamp = U24(h + 4) | static_cast<uint32_t>(h[7]) << 24;
    tag.streamId = 0;
    tag.offset = pos_;
    // The cut may fall inside the PreviousTagSize, with the data complete, so the tag's own size
    // bounds the copy too.
    tag.data.assign(h + kTagHeaderSize, h + kTagHeaderSize + std::min<size_t>(have, U24(h + 1)));
    return true;
}

bool Reader::Next(Tag &tag, std::string &error) {
    error.clear();
    if (fd_ < 0) {
        error = "no FLV file is open";
        return false;
    }
    const size_t have = Fill(kTagHeaderSize);
    if (have == 0) return false;
    const auto damaged = [&](const char *what) {
        error = "'" + path_ + "' at byte " + std::to_string(pos_) + ": " + what;
        return false;
    };
    if (have < kTagHeaderSize) return damaged("truncated tag header");
    const uint8_t *h = At(0);
    const size_t size = U24(h + 1);
    const size_t whole = kTagHeaderSize + size + kPreviousTagSizeBytes;
    if (Fill(whole) < whole) return damaged("truncated tag");
    h = At(0);
    if (U32(h + kTagHeaderSize + size) != kTagHeaderSize + size) return damaged("PreviousTagSize does not match the tag");
    // The low five bits give the type, and Next passes on one it does not know; TagAt, which has
    // to find where a tag starts, is stricter.
    tag.type = h[0] & 0x1F;
    tag.timestamp = U24(h + 4) | static_cast<uint32_t>(h[7]) << 24;
    tag.streamId = U24(h + 8);
    tag.offset = pos_;
    tag.data.assign(h + kTagHeaderSize, h + kTagHeaderSize + size);
    Consume(whole);
    return true;
}

bool Reader::Resync(uint64_t &skipped) {
    skipped = 0;
    // Starting at 1 moves past the damaged tag's first byte. `i` counts from the read position, so
    // it stays valid when Fill moves the buffer.
    for (size_t i = 1;; ++i) {
        if (Fill(i + 1) < i + 1) {
            // The end: what is left holds no whole tag.
            skipped = buffer_.size() - start_;
            Consume(skipped);
            return false;
        }
        if (TagAt(i)) {
            skipped = i;
            Consume(i);
            return true;
        }
    }
}

}  // namespace flv
