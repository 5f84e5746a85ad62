// SPDX-License-Identifier: LGPL-2.1-or-later
// The VP6 compressor with any settings and pictures: a picture size and
// form, words of the state record, then the pictures' bytes. Every frame it
// writes must decode (libavcodec's VP6 decoder) to exactly the picture the
// compressor says it reconstructed, or the stream drifts from what it meant.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ffdecode.h"
#include "fuzz_input.h"
#include "include/norvane_vp6.h"
#include "vp6_codec.h"

namespace {

constexpr DWORD Fcc(char a, char b, char c, char d) { return vp6codec::FourCC(a, b, c, d); }

LRESULT Send(DWORD_PTR id, UINT msg, const void *p1, LPARAM p2) {
    return NorvaneVp6_CompressorProc(id, nullptr, msg, reinterpret_cast<LPARAM>(p1), p2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    const int w = 16 + in.Byte() % 65, h = 16 + in.Byte() % 65;
    const uint8_t form = in.Byte();
    const bool yuy2 = (form & 1) != 0;
    const bool topDown = (form & 2) != 0 && !yuy2;
    const int frames = 1 + (form >> 2 & 3);
    const int width = yuy2 ? w & ~1 : w;

    ICOPEN open{};
    open.dwSize = sizeof open;
    open.fccType = Fcc('v', 'i', 'd', 'c');
    open.dwFlags = ICMODE_COMPRESS;
    const auto id = static_cast<DWORD_PTR>(NorvaneVp6_CompressorProc(0, nullptr, DRV_OPEN, 0,
                                                                     reinterpret_cast<LPARAM>(&open)));
    FUZZ_CHECK(id != 0);

    // Up to eight words of the record, the magic kept; the rest as it comes.
    std::vector<uint32_t> record(NORVANE_VP6_STATE_WORDS);
    const auto bytes = static_cast<LPARAM>(record.size() * 4);
    FUZZ_CHECK(Send(id, ICM_GETSTATE, record.data(), bytes) == ICERR_OK);
    for (int n = in.Byte() % 9; n > 0; --n) {
        const size_t word = 1 + in.Byte() % (record.size() - 1);
        record[word] = in.Word32();
    }
    Send(id, ICM_SETSTATE, record.data(), bytes);

    BITMAPINFOHEADER bi{};
    bi.biSize = sizeof bi;
    bi.biWidth = width;
    bi.biHeight = topDown ? -h : h;
    bi.biPlanes = 1;
    bi.biBitCount = yuy2 ? 16 : 32;
    bi.biCompression = yuy2 ? Fcc('Y', 'U', 'Y', '2') : BI_RGB;
    BITMAPINFOHEADER out = bi;
    FUZZ_CHECK(Send(id, ICM_COMPRESS_BEGIN, &bi, reinterpret_cast<LPARAM>(&out)) == ICERR_OK);
    const LRESULT largest = Send(id, ICM_COMPRESS_GET_SIZE, &bi, reinterpret_cast<LPARAM>(&out));
    FUZZ_CHECK(largest > 0);

    const size_t pictureBytes = static_cast<size_t>(width) * static_cast<size_t>(h) * (yuy2 ? 2 : 4);
    size_t got = 0;
    const uint8_t *source = in.Rest(&got);
    std::vector<uint8_t> picture(pictureBytes), frame(static_cast<size_t>(largest));
    const int cw = (width + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> rec(static_cast<size_t>(width) * static_cast<size_t>(h) + 2 * static_cast<size_t>(cw * ch));
    FfVp6Decoder decoder(false, vp6codec::SizeAdjustment(width, h));
    for (int f = 0; f < frames; ++f) {
        // The pictures' bytes tiled over each picture, moved along a little each frame.
        for (size_t i = 0; i < pictureBytes; ++i)
            picture[i] = got ? static_cast<uint8_t>(source[(i + static_cast<size_t>(f) * 7) % got] + f * 3) : 0;
        DWORD flags = 0, ckid = 0;
        ICCOMPRESS ic{};
        ic.dwFlags = (form >> (4 + f) & 1) ? ICCOMPRESS_KEYFRAME : 0;
        ic.lpbiOutput = &out;
        ic.lpOutput = frame.data();
        ic.lpbiInput = &bi;
        ic.lpInput = picture.data();
        ic.lpckid = &ckid;
        ic.lpdwFlags = &flags;
        ic.lFrameNum = f;
        ic.dwQuality = 10000;
        FUZZ_CHECK(Send(id, ICM_COMPRESS, &ic, sizeof ic) == ICERR_OK);
        FUZZ_CHECK(out.biSizeImage > 0 && out.biSizeImage <= frame.size());
        FUZZ_CHECK(f > 0 || (flags & AVIIF_KEYFRAME));
        FUZZ_CHECK(decoder.decode(frame.data(), out.biSizeImage));
        FUZZ_CHECK(decoder.width() == width && decoder.height() == h);
        FUZZ_CHECK(Send(id, NORVANE_VP6_ICM_GET_RECONSTRUCTION, rec.data(), static_cast<LPARAM>(rec.size())) ==
                    static_cast<LRESULT>(rec.size()));
        const uint8_t *expected = rec.data();
        // A YUY2 picture is an alpha stream: only its luma is ever shown.
        for (int p = 0; p < (yuy2 ? 1 : 3); ++p) {
            const int pw = p ? cw : width, ph = p ? ch : h;
            for (int y = 0; y < ph; ++y, expected += pw)
                FUZZ_CHECK(std::memcmp(decoder.plane(p) + static_cast<ptrdiff_t>(y) * decoder.stride(p), expected,
                                        static_cast<size_t>(pw)) == 0);
        }
    }
    Send(id, ICM_COMPRESS_END, nullptr, 0);
    NorvaneVp6_CompressorProc(id, nullptr, DRV_CLOSE, 0, 0);
    return 0;
}
