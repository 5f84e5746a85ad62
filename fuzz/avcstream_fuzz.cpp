// SPDX-License-Identifier: LGPL-2.1-or-later
// Any bytes through the start-code scan, the conversion and the record:
// the scan must agree with the byte-by-byte reading at every alignment,
// the conversion with the rules applied literally, and a record must
// describe the parameter sets it carries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/avcstream.h"
#include "common/diag.h"
#include "startcode_reference.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

// Streams without parameter sets are what this feeds on, not host misuse:
// the checks that report them stay quiet.
namespace norvane {
void ReportFailedCheck(const char *, const char *, int) {}
}  // namespace norvane

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A copy of exactly the input's size, at each alignment, so that a read
    // past either end is caught.
    for (size_t shift = 0; shift < 4; ++shift) {
        std::vector<uint8_t> storage(size + shift);
        uint8_t *bytes = storage.data() + shift;
        if (size) std::memcpy(bytes, data, size);
        const uint8_t *end = bytes + size;
        for (size_t from = 0; from < 8 && from <= size; ++from)
            Check(norvane::FindStartCode(bytes + from, end) == testsupport::FindStartCodeBytewise(bytes + from, end));
    }

    norvane::ByteString nalus;
    Check(norvane::ConvertAnnexBToLengthPrefixed(data, size, nalus));
    const std::vector<uint8_t> expected = testsupport::ConvertLiterally(data, size);
    Check(nalus.size() == expected.size() &&
          (expected.empty() || std::memcmp(nalus.data(), expected.data(), expected.size()) == 0));

    norvane::ByteString record;
    Check(norvane::BuildAvcConfigRecord(record, data, size));
    if (!record.empty() && size > 6 && norvane::ByteString::ReadBigEndian32(data) == 1) {
        const uint8_t *r = record.data();
        Check(record.size() >= 11 && r[0] == 1 && r[4] == 0xFF && r[5] == 0xE1);
        const size_t sps = static_cast<size_t>(r[6]) << 8 | r[7];
        Check(sps >= 4 && record.size() >= 11 + sps && (r[8] & 0x1F) == 7);
        const size_t pps = static_cast<size_t>(r[9 + sps]) << 8 | r[10 + sps];
        Check(r[8 + sps] == 1 && record.size() == 11 + sps + pps && (r[11 + sps] & 0x1F) == 8);
        Check(r[1] == r[9] && r[2] == r[10] && r[3] == r[11]);
    }
    return 0;
}
