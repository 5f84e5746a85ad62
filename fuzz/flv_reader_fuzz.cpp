// SPDX-License-Identifier: LGPL-2.1-or-later
// Any bytes as an FLV file through the host's reader, stepping over damage as
// decode does: every tag it hands out lies inside the file, what it skips adds
// up to no more than the file, and it stops.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "flv/reader.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The reader opens a path: a file in memory has one.
    static const int fd = memfd_create("flv", 0);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    flv::Reader reader;
    std::string error;
    if (!reader.Open("/proc/self/fd/" + std::to_string(fd), error)) return 0;
    flv::Tag tag;
    size_t tags = 0;
    uint64_t skipped = 0;
    for (;;) {
        if (reader.Next(tag, error)) {
            FUZZ_CHECK(tag.offset + 11 + tag.data.size() <= size);
            FUZZ_CHECK(++tags <= size / 11);
            continue;
        }
        if (error.empty()) break;
        if (reader.Partial(tag)) FUZZ_CHECK(tag.offset + 11 + tag.data.size() <= size);
        uint64_t n = 0;
        const bool more = reader.Resync(n);
        skipped += n;
        FUZZ_CHECK(n > 0 && skipped <= size);
        if (!more) break;
    }
    return 0;
}
