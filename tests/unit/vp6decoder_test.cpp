// SPDX-License-Identifier: LGPL-2.1-or-later
// The VP6 decoder against the recording Video for Windows driver.
#include <climits>
#include <functional>
#include <vector>

#include "norvane.h"
#include "vp6_fixture.h"

namespace {

using testdouble::DecompressReply;
using testdouble::Pattern;
using namespace vp6test;

// A decoder handle is made for each test but left unopened, so a test picks its own format and
// size with FlvDecoder_Open. The outputs of a decode are kept as members, which lets a test place
// marker values in them first and see afterwards whether the call wrote anything.
class Vp6DecoderTest : public Vp6Test {
protected:
    void SetUp() override {
        Vp6Test::SetUp();
        handle = FlvDecoder_Create(1, 4);
        ASSERT_NE(handle, nullptr);
    }
    // Vp6Test::TearDown calls this before it counts open instances, so a decompressor a test
    // leaves open has to be closed by freeing the decoder, or the count fails.
    void Release() override {
        FlvDecoder_Free(handle);
        handle = nullptr;
    }
    int Decode(const std::vector<uint8_t> &frame) {
        return FlvDecoder_DecodeVideo(handle, frame.data(), static_cast<int>(frame.size()), &data, &size, &width,
                                      &height);
    }

    FlvDecoderHandle handle = nullptr;
    const unsigned char *data = nullptr;
    // Starting at -1 tells an output that was never written from one that was cleared to 0.
    int size = -1, width = -1, height = -1;
};

// Walks one whole life of a decompressor per case: open, one frame, close, close again. Codes 0
// and 6 give the same 32-bit RGB picture, code 1 gives YUY2 at two bytes per pixel. The compressed
// side is described at 12 bits per pixel rounded down: 3x3 is 9 * 12 / 8 = 13.5, so 13 bytes. For
// a height of -48 the sizes come from 48 rows, while the header keeps the sign.
TEST_F(Vp6DecoderTest, TheOutputFormatCodeSetsTheDecodedPicture) {
    struct Case {
        int code, w, h;
        WORD bits;
        DWORD compression;
        DWORD pictureBytes, streamBytes;
    } cases[] = {
        {0, 320, 240, 32, BI_RGB, 320 * 240 * 4, 320 * 240 * 12 / 8},
        {6, 320, 240, 32, BI_RGB, 320 * 240 * 4, 320 * 240 * 12 / 8},
        {1, 320, 240, 16, FourCC('Y', 'U', 'Y', '2'), 320 * 240 * 2, 320 * 240 * 12 / 8},
        {0, 3, 3, 32, BI_RGB, 36, 13},
        {1, 3, 3, 16, FourCC('Y', 'U', 'Y', '2'), 18, 13},
        {0, 64, -48, 32, BI_RGB, 64 * 48 * 4, 64 * 48 * 12 / 8},  // top-down rows
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + ", " + std::to_string(c.w) + "x" + std::to_string(c.h));
        // Instances are numbered from 0 again after a reset, which is why the checks below can ask
        // for instance 0 in every case.
        vfw().Reset();
        ASSERT_EQ(FlvDecoder_Open(handle, c.code, c.w, c.h), 1);
        EXPECT_EQ(vfw().Names(0), (std::vector<std::string>{"OPEN", "DECOMPRESS_QUERY", "DECOMPRESS_BEGIN"}));
        EXPECT_EQ(vfw().To(0, DRV_OPEN).at(0).open.dwFlags, static_cast<DWORD>(ICMODE_DECOMPRESS));

        BITMAPINFOHEADER in{};
        in.biSize = 40;
        in.biWidth = c.w;
        in.biHeight = c.h;
        in.biPlanes = 1;
        in.biBitCount = 12;
        in.biCompression = FourCC('V', 'P', '6', '2');
        in.biSizeImage = c.streamBytes;
        // The output header starts as a copy of the input one, so size, planes and the signed
        // height must agree; just the depth, compression and image size differ.
        BITMAPINFOHEADER out = in;
        out.biBitCount = c.bits;
        out.biCompression = c.compression;
        out.biSizeImage = c.pictureBytes;
        for (UINT msg : {ICM_DECOMPRESS_QUERY, ICM_DECOMPRESS_BEGIN}) {
            const auto m = vfw().To(0, msg).at(0);
            EXPECT_TRUE(SameFormat(m.in, in)) << testdouble::MessageName(msg) << " " << Describe(m.in);
            EXPECT_TRUE(SameFormat(m.out, out)) << testdouble::MessageName(msg) << " " << Describe(m.out);
        }

        // 37 bytes is far from the stream size announced at Open for the larger pictures, which
        // shows that the input header is updated to the real frame length before the driver sees
        // it.
        const std::vector<uint8_t> frame = Pattern(0x20, 37);
        ASSERT_EQ(Decode(frame), 1);
        const auto decompress = vfw().To(0, ICM_DECOMPRESS).at(0);
        EXPECT_EQ(decompress.decompress.dwFlags, 0u);
        EXPECT_EQ(Address(decompress.decompress.lpInput), Address(frame.data())) << "the frame goes as it is";
        EXPECT_EQ(decompress.in.biSizeImage, 37u) << "the input size is the frame's";
        EXPECT_EQ(decompress.out.biSizeImage, c.pictureBytes) << "the output size is the buffer's";
        EXPECT_EQ(decompress.data, frame);
        EXPECT_EQ(Address(data), Address(decompress.decompress.lpOutput)) << "decoded straight into the buffer";
        EXPECT_EQ(size, static_cast<int>(c.pictureBytes));
        EXPECT_EQ(width, c.w);
        EXPECT_EQ(height, c.h);
        EXPECT_EQ(Bytes(data, size), Pattern(0x80, c.pictureBytes));

        // Marks the end of the log so far, so that only messages caused by Close are compared.
        const size_t mark = vfw().messages.size();
        FlvDecoder_Close(handle);
        EXPECT_EQ(NamesSince(vfw().messages, mark, 0), (std::vector<std::string>{"DECOMPRESS_END", "CLOSE"}));
        const size_t closed = vfw().messages.size();
        FlvDecoder_Close(handle);
        EXPECT_EQ(vfw().messages.size(), closed) << "a second Close does nothing";
    }
}

// A refused frame must not cost the decoder its decompressor. Five replies are scripted and the
// decoder has to come through the two bad ones still open, with a single driver instance for the
// whole run.
TEST_F(Vp6DecoderTest, ARejectedFrameFailsAndTheNextGoesToTheSameDecompressor) {
    ASSERT_EQ(FlvDecoder_Open(handle, 0, 16, 16), 1);
    // The buffer for 16x16 at 32 bits is 16 * 16 * 4 = 1024 bytes. A reported size of 100 is
    // passed on to the host, whereas 1025 fails the frame although the driver returned ICERR_OK.
    vfw().Script(0).decompress = {
        {ICERR_OK, 1, false, 0},
        {ICERR_BADFORMAT, 2, false, 0},
        {ICERR_OK, 3, true, 100},           // a smaller picture than the buffer
        {ICERR_OK, 4, true, 16 * 16 * 4 + 1},  // more than the buffer holds
        {ICERR_OK, 5, false, 0},
    };
    const std::vector<uint8_t> frame = Pattern(0, 10);
    // Failure clears all four outputs, and the following success must fill them again, including
    // the full 1024 after a frame of 100.
    struct Step {
        int result, size, width, height;
    } steps[] = {
        {1, 1024, 16, 16}, {0, 0, 0, 0}, {1, 100, 16, 16}, {0, 0, 0, 0}, {1, 1024, 16, 16},
    };
    for (const auto &s : steps) {
        EXPECT_EQ(Decode(frame), s.result);
        EXPECT_EQ(data == nullptr, s.result == 0);
        EXPECT_EQ(size, s.size);
        EXPECT_EQ(width, s.width);
        EXPECT_EQ(height, s.height);
    }
    EXPECT_EQ(FlvDecoder_DecodeAudio(handle, 1, 2, 3, 4), 0);
    EXPECT_EQ(vfw().Opens(), 1);
    EXPECT_EQ(vfw().To(0, ICM_DECOMPRESS).size(), 5u) << "audio reaches no decompressor";
    // The last request follows replies that reported 100 and 1025 bytes, so 1024 here means
    // neither was carried over into the output header.
    EXPECT_EQ(vfw().To(0, ICM_DECOMPRESS).back().out.biSizeImage, 1024u) << "each frame is given the whole buffer";
}

// Each case first opens a good 16x16 decoder, then tries an Open that must fail. The earlier
// decompressor is gone even when the new arguments are refused before any driver is asked. On the
// size limits, 65536 * 16384 * 4 is 2^32 and the same picture at two bytes per pixel is 2^31, one
// more than an int holds. A failure after DECOMPRESS_BEGIN has to be undone with DECOMPRESS_END
// before CLOSE.
TEST_F(Vp6DecoderTest, RejectedOpensLeaveTheDecoderClosed) {
    struct Case {
        const char *what;
        int code, w, h;
        std::function<void()> arrange;
        std::vector<std::string> messages;  // to the instance after the earlier one
    } cases[] = {
        {"output format 2", 2, 320, 240, [] {}, {}},
        {"output format 7", 7, 320, 240, [] {}, {}},
        {"output format -1", -1, 320, 240, [] {}, {}},
        {"zero width", 0, 0, 240, [] {}, {}},
        {"zero height", 0, 320, 0, [] {}, {}},
        {"negative width", 0, -320, 240, [] {}, {}},
        {"a height without an absolute value", 0, 320, INT_MIN, [] {}, {}},
        {"a picture of 4 GiB", 0, 65536, 16384, [] {}, {}},
        {"a picture beyond what a size can hold", 1, 65536, 16384, [] {}, {}},
        {"no decompressor takes the formats", 0, 320, 240,
         [] { vfw().Script(1).query = ICERR_BADFORMAT; }, {"OPEN", "DECOMPRESS_QUERY", "CLOSE"}},
        {"the decompressor refuses to begin", 0, 320, 240,
         [] { vfw().Script(1).decompressBegin = ICERR_BADFORMAT; },
         {"OPEN", "DECOMPRESS_QUERY", "DECOMPRESS_BEGIN", "CLOSE"}},
        {"the picture buffer cannot be allocated", 1, 320, 240,
         [] { testdouble::FailAllocation(320 * 240 * 2); },
         {"OPEN", "DECOMPRESS_QUERY", "DECOMPRESS_BEGIN", "DECOMPRESS_END", "CLOSE"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vfw().Reset();
        // An allocation failure armed by one case would otherwise remain for the next one's good
        // Open.
        testdouble::ClearAllocationFailures();
        ASSERT_EQ(FlvDecoder_Open(handle, 0, 16, 16), 1);
        // Arranged after the good Open, so the failure meets the second one. That Open gets driver
        // instance 1, hence Script(1) in the table.
        c.arrange();
        const size_t mark = vfw().messages.size();
        EXPECT_EQ(FlvDecoder_Open(handle, c.code, c.w, c.h), 0);
        EXPECT_EQ(NamesSince(vfw().messages, mark, 0), (std::vector<std::string>{"DECOMPRESS_END", "CLOSE"}))
            << "the earlier decompressor is closed first";
        EXPECT_EQ(NamesSince(vfw().messages, mark, 1), c.messages);
        EXPECT_EQ(vfw().OpenInstances(), 0);

        // A closed decoder leaves the outputs alone, unlike an open one whose frame is refused,
        // which clears them. Markers are needed to see the difference.
        const unsigned char sentinel[1] = {0};
        data = sentinel;
        size = width = height = 42;
        EXPECT_EQ(Decode(Pattern(0, 8)), 0);
        EXPECT_EQ(data, sentinel) << "a closed decoder writes nothing";
        EXPECT_EQ(size, 42);
        EXPECT_EQ(width, 42);
        EXPECT_EQ(height, 42);
    }
    EXPECT_TRUE(checks().empty()) << "the decoder reports nothing";
}

// The handle has never been opened here, so neither Close nor Decode may reach the driver; size
// keeps the fixture's -1.
TEST_F(Vp6DecoderTest, DecodingBeforeOpenAndClosingANewDecoderDoNothing) {
    FlvDecoder_Close(handle);
    FlvDecoder_Close(handle);
    const unsigned char sentinel[1] = {0};
    data = sentinel;
    EXPECT_EQ(Decode(Pattern(0, 8)), 0);
    EXPECT_EQ(data, sentinel);
    EXPECT_EQ(size, -1);
    EXPECT_EQ(vfw().Opens(), 0);
    EXPECT_TRUE(vfw().messages.empty());
}

// Order matters as well as content: instance 0 must be ended and closed before instance 1 is
// opened, so two decompressors never exist side by side.
TEST_F(Vp6DecoderTest, ASecondOpenEndsTheFirstDecompressionBeforeLocatingAgain) {
    ASSERT_EQ(FlvDecoder_Open(handle, 0, 32, 32), 1);
    const size_t mark = vfw().messages.size();
    ASSERT_EQ(FlvDecoder_Open(handle, 1, 16, 16), 1);
    const std::vector<testdouble::VfwMessage> after(vfw().messages.begin() + static_cast<long>(mark),
                                                    vfw().messages.end());
    EXPECT_EQ(Sequence(after), (std::vector<std::string>{"0:DECOMPRESS_END", "0:CLOSE", "1:OPEN",
                                                         "1:DECOMPRESS_QUERY", "1:DECOMPRESS_BEGIN"}));
    ASSERT_EQ(Decode(Pattern(0, 8)), 1);
    // 512 bytes for 16x16 YUY2; the first Open's buffer of 32 * 32 * 4 = 4096 must no longer set
    // the size.
    EXPECT_EQ(size, 16 * 16 * 2) << "the second Open's buffer";
}

}  // namespace
