// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/avcstream.h"

#include <cstring>

#include "common/diag.h"

namespace norvane {

namespace {

// NAL unit types (ITU-T H.264, table 7-1).
constexpr uint8_t kNalTypeMask = 0x1F;
constexpr uint8_t kNalSps = 7;
constexpr uint8_t kNalPps = 8;

// AVCDecoderConfigurationRecord fields (ISO/IEC 14496-15).
constexpr uint8_t kConfigurationVersion = 1;
constexpr uint8_t kLengthSizeMinusOneFourBytes = 0xFF;  // reserved 111111, then 3
constexpr uint8_t kOneSps = 0xE1;                       // reserved 111, then 1
constexpr uint8_t kOnePps = 1;
constexpr size_t kSpsFixedBytes = 4;  // header, profile, compatibility, level
constexpr size_t kMaxParameterSetSize = 0xFFFF;  // its length has 16 bits

bool StartCodeAt(const uint8_t *p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// Byte 0 of the word in its low bits, whatever the host's byte order.
uint32_t Word(const uint8_t *p) {
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap32(word);
#endif
    return word;
}

// The high bit of every 00 byte is set; so may be that of a 01 just
// above a 00, never that of any other byte.
uint32_t ZeroBytes(uint32_t word) { return (word - 0x01010101u) & ~word & 0x80808080u; }

const uint8_t *StartCodeInWord(const uint8_t *p) {
    for (int i = 0; i < 4; ++i)
        if (StartCodeAt(p + i)) return p + i;
    return nullptr;
}

// Marks byte i of the word at p where bytes i and i + 1 (byte 0 of the next
// word for i = 3) are both 00, the only places where a start code may
// begin: the zero test on the word ORed with itself moved down one byte.
// Coded data has 00 bytes but hardly ever two in a row (emulation
// prevention sees to that), so this passes over nearly every word.
uint32_t ZeroPairs(const uint8_t *p) {
    const uint32_t word = Word(p);
    return ZeroBytes(word | (word >> 8 | Word(p + 4) << 24));
}

// Vectors of words where the compiler has them and the host has vector
// registers (GCC and Clang; x86 SSE2, Arm NEON); a plain loop elsewhere.
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && \
    (defined(__SSE2__) || defined(__ARM_NEON))
#define NORVANE_WORD_VECTORS 1
#else
#define NORVANE_WORD_VECTORS 0
#endif

constexpr int kGroupWords = 16;
constexpr ptrdiff_t kGroupBytes = 4 * kGroupWords;

// The first group from p on in which ZeroPairs marks a word, or groupsEnd;
// reads one word past each group. With vectors, four words go through the
// same test together. With kCopy every group read is also stored at `to`
// (which stands for p), the marked one included, so that the conversion
// reads its input once; `to` must have room for all of them.
template <bool kCopy>
const uint8_t *SkipGroupsWithoutZeroPairs(const uint8_t *p, const uint8_t *groupsEnd, uint8_t *to) {
#if NORVANE_WORD_VECTORS
    typedef uint32_t Words __attribute__((vector_size(16)));
    constexpr int kVectorWords = sizeof(Words) / 4;
    const Words ones = Words{} + 0x01010101u;
    // `to` moves only when there is one: a scan without a copy has none, and
    // an offset on a null pointer is undefined.
    for (; p != groupsEnd; p += kGroupBytes) {
        Words any{};
        for (int v = 0; v < kGroupWords / kVectorWords; ++v) {
            Words words, next;
            std::memcpy(&words, p + sizeof(Words) * v, sizeof words);
            std::memcpy(&next, p + sizeof(Words) * v + 4, sizeof next);
            if constexpr (kCopy) std::memcpy(to + sizeof(Words) * v, &words, sizeof words);
            const Words pairs = words | (words >> 8 | next << 24);
            any |= (pairs - ones) & ~pairs;
        }
        // Two halves of 64 bits are cheaper to bring together than four words.
        typedef uint64_t Halves __attribute__((vector_size(16)));
        const Halves halves = reinterpret_cast<Halves>(any);
        if ((halves[0] | halves[1]) & 0x8080808080808080u) break;
        if constexpr (kCopy) to += kGroupBytes;
    }
#else
    for (; p != groupsEnd; p += kGroupBytes) {
        uint32_t any = 0;
        for (int w = 0; w < kGroupWords; ++w) any |= ZeroPairs(p + 4 * w);
        if constexpr (kCopy) std::memcpy(to, p, kGroupBytes);
        if (any) break;
        if constexpr (kCopy) to += kGroupBytes;
    }
#endif
    return p;
}

const uint8_t *StartCodeInGroup(const uint8_t *p) {
    for (int w = 0; w < kGroupWords; ++w, p += 4)
        if (ZeroPairs(p))
            if (const uint8_t *s = StartCodeInWord(p)) return s;
    return nullptr;
}

// A start code at s has a 00 at s, so only words holding a 00 can start
// one; each word answers for the positions of its own four bytes. With
// kCopy the bytes from pos up to *copied have also been stored at `to`.
template <bool kCopy>
const uint8_t *FirstStartCode(const uint8_t *pos, const uint8_t *end, uint8_t *to, const uint8_t **copied) {
    const uint8_t *const last = end - 4;  // one byte must follow the 01
    const uint8_t *p = pos;
    for (; p <= last && (reinterpret_cast<uintptr_t>(p) & 3) != 0; ++p)
        if (StartCodeAt(p)) return p;
    // A start code at a word's last byte reads three bytes past the word,
    // and a group reads the word after it: groups stop short of the last
    // six bytes.
    const uint8_t *const groupsEnd = end - p < 6 ? p : p + (end - p - 6) / kGroupBytes * kGroupBytes;
    if constexpr (kCopy) {
        if (p != groupsEnd) {
            // At most three bytes before the first word; there are groups
            // behind them, so four can be copied.
            std::memcpy(to, pos, 4);
            p = SkipGroupsWithoutZeroPairs<true>(p, groupsEnd, to + (p - pos));
            *copied = p == groupsEnd ? p : p + kGroupBytes;
        }
    } else {
        p = SkipGroupsWithoutZeroPairs<false>(p, groupsEnd, nullptr);
    }
    while (p != groupsEnd) {
        if (const uint8_t *s = StartCodeInGroup(p)) return s;
        p = SkipGroupsWithoutZeroPairs<false>(p + kGroupBytes, groupsEnd, nullptr);
    }
    // A word answers for its four positions only while a byte can follow
    // the 01 of a code at its last one; the rest goes byte by byte.
    for (; end - p >= 7; p += 4) {
        if (!ZeroBytes(Word(p))) continue;
        if (const uint8_t *s = StartCodeInWord(p)) return s;
    }
    for (; p <= last; ++p)
        if (StartCodeAt(p)) return p;
    return nullptr;
}

// What FindStartCode gives back for the start code that FirstStartCode found.
const uint8_t *WithLeadingZero(const uint8_t *pos, const uint8_t *s) { return s > pos && s[-1] == 0 ? s - 1 : s; }

// FindStartCode(pos, end), with the bytes from pos up to it copied to `to`,
// which has room for end - pos bytes.
const uint8_t *CopyUpToStartCode(const uint8_t *pos, const uint8_t *end, uint8_t *to) {
    const uint8_t *copied = pos;
    const uint8_t *s = end - pos < 4 ? nullptr : FirstStartCode<true>(pos, end, to, &copied);
    const uint8_t *e = s ? WithLeadingZero(pos, s) : end;
    if (e > copied) std::memcpy(to + (copied - pos), copied, static_cast<size_t>(e - copied));
    return e;
}

}  // namespace

const uint8_t *FindStartCode(const uint8_t *pos, const uint8_t *end) {
    if (end - pos < 4) return end;
    const uint8_t *s = FirstStartCode<false>(pos, end, nullptr, nullptr);
    return s ? WithLeadingZero(pos, s) : end;
}

bool ConvertAnnexBToLengthPrefixed(const uint8_t *input, size_t inputSize, ByteString &out) {
    out.Clear();
    const uint8_t *const end = input + inputSize;
    const uint8_t *s = FindStartCode(input, end);
    if (s == end) return true;
    // Each unit costs at least a three-byte start code and gains a 4-byte
    // length, so the result is at most a third longer than the input.
    out.Reserve(inputSize + inputSize / 3);
    while (s < end) {
        while (*s == 0) ++s;
        ++s;
        // The unit goes behind its length as the scan passes over it.
        uint8_t *to = out.Room(4 + static_cast<size_t>(end - s));
        if (!to) return false;
        const uint8_t *e = CopyUpToStartCode(s, end, to + 4);
        const auto length = static_cast<size_t>(e - s);
        ByteString::WriteBigEndian32(to, static_cast<uint32_t>(length));
        out.Grow(4 + length);
        s = e;
    }
    return out.ok();
}

bool BuildAvcConfigRecord(ByteString &out, const uint8_t *input, size_t inputSize) {
    if (inputSize <= 6) return true;
    if (ByteString::ReadBigEndian32(input) != 1) {
        out.Append(input, inputSize);
        return out.ok();
    }
    ByteString nalus;
    if (!ConvertAnnexBToLengthPrefixed(input, inputSize, nalus)) return false;

    const uint8_t *sps = nullptr;
    const uint8_t *pps = nullptr;
    size_t spsSize = 0;
    size_t ppsSize = 0;
    for (size_t at = 0; at + 4 <= nalus.size();) {
        const size_t length = nalus.Read32(at);
        const uint8_t *unit = nalus.data() + at + 4;
        at += 4 + length;
        if (length == 0) continue;
        const uint8_t type = unit[0] & kNalTypeMask;
        if (type == kNalSps) {
            sps = unit;
            spsSize = length;
        } else if (type == kNalPps) {
            pps = unit;
            ppsSize = length;
        }
    }
    // An SPS too short to hold the profile and level bytes is as good as none.
    if (spsSize < kSpsFixedBytes) sps = nullptr;
    NV_ASSERT(sps);
    NV_ASSERT(pps);
    if (!sps || !pps) return true;
    if (spsSize > kMaxParameterSetSize || ppsSize > kMaxParameterSetSize) return true;

    out.Reserve(11 + spsSize + ppsSize);
    out.AppendByte(kConfigurationVersion);
    out.AppendByte(sps[1]);
    out.AppendByte(sps[2]);
    out.AppendByte(sps[3]);
    out.AppendByte(kLengthSizeMinusOneFourBytes);
    out.AppendByte(kOneSps);
    out.Append16(static_cast<uint32_t>(spsSize));
    out.Append(sps, spsSize);
    out.AppendByte(kOnePps);
    out.Append16(static_cast<uint32_t>(ppsSize));
    out.Append(pps, ppsSize);
    return out.ok();
}

}  // namespace norvane
