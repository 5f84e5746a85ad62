// SPDX-License-Identifier: LGPL-2.1-or-later
// Action Message Format 0 values: what FLV script tags (onMetaData) carry.
#ifndef NORVANE_FLV_FLV_AMF0_H
#define NORVANE_FLV_FLV_AMF0_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace amf0 {

// Type markers as AMF0 defines them; only the ones FLV metadata uses.
enum class Type : uint8_t {
    kNumber = 0x00,
    kBoolean = 0x01,
    kString = 0x02,
    kObject = 0x03,
    kNull = 0x05,
    kUndefined = 0x06,
    kEcmaArray = 0x08,
    kObjectEnd = 0x09,
    kStrictArray = 0x0A,
    kDate = 0x0B,
    kLongString = 0x0C,
};

struct Value {
    Type type = Type::kNull;
    double number = 0;  // kNumber, kDate (milliseconds)
    bool boolean = false;
    std::string string;                                  // kString, kLongString
    std::vector<std::pair<std::string, Value>> members;  // kObject, kEcmaArray
    std::vector<Value> elements;                         // kStrictArray

    static Value Number(double v);
    static Value Boolean(bool v);
    static Value String(std::string v);
    static Value Object();
    static Value EcmaArray();
    static Value StrictArray(std::vector<Value> v);

    // Appends a member (kObject, kEcmaArray); returns it for filling.
    Value &Add(std::string name, Value v);
    // First member of that name, or null.
    const Value *Find(const std::string &name) const;
};

// Appends the encoding of `v` to `out`. Strings longer than 65535 bytes become long strings.
void Write(const Value &v, std::vector<uint8_t> &out);
// Appends a bare UTF-8 string as an object key (16-bit length, no marker).
void WriteKey(const std::string &key, std::vector<uint8_t> &out);

// Reads one value at `pos`, advancing it. Fails on truncated or unknown data and beyond
// a nesting depth that no metadata needs.
bool Read(const uint8_t *data, size_t size, size_t &pos, Value &out);

}  // namespace amf0

#endif
