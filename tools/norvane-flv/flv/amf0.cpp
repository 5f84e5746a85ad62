// SPDX-License-Identifier: LGPL-2.1-or-later
#include "flv/amf0.h"

#include <cstring>

namespace amf0 {

namespace {

// Turns Value trees into big-endian AMF0 bytes and back. Write and PutMembers call each other to
// walk nested values, and Reader's Value and Members do the same on the way in, moving a position
// shared with the caller. Objects and ECMA arrays use one member layout, with the array adding a
// count in front. A failed read passes false straight up, which can leave the position and the
// output value part-way.
constexpr int kMaxDepth = 16;

void PutU16(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void PutU32(std::vector<uint8_t> &out, uint32_t v) {
    PutU16(out, v >> 16);
    PutU16(out, v & 0xFFFF);
}

void PutDouble(std::vector<uint8_t> &out, double d) {
    uint64_t bits;
    // Copying the bits avoids reading a double through a pointer of another type. The top byte
    // goes out first: 5.0 becomes 40 14 and six zero bytes.
    std::memcpy(&bits, &d, sizeof bits);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(bits >> shift));
}

void PutMembers(const std::vector<std::pair<std::string, Value>> &members, std::vector<uint8_t> &out) {
    for (const auto &m : members) {
        WriteKey(m.first, out);
        Write(m.second, out);
    }
    // An empty key followed by the end marker, 00 00 09, closes the member list.
    PutU16(out, 0);
    out.push_back(static_cast<uint8_t>(Type::kObjectEnd));
}

class Reader {
public:
    Reader(const uint8_t *data, size_t size, size_t &pos) : data_(data), size_(size), pos_(pos) {}

    bool Value(amf0::Value &out, int depth) {
        uint8_t marker;
        // The outermost value has depth 0, so 16 levels below it are accepted and the next is
        // refused. This bounds the recursion whatever the input holds.
        if (depth > kMaxDepth || !U8(marker)) return false;
        out = amf0::Value{};
        // Any byte may be cast, as the enum's underlying type is uint8_t; a marker with no case
        // falls out of the switch to the false below.
        out.type = static_cast<Type>(marker);
        switch (out.type) {
        case Type::kNumber:
            return Double(out.number);
        case Type::kBoolean: {
            uint8_t b;
            if (!U8(b)) return false;
            out.boolean = b != 0;
            return true;
        }
        case Type::kString: {
            uint32_t n;
            return U16(n) && Bytes(n, out.string);
        }
        case Type::kLongString: {
            uint32_t n;
            return U32(n) && Bytes(n, out.string);
        }
        case Type::kNull:
        case Type::kUndefined:
            return true;
        case Type::kEcmaArray: {
            uint32_t count;  // a hint only; the end marker closes the array
            return U32(count) && Members(out.members, depth);
        }
        case Type::kObject:
            return Members(out.members, depth);
        case Type::kStrictArray: {
            uint32_t count;
            // Checked before the resize, so a count of 0xFFFFFFFF with one byte left fails without
            // allocating that many elements.
            if (!U32(count) || count > size_ - pos_) return false;  // every element takes a byte at least
            out.elements.resize(count);
            for (auto &e : out.elements) {
                if (!Value(e, depth + 1)) return false;
            }
            return true;
        }
        case Type::kDate: {
            uint32_t zone;
            // The zone is read only to step over its two bytes; the value is not kept, and Write
            // puts 0 there.
            return Double(out.number) && U16(zone);
        }
        // The end marker has a meaning only after an empty key, where Members consumes it; in a
        // value's place it is an error.
        case Type::kObjectEnd:
            break;
        }
        return false;
    }

private:
    bool Members(std::vector<std::pair<std::string, amf0::Value>> &members, int depth) {
        for (;;) {
            uint32_t n;
            std::string key;
            if (!U16(n) || !Bytes(n, key)) return false;
            // An empty key alone does not end the list: followed by any other marker, it is a real
            // member whose name is empty.
            if (n == 0 && pos_ < size_ && data_[pos_] == static_cast<uint8_t>(Type::kObjectEnd)) {
                ++pos_;
                return true;
            }
            // The member is added first and its value read in place. Nested reads fill that
            // value's own vectors, so the reference stays valid during the call.
            members.emplace_back(std::move(key), amf0::Value{});
            if (!Value(members.back().second, depth + 1)) return false;
        }
    }
    bool U8(uint8_t &v) {
        if (size_ - pos_ < 1) return false;
        v = data_[pos_++];
        return true;
    }
    bool U16(uint32_t &v) {
        if (size_ - pos_ < 2) return false;
        v = static_cast<uint32_t>(data_[pos_] << 8 | data_[pos_ + 1]);
        pos_ += 2;
        return true;
    }
    bool U32(uint32_t &v) {
        uint32_t hi, lo;
        if (!U16(hi) || !U16(lo)) return false;
        v = hi << 16 | lo;
        return true;
    }
    bool Double(double &d) {
        if (size_ - pos_ < 8) return false;
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = bits << 8 | data_[pos_ + i];
        pos_ += 8;
        std::memcpy(&d, &bits, sizeof d);
        return true;
    }
    bool Bytes(uint32_t n, std::string &s) {
        // Comparing with the bytes left, instead of adding n to pos_, cannot overflow for a large
        // n.
        if (size_ - pos_ < n) return false;
        s.assign(reinterpret_cast<const char *>(data_ + pos_), n);
        pos_ += n;
        return true;
    }

    const uint8_t *data_;
    size_t size_;
    size_t &pos_;
};

}  // namespace

Value Value::Number(double v) {
    Value r;
    r.type = Type::kNumber;
    r.number = v;
    return r;
}

Value Value::Boolean(bool v) {
    Value r;
    r.type = Type::kBoolean;
    r.boolean = v;
    return r;
}

Value Value::String(std::string v) {
    Value r;
    r.type = Type::kString;
    r.string = std::move(v);
    return r;
}

Value Value::Object() {
    Value r;
    r.type = Type::kObject;
    return r;
}

Value Value::EcmaArray() {
    Value r;
    r.type = Type::kEcmaArray;
    return r;
}

Value Value::StrictArray(std::vector<Value> v) {
    Value r;
    r.type = Type::kStrictArray;
    r.elements = std::move(v);
    return r;
}

// The reference lasts only until the next Add on the same value, which may move the members to new
// storage.
Value &Value::Add(std::string name, Value v) {
    members.emplace_back(std::move(name), std::move(v));
    return members.back().second;
}

const Value *Value::Find(const std::string &name) const {
    for (const auto &m : members) {
        if (m.first == name) return &m.second;
    }
    return nullptr;
}

void WriteKey(const std::string &key, std::vector<uint8_t> &out) {
    // A key has only a 16-bit length and no long form, so anything past 65535 bytes is cut off.
    // The length written and the bytes copied both use n and must stay in step.
    const size_t n = key.size() > 0xFFFF ? 0xFFFF : key.size();
    PutU16(out, static_cast<uint32_t>(n));
    out.insert(out.end(), key.begin(), key.begin() + static_cast<std::ptrdiff_t>(n));
}

void Write(const Value &v, std::vector<uint8_t> &out) {
    Type type = v.type;
    // Only the output changes type, not v: 65535 bytes still fit the short form, 65536 do not.
    // Such a string reads back as kLongString.
    if (type == Type::kString && v.string.size() > 0xFFFF) type = Type::kLongString;
    out.push_back(static_cast<uint8_t>(type));
    switch (type) {
    case Type::kNumber:
        PutDouble(out, v.number);
        break;
    case Type::kBoolean:
        out.push_back(v.boolean ? 1 : 0);
        break;
    case Type::kString:
        PutU16(out, static_cast<uint32_t>(v.string.size()));
        out.insert(out.end(), v.string.begin(), v.string.end());
        break;
    case Type::kLongString:
        PutU32(out, static_cast<uint32_t>(v.string.size()));
        out.insert(out.end(), v.string.begin(), v.string.end());
        break;
    case Type::kObject:
        PutMembers(v.members, out);
        break;
    case Type::kEcmaArray:
        PutU32(out, static_cast<uint32_t>(v.members.size()));
        PutMembers(v.members, out);
        break;
    case Type::kStrictArray:
        PutU32(out, static_cast<uint32_t>(v.elements.size()));
        for (const auto &e : v.elements) Write(e, out);
        break;
    case Type::kDate:
        PutDouble(out, v.number);
        PutU16(out, 0);
        break;
    case Type::kNull:
    // For these the marker already written is the whole encoding.
    case Type::kUndefined:
    case Type::kObjectEnd:
        break;
    }
}

bool Read(const uint8_t *data, size_t size, size_t &pos, Value &out) {
    // Reader works out the bytes left as size minus pos, both unsigned. A pos beyond the end would
    // wrap to a huge number and pass its length checks, so it is refused here.
    if (pos > size) return false;
    return Reader(data, size, pos).Value(out, 0);
}

}  // namespace amf0
