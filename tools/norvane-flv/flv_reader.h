// SPDX-License-Identifier: LGPL-2.1-or-later
// Reads an FLV file tag by tag, checking its structure as it goes.
#ifndef NORVANE_FLV_FLV_READER_H
#define NORVANE_FLV_FLV_READER_H

#include <cstdint>
#include <cstdio>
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
    // The next tag. False at the end of the file (error empty) or on damage (error says what).
    bool Next(Tag &tag, std::string &error);

private:
    bool Read(void *dst, size_t n);

    std::FILE *file_ = nullptr;
    std::string path_;
    uint8_t flags_ = 0;
    uint64_t pos_ = 0;
};

}  // namespace flv

#endif
