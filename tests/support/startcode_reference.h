// The start-code rule read literally, one position at a time: what the
// word-at-a-time scan must agree with.
#ifndef NORVANE_TESTS_STARTCODE_REFERENCE_H
#define NORVANE_TESTS_STARTCODE_REFERENCE_H

#include <cstdint>

namespace testsupport {

inline const uint8_t *FindStartCodeBytewise(const uint8_t *pos, const uint8_t *end) {
    for (const uint8_t *s = pos; end - s >= 4; ++s) {
        if (s[0] == 0 && s[1] == 0 && s[2] == 1) return s > pos && s[-1] == 0 ? s - 1 : s;
    }
    return end;
}

}  // namespace testsupport

#endif
