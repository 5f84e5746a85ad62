// SPDX-License-Identifier: LGPL-2.1-or-later
// The two driver functions as the library meets them: installed by loading
// libnorvane-vp6.so, found with ICLocate, driven with Video for Windows
// messages; what they write decoded by libavcodec in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "vp6_codec.h"
#include "convert.h"
#include "ffdecode.h"
#include "include/norvane_vp6.h"
#include "synthetic.h"

namespace {

// Drives the compressor and the decompressor through ICM messages and checks their output against
// libavcodec's decode of the same streams. The format helpers build the headers for ICLocate,
// Handle owns the HIC that comes back, and Stream runs one compressor from its state record
// through size query, begin, frames and end. Its payloads then go to an FfVp6Decoder, whose planes
// must equal the compressor's reconstruction, or to a located decompressor, whose picture must
// equal the reference conversion. Streams are stateful, so frames have to be decoded in the order
// they were coded.
constexpr DWORD kVp62 = vp6codec::kFccVp62;
constexpr DWORD kHandler = vp6codec::kFccHandler;
constexpr DWORD kYuy2 = vp6codec::kFccYuy2;
constexpr DWORD kVidc = vp6codec::kFccVidc;

#if VP6_SANITIZED
// Cuts the 640x480 drift run from 360 frames to 20.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

using vp6codec::SizeAdjustment;

// Fields not set here stay zero, biSizeImage among them. A negative h is stored as it is and means
// top row first.
BITMAPINFOHEADER format(int w, int h, int bits, DWORD compression) {
    BITMAPINFOHEADER bi{};
    bi.biSize = sizeof bi;
    bi.biWidth = w;
    bi.biHeight = h;
    bi.biPlanes = 1;
    bi.biBitCount = static_cast<WORD>(bits);
    bi.biCompression = compression;
    bi.biClrUsed = bi.biClrImportant = 256;  // as the library sends it
    return bi;
}
BITMAPINFOHEADER rgb32(int w, int h) { return format(w, h, 32, BI_RGB); }
// The height's sign only gives the row order, so the size is taken from its absolute value: 336 x
// 208 gives 139776 bytes.
BITMAPINFOHEADER yuy2(int w, int h) {
    BITMAPINFOHEADER bi = format(w, h, 16, kYuy2);
    bi.biSizeImage = static_cast<DWORD>(w * std::abs(h) * 2);
    return bi;
}
// Clears the colour counts of 256 that format() fills in for the uncompressed side.
BITMAPINFOHEADER vp62(int w, int h) {
    BITMAPINFOHEADER bi = format(w, h, 12, kVp62);
    bi.biClrUsed = bi.biClrImportant = 0;
    return bi;
}

// Closes its HIC on leaving scope. Copying is deleted because two copies would both call ICClose
// on the same handle. h is null when ICLocate found no driver, so tests check it before they send
// anything.
struct Handle {
    HIC h = nullptr;
    explicit Handle(HIC hic) : h(hic) {}
    ~Handle() {
        if (h) ICClose(h);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    // For messages whose second parameter is a number, such as the byte count of a state record.
    LRESULT send(UINT msg, const void *p1 = nullptr, uintptr_t p2 = 0) const {
        return ICSendMessage(h, msg, reinterpret_cast<DWORD_PTR>(p1), static_cast<DWORD_PTR>(p2));
    }
    // For messages that take two headers. With both overloads present a literal 0 as second
    // parameter is ambiguous, which is why the call without a record spells it uintptr_t{0}.
    LRESULT send(UINT msg, const void *p1, const void *p2) const {
        return send(msg, p1, reinterpret_cast<uintptr_t>(p2));
    }
};

// Takes the header by value, so temporaries and entries of const tables can be passed although
// ICLocate wants a pointer to a mutable one. No output format is given: the input alone decides.
HIC locate_compressor(BITMAPINFOHEADER in) { return ICLocate(kVidc, kHandler, &in, nullptr, ICMODE_COMPRESS); }
// No handler is named here, so the choice rests on the two formats.
HIC locate_decompressor(BITMAPINFOHEADER in, BITMAPINFOHEADER out) {
    return ICLocate(kVidc, 0, &in, &out, ICMODE_DECOMPRESS);
}

// Asks twice: without a buffer the message returns the record's size in bytes, with one it fills
// it. The size is divided by 4 because the record is handled as 32-bit words.
std::vector<uint32_t> get_state(const Handle &c) {
    const LRESULT n = c.send(ICM_GETSTATE);
    std::vector<uint32_t> w(static_cast<size_t>(n) / 4);
    EXPECT_EQ(c.send(ICM_GETSTATE, w.data(), static_cast<uintptr_t>(n)), ICERR_OK);
    return w;
}

// The record as the library writes it: bit rate, key-frame word, 25/46/47 = 0/2/0.
void set_state(const Handle &c, int kbps, int32_t key_word, int32_t fixed_q = -1) {
    // Starts from the current record, so words not assigned below keep the values the compressor
    // reported and the length and magic stay valid.
    std::vector<uint32_t> w = get_state(c);
    using namespace vp6codec::state;
    w[kWordBitRate] = static_cast<uint32_t>(kbps);
    w[kWordKeyDistance] = static_cast<uint32_t>(key_word);
    w[kWordRateMode] = kRateModeTarget;
    w[kWordBufferSeconds] = kLibraryBufferSeconds;
    w[kWordBilinear] = kFourTap;
    // Any fixed_q from 0 up switches from target rate to fixed quantiser; the default of -1 leaves
    // the target mode set above. The bit rate word is written in both cases.
    if (fixed_q >= 0) {
        w[kWordRateMode] = kRateModeFixedQuantiser;
        w[kWordQualityHigh] = static_cast<uint32_t>(fixed_q);
    }
    c.send(ICM_SETSTATE, w.data(), w.size() * 4);
}

// BGRA frame n of the test sequence with its rows in the stored order given.
std::vector<uint8_t> picture(int w, int h, int n, bool bottom_up) {
    std::vector<uint8_t> top;
    synthetic_frame(w, h, n, top);
    if (!bottom_up) return top;
    std::vector<uint8_t> out(top.size());
    const size_t row = static_cast<size_t>(w) * 4;
    // Row y takes source row h - 1 - y: with h = 200, stored row 0 is source row 199.
    for (int y = 0; y < h; ++y) std::memcpy(&out[y * row], &top[(h - 1 - y) * row], row);
    return out;
}

// The alpha picture as the library builds it: luma the fourth bytes, chroma 0, top row first.
std::vector<uint8_t> alpha_picture(int w, int h, int n) {
    // The vector starts zeroed and the loop writes even bytes only, which is what leaves the
    // chroma at 0. Pixel 3, for example, moves its alpha from byte 15 to byte 6.
    std::vector<uint8_t> top, out(static_cast<size_t>(w) * h * 2);
    synthetic_frame(w, h, n, top);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) out[2 * i] = top[4 * i + 3];
    return out;
}

// One compressor stream, driven as the library drives it.
struct Compressed {
    // Filled in only when result is ICERR_OK; after a failure it is empty and key is false.
    std::vector<uint8_t> data;
    bool key = false;
    LRESULT result = ICERR_OK;
};

// The constructor sends the state record, asks for the buffer size and begins; the destructor
// ends. The destructor's body runs before the members are destroyed, so ICM_COMPRESS_END still
// reaches an open handle.
class Stream {
public:
    Stream(BITMAPINFOHEADER in, int kbps, int32_t key_word, int32_t fixed_q = -1)
        : in_(in), out_(in), c_(locate_compressor(in)) {
        EXPECT_NE(c_.h, nullptr);
        // ASSERT macros return from the function and cannot be used in a constructor, so a missing
        // driver is reported above and the set-up stops here with an empty buffer.
        if (!c_.h) return;
        set_state(c_, kbps, key_word, fixed_q);
        // out_ is a copy of the input header, so the output format has the same size, as begin
        // demands.
        const LRESULT size = c_.send(ICM_COMPRESS_GET_SIZE, &in_, &out_);
        EXPECT_GT(size, 0);
        // Clamped because a negative error code cast to size_t would ask for an enormous buffer.
        buffer_.resize(static_cast<size_t>(std::max<LRESULT>(size, 0)));
        EXPECT_EQ(c_.send(ICM_COMPRESS_BEGIN, &in_, &out_), ICERR_OK);
    }
    ~Stream() {
        if (c_.h) c_.send(ICM_COMPRESS_END);
    }
    Compressed compress(const void *pic, bool force_key = false) {
        Compressed r;
        // A value that is neither AVIIF_KEYFRAME nor 0, so the check below fails if the driver
        // leaves the flags unwritten.
        DWORD ckid = 0, flags = 0xdead;
        // Reset for each frame, so that a size left over from the frame before cannot pass for
        // this one's.
        out_.biSizeImage = 0;
        // ICCompress returns a DWORD. Going through int32_t keeps the sign when LRESULT is 64 bits
        // wide: 0xFFFFFFFF becomes -1 and not 4294967295, so error codes compare as expected.
        r.result = static_cast<LRESULT>(static_cast<int32_t>(
            ICCompress(c_.h, force_key ? ICCOMPRESS_KEYFRAME : 0, &out_, buffer_.data(), &in_, const_cast<void *>(pic),
                       &ckid, &flags, frame_++, 0, 10000, nullptr, nullptr)));
        if (r.result != ICERR_OK) return r;
        EXPECT_GT(out_.biSizeImage, 0u);
        EXPECT_LE(out_.biSizeImage, buffer_.size());
        // Copied out because the next call writes into the same buffer.
        r.data.assign(buffer_.begin(), buffer_.begin() + out_.biSizeImage);
        EXPECT_TRUE(flags == AVIIF_KEYFRAME || flags == 0) << flags;
        r.key = (flags & AVIIF_KEYFRAME) != 0;
        return r;
    }
    // The compressor's reconstruction: Y, U, V of the visible area.
    std::vector<uint8_t> reconstruction() const {
        const int w = in_.biWidth, h = std::abs(in_.biHeight);
        // Chroma sides round up: 330 x 200 needs 66000 + 2 * 165 * 100 = 99000 bytes, and 33 x 17
        // needs 561 + 2 * 17 * 9 = 867. The message must return exactly this count.
        std::vector<uint8_t> out(static_cast<size_t>(w) * h + 2 * static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2));
        EXPECT_EQ(c_.send(NORVANE_VP6_ICM_GET_RECONSTRUCTION, out.data(), out.size()),
                  static_cast<LRESULT>(out.size()));
        return out;
    }
    const Handle &handle() const { return c_; }
    size_t capacity() const { return buffer_.size(); }

private:
    BITMAPINFOHEADER in_, out_;
    Handle c_;
    std::vector<uint8_t> buffer_;
    // Sent as the frame number and advanced by each compress() call, failed ones included.
    LONG frame_ = 0;
};

// The decoder's planes in the reconstruction's layout.
std::vector<uint8_t> decoded_planes(const FfVp6Decoder &d, int w, int h, bool alpha_as_luma = false) {
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> out;
    for (int i = 0; i < 3; ++i) {
        // With alpha_as_luma only plane 3 is taken, at full size, and the loop ends at i = 1, so
        // the result is w * h bytes. Otherwise Y, U and V follow one another.
        const int plane = alpha_as_luma ? 3 : i, pw = i ? cw : w, ph = i ? ch : h;
        if (alpha_as_luma && i) break;
        // Copied row by row since a plane's stride may be larger than its visible width.
        for (int y = 0; y < ph; ++y) out.insert(out.end(), d.plane(plane) + y * d.stride(plane),
                                                d.plane(plane) + y * d.stride(plane) + pw);
    }
    return out;
}

// Peak signal-to-noise ratio of two byte arrays in dB. Identical input would divide by zero and is
// given 99 instead. An error of 1 in each byte gives 10 * log10(65025), about 48.13 dB.
double psnr(const uint8_t *a, const uint8_t *b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
    return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / se);
}

TEST(Vp6Drivers, LoadingTheLibraryInstallsBothAndRegisteringAgainChangesNothing) {
    // Loading the library has already installed the drivers, so both calls are repeats and must
    // still report 1.
    EXPECT_EQ(NorvaneVp6_Register(), 1);
    EXPECT_EQ(NorvaneVp6_Register(), 1);
    Handle c(locate_compressor(rgb32(320, 240)));
    ASSERT_NE(c.h, nullptr);
    Handle d(locate_decompressor(vp62(320, 240), rgb32(320, 240)));
    ASSERT_NE(d.h, nullptr);
    // Each function answers for its own direction only.
    ICOPEN open{};
    // The procedures are called directly here, past ICLocate. Type and handler are right in both
    // calls and only the mode is the other direction's, so the 0 that refuses the open can come
    // only from dwFlags.
    open.dwSize = sizeof open;
    open.fccType = kVidc;
    open.fccHandler = kHandler;
    open.dwFlags = ICMODE_DECOMPRESS;
    EXPECT_EQ(NorvaneVp6_CompressorProc(0, nullptr, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&open)), 0);
    open.dwFlags = ICMODE_COMPRESS;
    EXPECT_EQ(NorvaneVp6_DecompressorProc(0, nullptr, DRV_OPEN, 0, reinterpret_cast<LPARAM>(&open)), 0);
    // Messages of the other direction are not answered.
    EXPECT_EQ(c.send(ICM_DECOMPRESS_BEGIN), ICERR_UNSUPPORTED);
    EXPECT_EQ(d.send(ICM_COMPRESS_BEGIN), ICERR_UNSUPPORTED);
}

TEST(Vp6Drivers, CompressorTakesRgb32AndYuy2From16To255MacroblocksASide) {
    struct Case {
        BITMAPINFOHEADER in;
        bool ok;
    };
    // The right FourCC with a bit count that does not belong to it, to show that both are checked.
    BITMAPINFOHEADER rgb24 = format(64, 64, 24, BI_RGB), yuy2_8 = yuy2(64, 64);
    yuy2_8.biBitCount = 8;
    // The upper limit is 255 * 16 = 4080; 4081 would need a 256th macroblock. RGB32 may have a
    // width such as 321, while YUY2 of width 17 is refused. INT32_MIN is listed because its
    // absolute value does not fit in 32 bits.
    const Case cases[] = {
        {rgb32(16, 16), true},       {rgb32(4080, 4080), true}, {rgb32(640, -480), true},
        {rgb32(321, 240), true},     {rgb32(15, 16), false},    {rgb32(16, 15), false},
        {rgb32(4081, 16), false},    {rgb32(16, -4096), false}, {rgb24, false},
        {rgb32(16, INT32_MIN), false}, {rgb32(INT32_MIN, 16), false},
        {yuy2(336, 208), true},      {yuy2(4080, 16), true},    {yuy2(17, 16), false},
        {yuy2_8, false},             {vp62(64, 64), false},     {format(64, 64, 32, vp6codec::FourCC('B', 'G', 'R', 'A')), false},
    };
    for (const Case &c : cases) {
        Handle h(locate_compressor(c.in));
        EXPECT_EQ(h.h != nullptr, c.ok) << c.in.biWidth << "x" << c.in.biHeight << " " << c.in.biBitCount;
    }
    // An output format of another size is refused at begin.
    Handle h(locate_compressor(rgb32(64, 64)));
    ASSERT_NE(h.h, nullptr);
    // The input matches what the handle was located for, so the 80 wide output is the only thing
    // left to refuse.
    BITMAPINFOHEADER in = rgb32(64, 64), out = rgb32(80, 64);
    EXPECT_NE(h.send(ICM_COMPRESS_BEGIN, &in, &out), ICERR_OK);
}

TEST(Vp6Drivers, DecompressorTakesVp62IntoRgb32EitherWayUpAndYuy2) {
    struct Case {
        BITMAPINFOHEADER in, out;
        bool ok;
    };
    // YUY2 stores pixels in pairs, so width 330 is taken and 331 is not, while RGB32 goes down to
    // 1 x 1. Output must have the input's size, and 4096 is one macroblock over the limit of 255.
    const Case cases[] = {
        {vp62(320, 240), rgb32(320, 240), true},    {vp62(320, -240), rgb32(320, -240), true},
        {vp62(330, 200), yuy2(330, 200), true},     {vp62(1, 1), rgb32(1, 1), true},
        {vp62(331, 200), yuy2(331, 200), false},    {vp62(320, 240), rgb32(320, 200), false},
        {vp62(320, 240), format(320, 240, 24, BI_RGB), false}, {rgb32(320, 240), rgb32(320, 240), false},
        {vp62(0, 240), rgb32(0, 240), false},       {vp62(4096, 16), rgb32(4096, 16), false},
        {vp62(16, INT32_MIN), rgb32(16, INT32_MIN), false},
    };
    for (const Case &c : cases) {
        Handle h(locate_decompressor(c.in, c.out));
        EXPECT_EQ(h.h != nullptr, c.ok) << c.in.biWidth << "x" << c.in.biHeight << " -> " << c.out.biBitCount;
        // Refused formats have no handle to begin; the accepted ones must also pass begin and end.
        if (!h.h) continue;
        BITMAPINFOHEADER in = c.in, out = c.out;
        EXPECT_EQ(h.send(ICM_DECOMPRESS_BEGIN, &in, &out), ICERR_OK);
        EXPECT_EQ(h.send(ICM_DECOMPRESS_END), ICERR_OK);
    }
}

TEST(Vp6Drivers, StateRecordHasTheMagicDefaultsAndTakesOnlyWholeRecords) {
    Handle c(locate_compressor(rgb32(64, 64)));
    ASSERT_NE(c.h, nullptr);
    const LRESULT size = c.send(ICM_GETSTATE);
    // 48 words, or 192 bytes, is the least a record may have; it may be longer, and the checks
    // below allow for that.
    ASSERT_GE(size, 48 * 4);
    EXPECT_EQ(size % 4, 0);
    const std::vector<uint32_t> w = get_state(c);
    EXPECT_EQ(std::memcmp(w.data(), "VP62", 4), 0);
    struct Default {
        int word;
        uint32_t value;
    };
    // Pairs of word index and default value. Word 5 is the bit rate, words 3 and 4 the frame rate
    // as a fraction, word 14 the key-frame distance.
    const Default defaults[] = {{1, 1},  {3, 25}, {4, 1},  {5, 1000}, {6, 0},  {7, 63},
                                {8, 1},  {9, 8},  {14, 360}, {25, 0},  {46, 2}, {47, 0}};
    for (const Default &d : defaults) EXPECT_EQ(w[d.word], d.value) << "word " << d.word;

    // A whole record is taken and handed back.
    std::vector<uint32_t> changed = w;
    changed[5] = 300;
    changed[14] = 24;
    c.send(ICM_SETSTATE, changed.data(), changed.size() * 4);
    EXPECT_EQ(get_state(c), changed);
    // Shorter than 48 words, or without the magic: left as it was.
    std::vector<uint32_t> bad = changed;
    // Each attempt has a single thing wrong: the first has the magic but only 188 bytes, the
    // second has the full length but a zeroed magic. If 77 shows up in the state, one of them got
    // through.
    bad[5] = 77;
    c.send(ICM_SETSTATE, bad.data(), 47 * 4);
    bad[0] = 0;
    c.send(ICM_SETSTATE, bad.data(), bad.size() * 4);
    EXPECT_EQ(get_state(c), changed);
    // 48 words are enough; the words behind them stay.
    std::vector<uint32_t> first48(changed.begin(), changed.begin() + 48);
    first48[5] = 500;
    c.send(ICM_SETSTATE, first48.data(), 48 * 4);
    // The expected record gets the same change, while its words from 48 on keep their values, so
    // the comparison also covers the tail that was not sent.
    changed[5] = 500;
    EXPECT_EQ(get_state(c), changed);
    // Too small a buffer is refused and not written.
    std::vector<uint32_t> small(4, 0xAAAAAAAAu);
    EXPECT_EQ(c.send(ICM_GETSTATE, small.data(), small.size() * 4), ICERR_BADSIZE);
    EXPECT_EQ(small[0], 0xAAAAAAAAu);
    // No record restores the defaults.
    c.send(ICM_SETSTATE, nullptr, uintptr_t{0});
    EXPECT_EQ(get_state(c), w);
}

TEST(Vp6Drivers, KeyFrameWordInTheLibrarysMappingAndForcedKeyFrames) {
    // Word 14 holds the largest distance between key frames minus one, which is
    // what the library writes for an interval n (n - 1); 0 and below: all key frames.
    struct Case {
        int32_t word;
        std::vector<int> forced;
        std::vector<int> keys;
    };
    // Word 4 allows a distance of 5, hence 0, 5, 10. A key frame forced at 7 restarts the count,
    // so the next comes at 7 + 5 = 12 and not at 10. With 359 the frame after the forced one at 3
    // would be due at 363, far behind the 13 coded here.
    const Case cases[] = {
        {4, {}, {0, 5, 10}},
        {4, {7}, {0, 5, 7, 12}},
        {1, {}, {0, 2, 4, 6, 8, 10, 12}},
        {0, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {-4, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {359, {3}, {0, 3}},
    };
    for (const Case &c : cases) {
        Stream s(rgb32(48, 32), 200, c.word);
        std::vector<int> keys;
        for (int n = 0; n < 13; ++n) {
            const bool force = std::find(c.forced.begin(), c.forced.end(), n) != c.forced.end();
            if (force) {
                // The library restarts the compressor before a forced key frame.
                BITMAPINFOHEADER in = rgb32(48, 32), out = in;
                // The state record is not sent again, so it has to survive the end and begin: the
                // case forced at 7 still gets its next key frame five frames later.
                s.handle().send(ICM_COMPRESS_END);
                EXPECT_EQ(s.handle().send(ICM_COMPRESS_BEGIN, &in, &out), ICERR_OK);
            }
            const Compressed f = s.compress(picture(48, 32, n, true).data(), force);
            ASSERT_EQ(f.result, ICERR_OK);
            if (f.key) keys.push_back(n);
        }
        EXPECT_EQ(keys, c.keys) << "word 14 = " << c.word;
    }
}

TEST(Vp6Drivers, BitRateAndFrameRateWordsReachTheRateControl) {
    // Average frame sizes, key frame left out: they scale with kbit/s over frames per second.
    auto average = [](int kbps, uint32_t fps) {
        BITMAPINFOHEADER in = rgb32(176, 144), out = in;
        Handle c(locate_compressor(in));
        std::vector<uint32_t> w = get_state(c);
        w[3] = fps;
        w[4] = 1;
        w[5] = static_cast<uint32_t>(kbps);
        // The next scheduled key frame would be 360, so within these 40 frames only the first is
        // due.
        w[14] = 359;
        c.send(ICM_SETSTATE, w.data(), w.size() * 4);
        std::vector<uint8_t> buf(static_cast<size_t>(c.send(ICM_COMPRESS_GET_SIZE, &in, &out)));
        EXPECT_EQ(c.send(ICM_COMPRESS_BEGIN, &in, &out), ICERR_OK);
        double bytes = 0;
        const int frames = 40;
        for (int n = 0; n < frames; ++n) {
            DWORD ckid = 0, flags = 0;
            const std::vector<uint8_t> pic = picture(176, 144, n, true);
            EXPECT_EQ(ICCompress(c.h, 0, &out, buf.data(), &in, const_cast<uint8_t *>(pic.data()), &ckid, &flags, n, 0,
                                 10000, nullptr, nullptr),
                      static_cast<DWORD>(ICERR_OK));
            // Frames 0 to 9 are left out, which removes the large key frame and the start of the
            // rate control; the mean is over the other 30.
            if (n >= 10) bytes += out.biSizeImage;
        }
        return bytes / (frames - 10);
    };
    const double low = average(800, 25), high = average(1600, 25), fast = average(1600, 50);
    std::printf("bytes a frame: 800 kbit/s %.0f, 1600 kbit/s %.0f, 1600 kbit/s at 50 fps %.0f\n", low, high, fast);
    // The nominal budgets are 800000 / 8 / 25 = 4000 bytes a frame, 8000 at twice the rate, and
    // 4000 again at twice the frame rate. The ideal factors are thus 2 and 0.5; 1.4 and 0.7 leave
    // room for the control's error.
    EXPECT_GT(high, 1.4 * low);
    EXPECT_LT(fast, 0.7 * high);
}

TEST(Vp6Drivers, GetSizeBoundsTheLargestFrames) {
    // Noise at the finest fixed quantiser is as large as frames get.
    struct Case {
        int w, h;
    };
    for (const Case c : {Case{16, 16}, Case{48, 32}, Case{33, 17}}) {
        // A key-frame word of 1 makes every second frame a key frame, so the four frames cover
        // both kinds. The fixed quantiser of 63 takes the bit rate out of play.
        Stream s(rgb32(c.w, c.h), 100000, 1, 63);
        BITMAPINFOHEADER in = rgb32(c.w, c.h), out = in;
        const LRESULT bound = s.handle().send(ICM_COMPRESS_GET_SIZE, &in, &out);
        uint32_t seed = 12345;
        std::vector<uint8_t> noise(static_cast<size_t>(c.w) * c.h * 4);
        for (int n = 0; n < 4; ++n) {
            // A linear congruential generator with a fixed seed gives the same noise on every run.
            // The top byte is used because the low bits of such a generator repeat after short
            // periods.
            for (auto &b : noise) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
            const Compressed f = s.compress(noise.data());
            ASSERT_EQ(f.result, ICERR_OK);
            EXPECT_LE(static_cast<LRESULT>(f.data.size()), bound) << c.w << "x" << c.h;
        }
    }
    // The largest picture still has a size that a 32-bit result can carry.
    Handle h(locate_compressor(rgb32(4080, 4080)));
    BITMAPINFOHEADER in = rgb32(4080, 4080), out = in;
    const LRESULT big = h.send(ICM_COMPRESS_GET_SIZE, &in, &out);
    // More than one byte a pixel, 16646400, yet below INT32_MAX, so the result cannot be mistaken
    // for a negative error.
    EXPECT_GT(big, 4080 * 4080);
    EXPECT_LT(big, INT32_MAX);
    BITMAPINFOHEADER bad = rgb32(8, 8);
    // A size under the minimum of 16 must give an error code, which is negative, and not a bound.
    EXPECT_LT(h.send(ICM_COMPRESS_GET_SIZE, &bad, &bad), 0);
}

TEST(Vp6Drivers, BottomUpBitmapIsCodedTopRowFirstAndCropped) {
    // 330 x 200 is not whole macroblocks: coded 336 x 208, decoded at the real size.
    const int w = 330, h = 200;
    // The same picture reaches the two streams in opposite row order, announced by the sign of the
    // height. Equal payloads show that the order is undone before coding.
    Stream up(rgb32(w, h), 2000, 359), down(rgb32(w, -h), 2000, 359);
    // The adjustment crops the coded 336 x 208 by 6 columns and 8 rows.
    FfVp6Decoder dec(false, SizeAdjustment(w, h));
    for (int n = 0; n < 3; ++n) {
        const Compressed a = up.compress(picture(w, h, n, true).data());
        const Compressed b = down.compress(picture(w, h, n, false).data());
        ASSERT_EQ(a.result, ICERR_OK);
        EXPECT_EQ(a.data, b.data) << "frame " << n;
        EXPECT_EQ(a.key, n == 0);
        ASSERT_TRUE(dec.decode(a.data.data(), a.data.size()));
        ASSERT_EQ(dec.width(), w);
        ASSERT_EQ(dec.height(), h);
        EXPECT_EQ(decoded_planes(dec, w, h), up.reconstruction());
    }
    // Top row first: the decoded luma is close to the source's, row for row.
    const std::vector<uint8_t> top = picture(w, h, 2, false);
    double se = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t *p = &top[(static_cast<size_t>(y) * w + x) * 4];
            // The pixels are B, G, R, A, so p[2] is red. The weights give limited-range luma:
            // black becomes 16 and white 16 + 219 = 235.
            const double luma = 16 + (65.738 * p[2] + 129.057 * p[1] + 25.064 * p[0]) / 256;
            // The decoder still holds frame 2, the last one decoded, which is why the source above
            // is frame 2 as well.
            const double d = luma - dec.plane(0)[y * dec.stride(0) + x];
            se += d * d;
        }
    // 30 dB corresponds to a mean squared error of about 65.
    EXPECT_GT(10 * std::log10(255.0 * 255.0 * w * h / se), 30.0);
}

TEST(Vp6Drivers, CompressRefusesWhatItWasNotBegunFor) {
    Handle c(locate_compressor(rgb32(64, 64)));
    ASSERT_NE(c.h, nullptr);
    BITMAPINFOHEADER in = rgb32(64, 64), out = in;
    // The size query is answered before begin, so the caller can allocate first.
    std::vector<uint8_t> pic(64 * 64 * 4), buf(static_cast<size_t>(c.send(ICM_COMPRESS_GET_SIZE, &in, &out)));
    DWORD ckid = 0, flags = 0;
    // Not begun.
    EXPECT_NE(ICCompress(c.h, 0, &out, buf.data(), &in, pic.data(), &ckid, &flags, 0, 0, 10000, nullptr, nullptr),
              static_cast<DWORD>(ICERR_OK));
    ASSERT_EQ(c.send(ICM_COMPRESS_BEGIN, &in, &out), ICERR_OK);
    // Another size than begun with.
    BITMAPINFOHEADER other = rgb32(64, 48);
    EXPECT_NE(ICCompress(c.h, 0, &out, buf.data(), &other, pic.data(), &ckid, &flags, 0, 0, 10000, nullptr, nullptr),
              static_cast<DWORD>(ICERR_OK));
    // The refused calls must leave the handle usable: this is the first frame actually coded, and
    // so it has to be a key frame.
    EXPECT_EQ(ICCompress(c.h, 0, &out, buf.data(), &in, pic.data(), &ckid, &flags, 0, 0, 10000, nullptr, nullptr),
              static_cast<DWORD>(ICERR_OK));
    EXPECT_GT(out.biSizeImage, 0u);
    EXPECT_EQ(flags, static_cast<DWORD>(AVIIF_KEYFRAME));
    c.send(ICM_COMPRESS_END);
    // After the end the handle is back to refusing, with arguments that worked a moment ago.
    EXPECT_NE(ICCompress(c.h, 0, &out, buf.data(), &in, pic.data(), &ckid, &flags, 1, 0, 10000, nullptr, nullptr),
              static_cast<DWORD>(ICERR_OK));
}

// The decompressor's picture against libavcodec's own decode converted by libswscale.
class DecodeCheck {
public:
    DecodeCheck(int w, int h) : ref_(false, SizeAdjustment(w, h)) {}
    // The reference picture in the decompressor's layout for the output format.
    std::vector<uint8_t> reference(const std::vector<uint8_t> &frame, const BITMAPINFOHEADER &out) {
        EXPECT_TRUE(ref_.decode(frame.data(), frame.size()));
        // A positive height asks for bottom-up rows. The conversion follows that for BGRA only, so
        // both YUY2 formats expect the top row first.
        return converted_picture(ref_, out.biCompression == kYuy2, out.biHeight > 0);
    }

private:
    // Keeps its reference pictures between calls, so each frame must be passed once and in stream
    // order.
    FfVp6Decoder ref_;
};

LRESULT decompress(const Handle &d, BITMAPINFOHEADER in, BITMAPINFOHEADER &out, const std::vector<uint8_t> &frame,
                   std::vector<uint8_t> &pic) {
    // in is a copy because its size changes with every frame. out is a reference, so the caller
    // can read back what the driver writes there; its size goes in as the room available in pic.
    in.biSizeImage = static_cast<DWORD>(frame.size());
    out.biSizeImage = static_cast<DWORD>(pic.size());
    return static_cast<LRESULT>(static_cast<int32_t>(
        ICDecompress(d.h, 0, &in, const_cast<uint8_t *>(frame.data()), &out, pic.data())));
}

TEST(Vp6Drivers, DecompressorGivesLibavcodecsPicturesCroppedInEachOutputFormat) {
    const int w = 330, h = 200;
    std::vector<std::vector<uint8_t>> frames;
    {
        // The stream ends with this block. Its payloads are copies and outlive the compressor's
        // buffer.
        Stream s(rgb32(w, h), 1500, 359);
        for (int n = 0; n < 5; ++n) frames.push_back(s.compress(picture(w, h, n, true).data()).data);
    }
    for (const BITMAPINFOHEADER &fmt : {rgb32(w, h), rgb32(w, -h), yuy2(w, h), yuy2(w, -h)}) {
        // The compressed header takes the output's height with its sign, so the two always agree
        // in size.
        const BITMAPINFOHEADER in = vp62(w, fmt.biHeight);
        Handle d(locate_decompressor(in, fmt));
        ASSERT_NE(d.h, nullptr);
        BITMAPINFOHEADER bin = in, out = fmt;
        ASSERT_EQ(d.send(ICM_DECOMPRESS_BEGIN, &bin, &out), ICERR_OK);
        // A new reference for each format, since the frames start over from the key frame.
        DecodeCheck check(w, h);
        // 264000 bytes for RGB32 and 132000 for YUY2.
        std::vector<uint8_t> pic(static_cast<size_t>(w) * h * fmt.biBitCount / 8);
        for (const auto &f : frames) {
            ASSERT_EQ(decompress(d, in, out, f, pic), ICERR_OK);
            EXPECT_EQ(out.biSizeImage, pic.size());
            EXPECT_EQ(out.biWidth, w);
            EXPECT_EQ(std::abs(out.biHeight), h);
            EXPECT_TRUE(pic == check.reference(f, fmt)) << fmt.biBitCount << " bits, height " << fmt.biHeight;
        }
        // Too small a buffer is refused.
        std::vector<uint8_t> small(pic.size() - 1);
        // One byte short. ICDecompress has no parameter for the buffer's size, so the refusal
        // depends on the biSizeImage that decompress() fills in.
        EXPECT_NE(decompress(d, in, out, frames[0], small), ICERR_OK);
        d.send(ICM_DECOMPRESS_END);
    }
}

TEST(Vp6Drivers, CorruptFramesFailAndTheNextKeyFrameDecodesAgain) {
    const int w = 176, h = 144;
    std::vector<Compressed> frames;
    {
        Stream s(rgb32(w, h), 400, 4);  // key frames at 0, 5, 10
        for (int n = 0; n < 11; ++n) frames.push_back(s.compress(picture(w, h, n, true).data()));
    }
    // The steps below rely on these two positions: frame 5 is the key frame that gets damaged and
    // later the restart point.
    ASSERT_TRUE(frames[5].key && frames[10].key);
    std::vector<uint8_t> other_size;
    {
        Stream s(rgb32(96, 64), 400, 4);
        // A valid key frame, but of 96 x 64, which does not fit the 176 x 144 the decompressor was
        // begun for.
        other_size = s.compress(picture(96, 64, 0, true).data()).data;
    }
    const BITMAPINFOHEADER in = vp62(w, h), fmt = rgb32(w, h);
    Handle d(locate_decompressor(in, fmt));
    ASSERT_NE(d.h, nullptr);
    BITMAPINFOHEADER bin = in, out = fmt;
    ASSERT_EQ(d.send(ICM_DECOMPRESS_BEGIN, &bin, &out), ICERR_OK);
    std::vector<uint8_t> pic(static_cast<size_t>(w) * h * 4);
    // Gives the decoder real reference pictures before the bad input arrives.
    for (int n = 0; n < 3; ++n) ASSERT_EQ(decompress(d, in, out, frames[n].data, pic), ICERR_OK);
    // Frames that cannot be decoded fail; those that merely decode to garbage must not crash.
    const std::vector<uint8_t> &key = frames[5].data;
    std::vector<std::vector<uint8_t>> must_fail = {
        {}, {key[0]}, std::vector<uint8_t>(key.begin(), key.begin() + 2), other_size,
    };
    std::vector<uint8_t> bad_header = key;
    bad_header[1] |= 0x01;  // interlaced, which no decoder takes
    must_fail.push_back(bad_header);
    for (const auto &f : must_fail) EXPECT_NE(decompress(d, in, out, f, pic), ICERR_OK) << f.size() << " bytes";
    uint32_t seed = 99;
    // The results are ignored on purpose: a cut frame may fail or decode to something, as long as
    // the call returns.
    for (size_t cut : {key.size() / 2, key.size() / 8, static_cast<size_t>(6), static_cast<size_t>(9)}) {
        const std::vector<uint8_t> truncated(key.begin(), key.begin() + static_cast<ptrdiff_t>(cut));
        decompress(d, in, out, truncated, pic);
    }
    // Damaged inter frames, then damaged key frames (their headers included) each followed by inter frames.
    for (int i = 0; i < 60; ++i) {
        // The first 20 rounds damage inter frames 3 and 4 in turn. The other 40 damage key frame 5
        // in even rounds and key frame 0 in odd ones.
        std::vector<uint8_t> f = i < 20 ? frames[3 + i % 2].data : frames[i % 2 ? 0 : 5].data;
        for (int k = 0; k < 8; ++k) {
            seed = seed * 1664525u + 1013904223u;
            // Every third round hits only the first 12 bytes, where the headers are; the others
            // hit anywhere in the frame.
            const size_t at = i % 3 == 0 ? seed % std::min<size_t>(f.size(), 12) : seed % f.size();
            // The | 1 keeps the mask from being zero, so each hit changes its byte.
            f[at] ^= static_cast<uint8_t>(seed >> 24 | 1);
        }
        // The top bit of the first byte is clear in a key frame. The mask 0xFF leaves the inter
        // frames as they are.
        f[0] &= i < 20 ? 0xFF : 0x7F;  // keep the key frames key frames
        decompress(d, in, out, f, pic);
        // Inter frames 1 to 4 then predict from whatever the damaged key frame left behind.
        if (i >= 20) decompress(d, in, out, frames[1 + i % 4].data, pic);
    }
    std::vector<uint8_t> garbage(3000);
    for (auto &b : garbage) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    decompress(d, in, out, garbage, pic);
    // The next key frame starts the pictures again, exactly.
    for (int n = 5; n < 11; ++n) ASSERT_EQ(decompress(d, in, out, frames[n].data, pic), ICERR_OK) << "frame " << n;
    // This decoder has seen none of the damage. Both run through frames 5 to 10, and the pictures
    // compared are those of frame 10.
    DecodeCheck fresh(w, h);
    std::vector<uint8_t> expect;
    for (int n = 5; n < 11; ++n) expect = fresh.reference(frames[n].data, fmt);
    EXPECT_TRUE(pic == expect);
    d.send(ICM_DECOMPRESS_END);
}

// Colour and alpha streams side by side as the library runs them; the encoders'
// reconstructions against vp6f (colour) and vp6a (the pair), every frame.
void expect_no_drift(int w, int h, int frames, int kbps) {
    const int aw = (w + 15) / 16 * 16, ah = (h + 15) / 16 * 16;
    ASSERT_TRUE(aw == w && ah == h) << "the alpha picture is padded by the library, not here";
    // The bit rate is shared 85 to 15: 400 kbit/s becomes 340 for colour and 60 for alpha.
    Stream colour(rgb32(w, h), kbps * 85 / 100, 359), alpha(yuy2(w, h), kbps * 15 / 100, 359);
    // f decodes the colour stream alone, a the pair of colour and alpha in one packet.
    FfVp6Decoder f(false, SizeAdjustment(w, h)), a(true, SizeAdjustment(w, h));
    int keys = 0;
    double alpha_psnr = 0, luma_psnr = 0;
    for (int n = 0; n < frames; ++n) {
        const Compressed c = colour.compress(picture(w, h, n, true).data());
        const std::vector<uint8_t> ap = alpha_picture(w, h, n);
        // Alpha is forced to a key frame whenever colour coded one, so both halves of a pair are
        // of the same kind.
        const Compressed m = alpha.compress(ap.data(), c.key);
        ASSERT_EQ(c.result, ICERR_OK);
        ASSERT_EQ(m.result, ICERR_OK);
        ASSERT_EQ(m.key, c.key);
        keys += c.key;
        ASSERT_TRUE(f.decode(c.data.data(), c.data.size())) << "frame " << n;
        const std::vector<uint8_t> rc = colour.reconstruction(), ra = alpha.reconstruction();
        ASSERT_TRUE(decoded_planes(f, w, h) == rc) << "colour drifts at frame " << n;
        // The pair starts with the colour payload's length in three bytes, highest first, then the
        // colour and the alpha payload. A length of 70000 is written as 01 11 70 in hexadecimal.
        std::vector<uint8_t> pair = {static_cast<uint8_t>(c.data.size() >> 16), static_cast<uint8_t>(c.data.size() >> 8),
                                     static_cast<uint8_t>(c.data.size())};
        pair.insert(pair.end(), c.data.begin(), c.data.end());
        pair.insert(pair.end(), m.data.begin(), m.data.end());
        ASSERT_TRUE(a.decode(pair.data(), pair.size())) << "frame " << n;
        ASSERT_TRUE(decoded_planes(a, w, h) == rc) << "vp6a colour drifts at frame " << n;
        // Only the first w * h bytes of the alpha reconstruction are compared, its luma, because
        // the pair carries no chroma for alpha.
        ASSERT_TRUE(decoded_planes(a, w, h, true) == std::vector<uint8_t>(ra.begin(), ra.begin() + w * h))
            << "alpha drifts at frame " << n;
        std::vector<uint8_t> src_alpha(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < src_alpha.size(); ++i) src_alpha[i] = ap[2 * i];
        alpha_psnr += psnr(src_alpha.data(), ra.data(), src_alpha.size());
        std::vector<uint8_t> top = picture(w, h, n, false), luma(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < luma.size(); ++i)
            luma[i] = static_cast<uint8_t>(
                std::lround(16 + (65.738 * top[4 * i + 2] + 129.057 * top[4 * i + 1] + 25.064 * top[4 * i]) / 256));
        luma_psnr += psnr(luma.data(), rc.data(), luma.size());
    }
    // Key-frame word 359 allows a distance of 360, so even the longest run, frames 0 to 359, is
    // predicted from its first frame alone. That gives any mismatch the whole run to build up.
    EXPECT_EQ(keys, 1);
    std::printf("%dx%d, %d frames at %d kbit/s: luma %.2f dB, alpha %.2f dB (reconstruction against source)\n", w, h,
                frames, kbps, luma_psnr / frames, alpha_psnr / frames);
}

TEST(Vp6Drivers, HandlesOnDifferentThreadsShareNothing) {
    const int w = 64, h = 48, frames = 8;
    auto run = [&](std::vector<std::vector<uint8_t>> &out, std::vector<uint8_t> &decoded) {
        Stream s(rgb32(w, h), 300, 359);
        for (int n = 0; n < frames; ++n) out.push_back(s.compress(picture(w, h, n, true).data()).data);
        const BITMAPINFOHEADER in = vp62(w, h), fmt = rgb32(w, h);
        Handle d(locate_decompressor(in, fmt));
        BITMAPINFOHEADER bin = in, bout = fmt;
        // Leaves decoded empty, so in a thread the comparison with the single run fails.
        if (!d.h || d.send(ICM_DECOMPRESS_BEGIN, &bin, &bout) != ICERR_OK) return;
        decoded.resize(static_cast<size_t>(w) * h * 4);
        // The buffer is reused and ends up holding the last frame's picture.
        for (const auto &f : out) decompress(d, in, bout, f, decoded);
        d.send(ICM_DECOMPRESS_END);
    };
    std::vector<std::vector<uint8_t>> alone;
    std::vector<uint8_t> alone_decoded;
    // Run on this thread first, as the result the four parallel runs must repeat byte for byte.
    run(alone, alone_decoded);
    ASSERT_EQ(alone.size(), static_cast<size_t>(frames));
    // Sized before the threads start: each one writes only its own element, and the outer vectors
    // never move.
    std::vector<std::vector<std::vector<uint8_t>>> outs(4);
    std::vector<std::vector<uint8_t>> decoded(4);
    std::vector<std::thread> threads;
    // i is captured by value because the loop goes on changing it while the threads run.
    for (size_t i = 0; i < outs.size(); ++i) threads.emplace_back([&, i] { run(outs[i], decoded[i]); });
    // All threads must be finished before their results are read.
    for (auto &t : threads) t.join();
    for (size_t i = 0; i < outs.size(); ++i) {
        EXPECT_TRUE(outs[i] == alone) << "thread " << i;
        EXPECT_TRUE(decoded[i] == alone_decoded) << "thread " << i;
    }
}

// A small size of 11 x 9 macroblocks with 60 frames, quick enough for each build.
TEST(Vp6Drivers, ReconstructionIsWhatLibavcodecDecodesColourAndAlpha) { expect_no_drift(176, 144, 60, 400); }

TEST(Vp6Drivers, NoDriftOverAKeyFrameDistanceOf360At640x480) {
    // The acceptance size; the sanitizer build takes a shorter run of it.
    expect_no_drift(640, 480, kSanitized ? 20 : 360, 1000);
}

}  // namespace
