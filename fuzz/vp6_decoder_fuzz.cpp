// SPDX-License-Identifier: LGPL-2.1-or-later
// Any frames through FlvDecoder (libnorvane.so over the VP6 engine it
// installs): a size and output format, then frames, each behind its 16-bit
// little-endian length. Every call answers; a decoded picture has the
// opened size and the byte count of its format.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "norvane.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    const int width = 1 + in.Byte() % 96;
    const int height = 1 + in.Byte() % 96;
    const uint8_t choice = in.Byte();
    const int formats[] = {0, 1, 6, 2};
    const int format = formats[choice % 4];
    const int rows = choice & 4 ? -height : height;

    FlvDecoderHandle d = FlvDecoder_Create(1, NORVANE_VIDEO_VP6);
    FUZZ_CHECK(d != nullptr);
    const int opened = FlvDecoder_Open(d, format, width, rows);
    FUZZ_CHECK(opened == 0 || opened == 1);
    for (int frames = 0; !in.empty() && frames < 16; ++frames) {
        size_t got = 0;
        const uint8_t *frame = in.Take(in.Word16(), &got);
        const unsigned char *picture = nullptr;
        int bytes = -1, w = -1, h = -1;
        const int decoded = FlvDecoder_DecodeVideo(d, frame, static_cast<int>(got), &picture, &bytes, &w, &h);
        if (!opened) {
            FUZZ_CHECK(decoded == 0);
            continue;
        }
        if (decoded) {
            // The height comes back with the sign it was opened with.
            FUZZ_CHECK(picture && w == width && h == rows);
            FUZZ_CHECK(bytes == width * height * (format == 1 ? 2 : 4));
            // Read every byte, so that a short picture buffer shows.
            unsigned sum = 0;
            for (int i = 0; i < bytes; ++i) sum += picture[i];
            (void)sum;
        } else {
            FUZZ_CHECK(picture == nullptr && bytes == 0 && w == 0 && h == 0);
        }
    }
    FlvDecoder_Free(d);
    return 0;
}
