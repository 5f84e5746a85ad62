// SPDX-License-Identifier: LGPL-2.1-or-later
// Byte strings written as hexadecimal text ("00 00 01 65"), so that tables
// of bytes read like the formats and failures print the bytes.
#ifndef NORVANE_TESTS_HEX_H
#define NORVANE_TESTS_HEX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<uint8_t> Hex(const std::string &text) {
    std::vector<uint8_t> out;
    int high = -1;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else continue;
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    return out;
}

inline std::string ToHex(const uint8_t *bytes, size_t size) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        if (i) out += ' ';
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

inline std::string ToHex(const std::vector<uint8_t> &bytes) { return ToHex(bytes.data(), bytes.size()); }

}  // namespace testsupport

#endif
