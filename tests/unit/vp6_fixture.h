// SPDX-License-Identifier: LGPL-2.1-or-later
// What the VP6 codec tests share: the recording driver installed through
// the real compressor manager for every test, and small builders.
#ifndef NORVANE_TESTS_VP6_FIXTURE_H
#define NORVANE_TESTS_VP6_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "alloc_double.h"
#include "diag_recorder.h"
#include "library_test.h"
#include "vfw_double.h"
#include "vp6_codec.h"

namespace vp6test {

using vp6codec::FourCC;
using namespace vp6codec::state;

// msvfw32's ICLocate goes on to every driver of the type when the one it
// was asked for refuses, so there a refusing test driver is asked again.
#if defined(_WIN32)
constexpr bool kLocateAsksAgain = true;
#else
constexpr bool kLocateAsksAgain = false;
#endif

// After a failed ICLocate a diagnostics build opens the VP6 codec once more
// to tell a missing codec from one that refused the format: the messages
// instance `n` gets from that.
inline std::vector<std::string> InstalledCheck(int n) {
    if (!testsupport::kDiagnostics) return {};
    return {std::to_string(n) + ":OPEN", std::to_string(n) + ":CLOSE"};
}

// A state record of `bytes` bytes, each byte distinct from its neighbours,
// beginning with "VP62" when `magic`.
inline std::vector<uint8_t> StateRecord(size_t bytes, bool magic) {
    std::vector<uint8_t> record(bytes);
    for (size_t i = 0; i < bytes; ++i) record[i] = static_cast<uint8_t>(0xA5 ^ (i * 7));
    if (magic && bytes >= 4) std::memcpy(record.data(), "VP62", 4);
    return record;
}

inline uint32_t Word(const std::vector<uint8_t> &record, size_t word) {
    if ((word + 1) * kWordBytes > record.size()) throw std::out_of_range("word beyond the record");
    return ReadWord(record.data(), word);
}

// The record with the words the tuning writes, for comparing the rest.
inline std::vector<uint8_t> WithWords(std::vector<uint8_t> record, std::vector<std::pair<size_t, uint32_t>> words) {
    for (const auto &[word, value] : words) {
        if ((word + 1) * kWordBytes > record.size()) throw std::out_of_range("word beyond the record");
        WriteWord(record.data(), word, value);
    }
    return record;
}

// A 32-bit picture whose every byte tells its row and column, rows as stored.
inline std::vector<uint8_t> Picture(int width, int rows) {
    std::vector<uint8_t> p(static_cast<size_t>(width) * static_cast<size_t>(rows) * 4);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 13 + i / 251);
    return p;
}

// The same picture with its rows in the other order.
inline std::vector<uint8_t> Reversed(const std::vector<uint8_t> &picture, int width, int rows) {
    const size_t row = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> out(picture.size());
    for (int r = 0; r < rows; ++r)
        std::memcpy(out.data() + static_cast<size_t>(r) * row, picture.data() + static_cast<size_t>(rows - 1 - r) * row,
                    row);
    return out;
}

inline std::vector<uint8_t> Bytes(const unsigned char *data, int size) {
    return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>{};
}

inline int64_t Address(const void *p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); }

// "GETSTATE" etc., for one instance's messages after `from`.
inline std::vector<std::string> NamesSince(const std::vector<testdouble::VfwMessage> &messages, size_t from,
                                           int instance) {
    std::vector<std::string> out;
    for (size_t i = from; i < messages.size(); ++i)
        if (messages[i].instance == instance) out.push_back(testdouble::MessageName(messages[i].msg));
    return out;
}

// "0:GETSTATE" for every message to an instance, in order.
inline std::vector<std::string> Sequence(const std::vector<testdouble::VfwMessage> &messages) {
    std::vector<std::string> out;
    for (const auto &m : messages)
        if (m.instance >= 0) out.push_back(std::to_string(m.instance) + ":" + testdouble::MessageName(m.msg));
    return out;
}

inline bool SameFormat(const BITMAPINFOHEADER &a, const BITMAPINFOHEADER &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline std::string Describe(const BITMAPINFOHEADER &b) {
    return "{" + std::to_string(b.biSize) + ", " + std::to_string(b.biWidth) + "x" + std::to_string(b.biHeight) +
           ", planes " + std::to_string(b.biPlanes) + ", " + std::to_string(b.biBitCount) + " bits, compression " +
           std::to_string(b.biCompression) + ", image " + std::to_string(b.biSizeImage) + ", ppm " +
           std::to_string(b.biXPelsPerMeter) + "/" + std::to_string(b.biYPelsPerMeter) + ", colours " +
           std::to_string(b.biClrUsed) + "/" + std::to_string(b.biClrImportant) + "}";
}

}  // namespace vp6test

class Vp6Test : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        vfw().Reset();
        testdouble::ClearAllocationFailures();
        ASSERT_TRUE(vfw().Install(vp6test::FourCC('v', 'p', '6', '2')));
    }
    void TearDown() override {
        Release();
        EXPECT_EQ(vfw().OpenInstances(), 0) << "a codec instance was left open";
        EXPECT_EQ(vfw().BadMessages(), 0) << "a message reached a closed or unknown instance";
        vfw().Remove();
        testdouble::ClearAllocationFailures();
        LibraryTest::TearDown();
    }
    // Frees whatever codec objects the test made.
    virtual void Release() {}

    static testdouble::VfwDouble &vfw() { return testdouble::VfwDouble::Get(); }
};

#endif
