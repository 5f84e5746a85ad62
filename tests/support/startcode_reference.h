// SPDX-License-Identifier: LGPL-2.1-or-later
// The start-code rule read literally, one position at a time: what the
// word-at-a-time scan and the conversion built on it must agree with.
#ifndef NORVANE_TESTS_STARTCODE_REFERENCE_H
#define NORVANE_TESTS_STARTCODE_REFERENCE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

inline const uint8_t *FindStartCodeBytewise(const uint8_t *pos, const uint8_t *end) {
    for (const uint8_t *s = pos; end - s >= 4; ++s) {
        if (s[0] == 0 && s[1] == 0 && s[2] == 1) return s > pos && s[-1] == 0 ? s - 1 : s;
    }
    return end;
}

// The conversion to length-prefixed units, step by step over the reading
// above.
inline std::vector<uint8_t> ConvertLiterally(const uint8_t *input, size_t size) {
    std::vector<uint8_t> out;
    const uint8_t *end = input + size;
    const uint8_t *s = FindStartCodeBytewise(input, end);
    while (s < end) {
        while (*s == 0) ++s;
        ++s;
        const uint8_t *e = FindStartCodeBytewise(s, end);
        const auto n = static_cast<uint32_t>(e - s);
        out.insert(out.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                               static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
        out.insert(out.end(), s, e);
        s = e;
    }
    return out;
}

}  // namespace testsupport

#endif
