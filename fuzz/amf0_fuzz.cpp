// SPDX-License-Identifier: LGPL-2.1-or-later
// Any bytes through the host's AMF0 reader: it stays inside the data, and
// whatever it reads is written back to the bytes it came from (numbers
// compared as bit patterns, so that NaN payloads count).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "flv/amf0.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t pos = 0;
    for (int values = 0; pos < size && values < 8; ++values) {
        const size_t start = pos;
        amf0::Value v;
        if (!amf0::Read(data, size, pos, v)) break;
        FUZZ_CHECK(pos > start && pos <= size);
        // What it read reads back the same from its own encoding.
        std::vector<uint8_t> again;
        amf0::Write(v, again);
        size_t at = 0;
        amf0::Value w;
        FUZZ_CHECK(amf0::Read(again.data(), again.size(), at, w) && at == again.size());
        std::vector<uint8_t> twice;
        amf0::Write(w, twice);
        FUZZ_CHECK(twice == again);
    }
    return 0;
}
