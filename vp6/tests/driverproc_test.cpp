// SPDX-License-Identifier: LGPL-2.1-or-later
// The single driver function of the Windows codec DLL, called directly as
// msvfw32 calls a DLL's DriverProc: one instance per DRV_OPEN, whatever the
// mode, answering for both directions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/state.h"
#include "include/norvane_vp6.h"
#include "synthetic.h"
#include "vp6_codec.h"

namespace {

// 64 by 48 is 4 by 3 whole 16-pixel macroblocks, so no padding of partial blocks enters the round
// trip below.
constexpr int kW = 64, kH = 48;

// Opens an instance on construction and closes it on destruction, so a test that leaves early on a
// failed ASSERT still sends DRV_CLOSE. An id of 0 means the open was refused, and then nothing is
// closed. Copying is deleted because two copies would close the same id twice.
struct Driver {
    DWORD_PTR id = 0;
    explicit Driver(DWORD mode, DWORD type = vp6codec::kFccVidc) {
        open.dwSize = sizeof open;
        open.fccType = type;
        open.fccHandler = vp6codec::kFccHandler;
        open.dwFlags = mode;
        id = static_cast<DWORD_PTR>(call(DRV_OPEN, 0, reinterpret_cast<LPARAM>(&open)));
    }
    ~Driver() {
        if (id) {
            EXPECT_EQ(call(DRV_CLOSE), DRVCNF_OK);
        }
    }
    Driver(const Driver &) = delete;
    Driver &operator=(const Driver &) = delete;
    LRESULT call(UINT msg, LPARAM p1 = 0, LPARAM p2 = 0) const { return NorvaneVp6_DriverProc(id, nullptr, msg, p1, p2); }
    template <class A, class B> LRESULT send(UINT msg, A *p1, B *p2) const {
        return call(msg, reinterpret_cast<LPARAM>(p1), reinterpret_cast<LPARAM>(p2));
    }
    // Kept as a member so that a test can read dwError, which the driver fills in through the
    // pointer passed with DRV_OPEN. Its initialiser zeroes the fields the constructor does not
    // set, before the constructor body runs.
    ICOPEN open{};
};

// The negative height makes the picture top-down. Source and decoded output both use this header,
// so their bytes can be compared index by index. The image size is 64 * 48 * 4 = 12288 bytes, as
// 32-bit rows need no padding.
BITMAPINFOHEADER rgb32() {
    BITMAPINFOHEADER bi{};
    bi.biSize = sizeof bi;
    bi.biWidth = kW;
    bi.biHeight = -kH;
    bi.biPlanes = 1;
    bi.biBitCount = 32;
    bi.biCompression = BI_RGB;
    bi.biSizeImage = kW * kH * 4;
    return bi;
}

// Copies up to the terminating zero, which the string must have, into a type that compares with
// u"" literals.
std::u16string text(const WCHAR *w) {
    std::u16string s;
    while (*w) s += static_cast<char16_t>(*w++);
    return s;
}

// A compressor nobody tuned codes with the encoder's own defaults.
TEST(Vp6DriverProc, DefaultRecordReadsBackAsTheEncodersDefaults) {
    vp6::EncoderSettings defaults;
    defaults.width = kW;
    defaults.height = kH;
    const vp6::EncoderSettings read = vp6::StateRecord().settings(kW, kH, false);
    EXPECT_TRUE(read == defaults) << "key-frame distance " << read.key_interval << " against "
                                  << defaults.key_interval << ", " << read.target_kbps << " kbit/s";
}

TEST(Vp6DriverProc, LifecycleOpensAnInstanceForEveryModeButDrawing) {
    for (const UINT msg : {DRV_LOAD, DRV_ENABLE, DRV_DISABLE, DRV_FREE, DRV_INSTALL, DRV_REMOVE})
        EXPECT_EQ(NorvaneVp6_DriverProc(0, nullptr, msg, 0, 0), DRVCNF_OK) << "message " << msg;
    // No configuration dialog, for the driver or the codec.
    EXPECT_EQ(NorvaneVp6_DriverProc(0, nullptr, DRV_QUERYCONFIGURE, 0, 0), 0);
    // Each Driver lives for one pass of the loop, so its destructor also checks that DRV_CLOSE
    // works for that mode before the next one opens.
    for (const DWORD mode : {ICMODE_COMPRESS, ICMODE_DECOMPRESS, ICMODE_FASTDECOMPRESS, ICMODE_QUERY}) {
        Driver d(mode);
        EXPECT_NE(d.id, 0u) << "mode " << mode;
        EXPECT_EQ(d.open.dwError, ICERR_OK);
    }
    Driver draw(ICMODE_DRAW);
    EXPECT_EQ(draw.id, 0u);
    EXPECT_EQ(draw.open.dwError, ICERR_UNSUPPORTED);
    // ICMODE_QUERY was accepted above with the video type, so here it is the type alone that gets
    // the open refused.
    Driver audio(ICMODE_QUERY, vp6codec::FourCC('a', 'u', 'd', 'c'));
    EXPECT_EQ(audio.id, 0u);
    // Opened as a plain driver, without an ICOPEN (a control panel does that).
    const LRESULT plain = NorvaneVp6_DriverProc(0, nullptr, DRV_OPEN, 0, 0);
    EXPECT_NE(plain, 0);
    // No Driver object owns this id, so it has to be closed by hand.
    EXPECT_EQ(NorvaneVp6_DriverProc(static_cast<DWORD_PTR>(plain), nullptr, DRV_CLOSE, 0, 0), DRVCNF_OK);
    // With id 0 there is no instance to read a state from, hence the bad handle, whereas
    // ICM_GETINFO with a null buffer only reports the size it needs and works without one.
    EXPECT_EQ(NorvaneVp6_DriverProc(0, nullptr, ICM_GETSTATE, 0, 0), ICERR_BADHANDLE);
    EXPECT_EQ(NorvaneVp6_DriverProc(0, nullptr, ICM_GETINFO, 0, 0), static_cast<LRESULT>(sizeof(ICINFO)));
}

TEST(Vp6DriverProc, InfoDescribesTheCodecAndDialogsAreUnsupported) {
    Driver d(ICMODE_QUERY);
    ASSERT_NE(d.id, 0u);
    EXPECT_EQ(d.call(ICM_GETINFO), static_cast<LRESULT>(sizeof(ICINFO)));
    ICINFO info{};
    EXPECT_EQ(d.call(ICM_GETINFO, reinterpret_cast<LPARAM>(&info), sizeof info), static_cast<LRESULT>(sizeof info));
    EXPECT_EQ(info.dwSize, sizeof info);
    EXPECT_EQ(info.fccType, vp6codec::kFccVidc);
    EXPECT_EQ(info.fccHandler, vp6codec::kFccHandler);
    EXPECT_EQ(info.dwFlags, static_cast<DWORD>(VIDCF_TEMPORAL | VIDCF_FASTTEMPORALC | VIDCF_FASTTEMPORALD));
    EXPECT_EQ(info.dwVersionICM, static_cast<DWORD>(ICVERSION));
    EXPECT_EQ(text(info.szName), u"Norvane VP6");
    EXPECT_EQ(text(info.szDescription), u"Norvane VP6 (vp62)");
    // A shorter buffer gets what fits, and nothing beyond it.
    std::vector<unsigned char> part(12, 0xEE);
    // The buffer holds 12 bytes but the message claims 8, so the return value must be 8 and the
    // byte at index 8 must keep its 0xEE fill.
    EXPECT_EQ(d.call(ICM_GETINFO, reinterpret_cast<LPARAM>(part.data()), 8), 8);
    EXPECT_EQ(std::memcmp(part.data(), &info, 8), 0);
    EXPECT_EQ(part[8], 0xEE);
    for (const UINT msg : {ICM_ABOUT, ICM_CONFIGURE}) {
        EXPECT_EQ(d.call(msg, -1), ICERR_UNSUPPORTED) << "asking whether there is one, message " << msg;
        EXPECT_EQ(d.call(msg, 0), ICERR_UNSUPPORTED) << "message " << msg;
    }
}

TEST(Vp6DriverProc, OneInstanceCompressesKeepsStateAndDecompresses) {
    Driver d(ICMODE_QUERY);
    ASSERT_NE(d.id, 0u);
    // The state record goes to the compressor.
    const LRESULT bytes = d.call(ICM_GETSTATE);
    ASSERT_EQ(bytes, static_cast<LRESULT>(vp6codec::state::kWords * 4));
    std::vector<uint32_t> state(vp6codec::state::kWords);
    // The return conventions differ: without a buffer ICM_GETSTATE gives the size in bytes, with
    // one it gives ICERR_OK, and ICM_SETSTATE below gives the number of bytes it took.
    ASSERT_EQ(d.call(ICM_GETSTATE, reinterpret_cast<LPARAM>(state.data()), bytes), ICERR_OK);
    EXPECT_EQ(state[0], vp6codec::state::kMagic);
    state[vp6codec::state::kWordBitRate] = 400;
    EXPECT_EQ(d.call(ICM_SETSTATE, reinterpret_cast<LPARAM>(state.data()), bytes), bytes);

    BITMAPINFOHEADER in = rgb32(), coded = rgb32();
    const LRESULT room = d.send(ICM_COMPRESS_GET_SIZE, &in, &coded);
    ASSERT_GT(room, 0);
    ASSERT_EQ(d.send(ICM_COMPRESS_BEGIN, &in, &coded), ICERR_OK);
    std::vector<uint8_t> picture, frame(static_cast<size_t>(room)), back(kW * kH * 4);
    synthetic_frame(kW, kH, 0, picture);
    DWORD flags = 0, ckid = 0;
    ICCOMPRESS ic{};
    // The frame must be a key frame, since the decompressor started further down has no earlier
    // picture to predict from.
    ic.dwFlags = ICCOMPRESS_KEYFRAME;
    ic.lpbiOutput = &coded;
    ic.lpOutput = frame.data();
    ic.lpbiInput = &in;
    ic.lpInput = picture.data();
    ic.lpckid = &ckid;
    ic.lpdwFlags = &flags;
    ic.dwQuality = vp6codec::kQualityHigh;
    ASSERT_EQ(d.call(ICM_COMPRESS, reinterpret_cast<LPARAM>(&ic), sizeof ic), ICERR_OK);
    EXPECT_EQ(flags, static_cast<DWORD>(AVIIF_KEYFRAME));
    ASSERT_GT(coded.biSizeImage, 0u);
    EXPECT_EQ(d.call(ICM_COMPRESS_END), ICERR_OK);

    // The same instance decodes the frame it made.
    BITMAPINFOHEADER out = rgb32();
    ASSERT_EQ(d.send(ICM_DECOMPRESS_BEGIN, &coded, &out), ICERR_OK);
    ICDECOMPRESS id{};
    id.lpbiInput = &coded;
    id.lpInput = frame.data();
    id.lpbiOutput = &out;
    id.lpOutput = back.data();
    ASSERT_EQ(d.call(ICM_DECOMPRESS, reinterpret_cast<LPARAM>(&id), sizeof id), ICERR_OK);
    long err = 0;
    // Every fourth byte is alpha and is left out, because only colour is compared. The limit is a
    // sum: 64 * 48 * 3 = 9216 samples at 8 levels each allow a total error just below 73728.
    for (size_t i = 0; i < back.size(); ++i)
        if (i % 4 != 3) err += std::labs(static_cast<long>(back[i]) - picture[i]);
    EXPECT_LT(err, 8L * kW * kH * 3) << "mean error over 8 levels a sample";
    EXPECT_EQ(d.call(ICM_DECOMPRESS_END), ICERR_OK);
    // Messages neither side answers.
    EXPECT_EQ(d.call(ICM_USER + 0x200), ICERR_UNSUPPORTED);
}

}  // namespace
