// SPDX-License-Identifier: LGPL-2.1-or-later
#include "annexb.h"

#include <cstring>

namespace vantor {

namespace {

constexpr uint8_t kLongStartCode[4] = {0, 0, 0, 1};

// Offset of the next 00 00 01 at or after `from`, or `size`.
size_t FindStartCode(const uint8_t *p, size_t size, size_t from) {
    for (size_t i = from; i + 3 <= size; ++i) {
        if (p[i + 2] > 1) {
            i += 2;  // no start code can begin at i, i + 1 or i + 2
        } else if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            return i;
        }
    }
    return size;
}

// Calls `f(nal, length)` for every NAL unit, without its start code and
// without trailing zero bytes (which belong to the next start code or are
// padding).
template <class F>
void ForEachNal(const uint8_t *p, size_t size, F f) {
    size_t code = FindStartCode(p, size, 0);
    while (code < size) {
        const size_t begin = code + 3;
        code = FindStartCode(p, size, begin);
        size_t end = code;
        while (end > begin && p[end - 1] == 0) --end;
        if (end > begin) f(p + begin, end - begin);
    }
}

}  // namespace

size_t LongStartCodeSize(const uint8_t *in, size_t size) {
    size_t total = 0;
    ForEachNal(in, size, [&](const uint8_t *, size_t length) { total += sizeof kLongStartCode + length; });
    return total;
}

size_t WriteLongStartCodes(const uint8_t *in, size_t size, uint8_t *out) {
    size_t at = 0;
    ForEachNal(in, size, [&](const uint8_t *nal, size_t length) {
        std::memcpy(out + at, kLongStartCode, sizeof kLongStartCode);
        std::memcpy(out + at + sizeof kLongStartCode, nal, length);
        at += sizeof kLongStartCode + length;
    });
    return at;
}

}  // namespace vantor
