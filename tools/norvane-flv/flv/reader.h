// SPDX-License-Identifier: LGPL-2.1-or-later
// Reads an FLV file tag by tag, checking its structure as it goes, and finds the
// next whole tag after damage.
#ifndef NORVANE_FLV_FLV_READER_H
#define NORVANE_FLV_FLV_READER_H

#include <cstdint>
#include <string>
#include <vector>

namespace flv {

struct Tag {
    uint8_t type = 0;
    uint32_t timestamp = 0;  // milliseconds, extension byte included
    uint32_t streamId = 0;
    uint64_t offset = 0;        // of the tag header in the file
    std::vector<uint8_t> data;  // the tag body, its first byte included
};

class Reader {
public:
    Reader() = default;
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    ~Reader();

    bool Open(const std::string &path, std::string &error);
    uint8_t Flags() const { return flags_; }
    // The next tag. False at the end of the file (error empty) or on damage (error
    // says what); after damage, Next reads the same bytes again until Resync.
    bool Next(Tag &tag, std::string &error);
    // After damage: skips to the next place where a whole tag lies (its type one of
    // FLV's, its PreviousTagSize its own) and says how many bytes were left out.
    // False when none is left before the end of the file.
    bool Resync(uint64_t &skipped);
    // After Next found the file ending inside a tag: what of the tag there is, when its
    // header is one of FLV's (a file cut short, not a size that is damaged).
    bool Partial(Tag &tag);

private:
    // At least `n` bytes from the read position in the buffer, if the file holds them.
    size_t Fill(size_t n);
    const uint8_t *At(size_t i) const { return buffer_.data() + start_ + i; }
    void Consume(size_t n);
    // Whether a whole tag, or with `partial` one that the end of the file cuts, starts
    // `i` bytes past the read position.
    bool TagAt(size_t i, bool partial = false);

    int fd_ = -1;
    bool ended_ = false;  // the file gave all it has
    std::string path_;
    uint8_t flags_ = 0;
    std::vector<uint8_t> buffer_;  // read from the file, from `start_` on not yet taken
    size_t start_ = 0;
    uint64_t pos_ = 0;  // of the read position in the file
};

}  // namespace flv

#endif
