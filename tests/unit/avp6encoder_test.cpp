// SPDX-License-Identifier: LGPL-2.1-or-later
// The VP6 alpha encoder against the recording Video for Windows driver:
// instance 0 is the colour compressor, instance 1 the alpha compressor.
#include <algorithm>
#include <climits>
#include <functional>
#include <vector>

#include "norvane.h"
#include "vp6_fixture.h"

namespace {

using testdouble::CompressReply;
using testdouble::Pattern;
using testdouble::VfwMessage;
using namespace vp6test;

// The reply of the colour compressor to COMPRESS_GET_SIZE, its largest frame. With kAlphaSize and
// the four bytes in front of the frames it makes a payload buffer of 4096 + 1024 + 4 = 5124 bytes,
// the amount the allocation test lets fail.
constexpr LRESULT kColourSize = 4096;
constexpr LRESULT kAlphaSize = 1024;
constexpr size_t kRecordBytes = 192;  // exactly 48 words
constexpr int kColour = 0, kAlpha = 1;
// The text of the library's check exactly as the recorder returns it. Failed checks are compared
// as strings, so this has to match the checked expression character for character.
const char *const kAlphaCheck = "(bIsKeyFrame && dwCompFlags) || !bIsKeyFrame";

// Settings that open with the scripts of Arrange; tests change single fields from here. A positive
// height means bottom-up rows, a negative one top-down rows.
FlvEncoderSettings Settings(int width, int height) {
    FlvEncoderSettings s{};
    s.codec = 5;
    s.bitRate = 1000000;
    s.width = width;
    s.height = height;
    s.keyFrameInterval = 25;
    return s;
}

// The alpha picture a picture should give: the picture's rows top row first
// as (alpha, 0) pairs, padded with zero pixels, then the zero rows.
std::vector<uint8_t> ExpectedAlpha(const std::vector<uint8_t> &bottomUp, int width, int rows) {
    // Both sides are rounded up to whole blocks of 16: 330 becomes 345 / 16 * 16 = 336 and 200
    // becomes 215 / 16 * 16 = 208.
    const int alphaWidth = (width + 15) / 16 * 16;
    const int alphaRows = (rows + 15) / 16 * 16;
    // Everything starts as zero, so the loop below writes just the alpha bytes. The second byte of
    // each pair, the columns on the right and the rows at the bottom are already right.
    std::vector<uint8_t> out(static_cast<size_t>(alphaWidth) * static_cast<size_t>(alphaRows) * 2, 0);
    for (int r = 0; r < rows; ++r) {
        const size_t to = static_cast<size_t>(r) * static_cast<size_t>(alphaWidth) * 2;
        // Output row 0 is the last row of the bottom-up input. Of the four bytes of a pixel the
        // alpha value is the one at offset 3.
        const size_t from = static_cast<size_t>(rows - 1 - r) * static_cast<size_t>(width) * 4;
        for (int x = 0; x < width; ++x) out[to + static_cast<size_t>(x) * 2] = bottomUp[from + static_cast<size_t>(x) * 4 + 3];
    }
    return out;
}

// Each test gets a handle that is created but not opened. Tests script the driver double, call
// Open and Encode, then read back the recorded messages by instance number. Those numbers follow
// the order in which compressors are opened, so Arrange has to run again before another Open that
// expects instances 0 and 1.
class AlphaEncoderTest : public Vp6Test {
protected:
    void SetUp() override {
        Vp6Test::SetUp();
        Arrange();
        handle = FlvEncoder_Create(1, 5);
        ASSERT_NE(handle, nullptr);
    }
    void Release() override {
        FlvEncoder_Free(handle);
        handle = nullptr;
    }
    // A colour compressor with a record of its own and an alpha compressor
    // with a smaller largest frame.
    static void Arrange() {
        // Drops the recorded messages and the scripts of an earlier case, and the next line any
        // allocation failure still armed. The bridge double is not reset here; a test that counts
        // bridge calls over several cases does that itself.
        vfw().Reset();
        testdouble::ClearAllocationFailures();
        auto &colour = vfw().Script(kColour);
        // The flag of StateRecord says whether the record carries the magic without which the
        // encoder does not tune it.
        colour.state = StateRecord(kRecordBytes, true);
        colour.getSize = kColourSize;
        // The reply fields are result, frame size, flags and the seed of the byte pattern written
        // as the frame. Flags of 0 mean no key frame.
        colour.compressDefault = CompressReply{ICERR_OK, 300, 0, 0x10};
        auto &alpha = vfw().Script(kAlpha);
        alpha.state = StateRecord(kRecordBytes, false);  // never read
        alpha.getSize = kAlphaSize;
        alpha.compressDefault = CompressReply{ICERR_OK, 100, 0, 0xC0};
    }
    int Open(const FlvEncoderSettings &s) { return FlvEncoder_Open(handle, &s); }
    // The results land in data, size and type, which keep their values between calls. A test can
    // therefore plant a value first and see whether the call overwrote it.
    int Encode(const std::vector<uint8_t> &picture, int force = 0) {
        return FlvEncoder_EncodeVideo(handle, picture.data(), 0, force, &data, &size, &type);
    }
    static std::vector<VfwMessage> Compresses(int instance) { return vfw().To(instance, ICM_COMPRESS); }

    FlvEncoderHandle handle = nullptr;
    const unsigned char *data = nullptr;
    // No frame has a size or type of -1, so a value still there shows that nothing was written.
    int size = -1;
    int type = -1;
};

TEST_F(AlphaEncoderTest, OpenLocatesBothCompressorsTunesBothAndCloseGivesBackOnlyTheColourRecord) {
    // Copied before Open, because this untuned record is what Close has to hand back to the
    // compressor.
    const auto original = vfw().Script(kColour).state;
    ASSERT_EQ(Open(Settings(330, -200)), 1);
    // Both compressors are located before either is tuned, and both report their largest frame
    // before either begins. GETSTATE goes to instance 0 alone, while SETSTATE goes to both.
    EXPECT_EQ(Sequence(vfw().messages),
              (std::vector<std::string>{"0:OPEN", "0:COMPRESS_QUERY", "1:OPEN", "1:COMPRESS_QUERY", "0:GETSTATE",
                                        "0:GETSTATE", "0:SETSTATE", "1:SETSTATE", "0:COMPRESS_GET_SIZE",
                                        "1:COMPRESS_GET_SIZE", "0:COMPRESS_BEGIN", "1:COMPRESS_BEGIN"}));

    BITMAPINFOHEADER colour{};
    colour.biSize = 40;
    colour.biWidth = 330;
    // The height is positive although the settings say -200: the compressors are told of bottom-up
    // rows, and top-down pictures are flipped before they are compressed.
    colour.biHeight = 200;
    colour.biPlanes = 1;
    colour.biBitCount = 32;
    colour.biClrUsed = 256;
    colour.biClrImportant = 256;
    BITMAPINFOHEADER alpha = colour;
    // The alpha picture has sides rounded up to 16 and two bytes a pixel, which gives 336 * 208 *
    // 2 = 139776 bytes. Unlike the colour format it states its image size.
    alpha.biWidth = 336;
    alpha.biHeight = 208;
    alpha.biBitCount = 16;
    alpha.biCompression = FourCC('Y', 'U', 'Y', '2');
    alpha.biSizeImage = 336 * 208 * 2;
    for (auto [instance, expected] : {std::pair{kColour, colour}, std::pair{kAlpha, alpha}}) {
        const auto query = vfw().To(instance, ICM_COMPRESS_QUERY).at(0);
        EXPECT_TRUE(SameFormat(query.in, expected)) << instance << ": " << Describe(query.in);
        EXPECT_FALSE(query.hasOut);
        EXPECT_EQ(vfw().To(instance, DRV_OPEN).at(0).open.fccHandler, FourCC('v', 'p', '6', '2'));
        // The query names an input format only. These two messages carry the same format as input
        // and output.
        for (UINT msg : {ICM_COMPRESS_GET_SIZE, ICM_COMPRESS_BEGIN}) {
            const auto m = vfw().To(instance, msg).at(0);
            EXPECT_TRUE(SameFormat(m.in, expected)) << instance << " " << testdouble::MessageName(msg);
            EXPECT_TRUE(SameFormat(m.out, expected)) << instance << " " << testdouble::MessageName(msg);
        }
    }
    const auto colourRecord = vfw().To(kColour, ICM_SETSTATE).at(0).record;
    const auto alphaRecord = vfw().To(kAlpha, ICM_SETSTATE).at(0).record;
    // Bit rate 1000000 gives 850 for colour, and key-frame interval 25 gives a distance of 24.
    // WithWords changes the listed words of the original, so the comparison also proves that the
    // others were left alone.
    EXPECT_EQ(colourRecord, WithWords(original, {{kWordBitRate, 850}, {kWordKeyDistance, 24}, {kWordRateMode, 0}, {kWordBufferSeconds, 2}, {kWordBilinear, 0}}));
    EXPECT_EQ(alphaRecord, WithWords(colourRecord, {{kWordBitRate, 150}})) << "the colour record with the alpha share";

    // Marks the end of the messages of Open, so that what Close sends can be compared by itself.
    const size_t mark = vfw().messages.size();
    FlvEncoder_Close(handle);
    const std::vector<VfwMessage> after(vfw().messages.begin() + static_cast<long>(mark), vfw().messages.end());
    // The alpha compressor goes first. The colour compressor gets its record back after
    // COMPRESS_END and before CLOSE, while it can still take messages; the alpha compressor gets
    // no SETSTATE here.
    EXPECT_EQ(Sequence(after), (std::vector<std::string>{"1:COMPRESS_END", "1:CLOSE", "0:COMPRESS_END",
                                                         "0:SETSTATE", "0:CLOSE"}));
    EXPECT_EQ(vfw().To(kColour, ICM_SETSTATE).back().record, original);
    const size_t closed = vfw().messages.size();
    FlvEncoder_Close(handle);
    EXPECT_EQ(vfw().messages.size(), closed) << "a second Close does nothing";
}

// Open succeeds without tuning when the record is not recognised, and no SETSTATE is sent before
// the compressors start. A record that was read is still written back on Close; with an empty
// record only one GETSTATE is sent and there is nothing to write back.
TEST_F(AlphaEncoderTest, RecordsThatCannotBeTunedAreLeftAsTheyAre) {
    const std::vector<std::string> located = {"0:OPEN", "0:COMPRESS_QUERY", "1:OPEN", "1:COMPRESS_QUERY"};
    const std::vector<std::string> started = {"0:COMPRESS_GET_SIZE", "1:COMPRESS_GET_SIZE", "0:COMPRESS_BEGIN",
                                              "1:COMPRESS_BEGIN"};
    // Joins message lists. The first list is taken by value, so the shared prefixes stay unchanged
    // for the next case.
    auto plus = [](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char *what;
        // The second case holds 47 * 4 = 188 bytes, one word short of the 48 that tuning needs, so
        // the magic alone is not enough.
        std::vector<uint8_t> record;
        std::vector<std::string> open, close;
    } cases[] = {
        {"no magic", StateRecord(kRecordBytes, false), plus(plus(located, {"0:GETSTATE", "0:GETSTATE"}), started),
         {"1:COMPRESS_END", "1:CLOSE", "0:COMPRESS_END", "0:SETSTATE", "0:CLOSE"}},
        {"the magic in fewer than 48 words", StateRecord(47 * 4, true),
         plus(plus(located, {"0:GETSTATE", "0:GETSTATE"}), started),
         {"1:COMPRESS_END", "1:CLOSE", "0:COMPRESS_END", "0:SETSTATE", "0:CLOSE"}},
        {"no record", {}, plus(plus(located, {"0:GETSTATE"}), started),
         {"1:COMPRESS_END", "1:CLOSE", "0:COMPRESS_END", "0:CLOSE"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Arrange();
        // Has to follow Arrange, which installs the standard record, and precede Open, which reads
        // it.
        vfw().Script(kColour).state = c.record;
        ASSERT_EQ(Open(Settings(32, 32)), 1);
        EXPECT_EQ(Sequence(vfw().messages), c.open);
        const size_t mark = vfw().messages.size();
        FlvEncoder_Close(handle);
        const std::vector<VfwMessage> after(vfw().messages.begin() + static_cast<long>(mark), vfw().messages.end());
        EXPECT_EQ(Sequence(after), c.close);
        // Whatever is sent back must equal the record the compressor gave. The case without a
        // record sends nothing, and the loop then has nothing to compare.
        for (const auto &set : vfw().To(kColour, ICM_SETSTATE)) EXPECT_EQ(set.record, c.record);
    }
}

// The share is taken from bits per second and only then cut down to thousands. For 1177 the colour
// share is 1000.45, which gives 1, and the alpha share 176.55, which gives 0; dividing by 1000
// first would leave the colour compressor 0 as well.
TEST_F(AlphaEncoderTest, TheBitRateIsSplitEightyFiveToFifteen) {
    struct Case {
        uint32_t bitRate;
        int32_t interval;
        // The key distance is the interval less one: 25 gives 24, 2 gives 1, and -3 gives -4
        // stored as an unsigned word. Interval -1 gives 360 and interval 0 gives 1.
        uint32_t colour, alpha, word14;
    } cases[] = {
        {1000000, -1, 850, 150, 360}, {500000, 0, 425, 75, 1},          {1177, 2, 1, 0, 1},
        {1000, 25, 0, 0, 24},         {0xFFFFFFFFu, -3, 3650722, 644245, static_cast<uint32_t>(-4)},
    };
    for (const auto &c : cases) {
        Arrange();
        FlvEncoderSettings s = Settings(32, 32);
        s.bitRate = c.bitRate;
        s.keyFrameInterval = c.interval;
        ASSERT_EQ(Open(s), 1);
        const auto colour = vfw().To(kColour, ICM_SETSTATE).at(0).record;
        const auto alpha = vfw().To(kAlpha, ICM_SETSTATE).at(0).record;
        EXPECT_EQ(Word(colour, kWordBitRate), c.colour) << c.bitRate;
        EXPECT_EQ(Word(alpha, kWordBitRate), c.alpha) << c.bitRate;
        EXPECT_EQ(Word(colour, kWordKeyDistance), c.word14) << c.interval;
        EXPECT_EQ(Word(alpha, kWordKeyDistance), c.word14) << c.interval;
        FlvEncoder_Close(handle);
    }
}

TEST_F(AlphaEncoderTest, TheCodecNumberIsNotReadAndOddSizesGoToTheCompressors) {
    // Any number, that of another codec or of none, opens as if it were 5.
    for (int codec : {4, 7, 0, 2, 10, -1}) {
        Arrange();
        // Neither side is a multiple of 16, and the alpha picture becomes 336 by 32. That leaves
        // 336 - 321 = 15 columns and 32 - 17 = 15 rows over, the largest remainders that rounding
        // to 16 can give.
        FlvEncoderSettings s = Settings(321, 17);
        s.codec = codec;
        ASSERT_EQ(Open(s), 1) << "codec " << codec;
        EXPECT_EQ(vfw().To(kColour, ICM_COMPRESS_QUERY).at(0).in.biWidth, 321);
        const auto alpha = vfw().To(kAlpha, ICM_COMPRESS_QUERY).at(0).in;
        EXPECT_EQ(alpha.biWidth, 336);
        EXPECT_EQ(alpha.biHeight, 32);
        EXPECT_TRUE(checks().empty());
        const auto picture = Picture(321, 17);
        ASSERT_EQ(Encode(picture), 1);
        // The first payload byte holds both remainders in four bits each, so 15 and 15 fill it
        // completely.
        EXPECT_EQ(data[0], 0xFF) << "15 columns and 15 rows over";
        EXPECT_EQ(Compresses(kAlpha).at(0).data, ExpectedAlpha(picture, 321, 17));
        FlvEncoder_Close(handle);
    }
}

TEST_F(AlphaEncoderTest, ThePayloadCarriesTheColourSizeAndBothFramesBackToBack) {
    // The colour frame below has 0x012345 = 74565 bytes, far beyond the default buffer, and a
    // frame that does not fit fails. This has to be set before Open, which sizes the buffer.
    vfw().Script(kColour).getSize = 0x20000;
    ASSERT_EQ(Open(Settings(64, 48)), 1);
    vfw().Script(kColour).compress = {{ICERR_OK, 0x012345, AVIIF_KEYFRAME, 0x11}};
    vfw().Script(kAlpha).compress = {{ICERR_OK, 777, AVIIF_KEYFRAME, 0x77}};
    const auto picture = Picture(64, 48);
    ASSERT_EQ(Encode(picture), 1);
    const uint32_t n = 0x012345;
    ASSERT_EQ(size, static_cast<int>(4 + n + 777));
    // The first byte is 0 because 64 and 48 are multiples of 16. The other three are the size of
    // the colour frame, most significant byte first; it tells a reader where the alpha frame
    // starts.
    EXPECT_EQ(Bytes(data, 4), (std::vector<uint8_t>{0x00, 0x01, 0x23, 0x45}));
    EXPECT_EQ(Bytes(data + 4, static_cast<int>(n)), Pattern(0x11, n));
    EXPECT_EQ(Bytes(data + 4 + n, 777), Pattern(0x77, 777));
    EXPECT_EQ(type, 1);

    const ICCOMPRESS colour = Compresses(kColour).at(0).compress;
    const ICCOMPRESS alpha = Compresses(kAlpha).at(0).compress;
    // The compressors write straight into the buffer that is returned. The place of the alpha
    // frame depends on the size the colour frame turned out to have, so the colour compressor must
    // run first.
    EXPECT_EQ(Address(colour.lpOutput), Address(data + 4));
    EXPECT_EQ(Address(alpha.lpOutput), Address(data + 4 + n)) << "the alpha frame straight behind the colour frame";
    // Bottom-up rows are passed on without a copy.
    EXPECT_EQ(Address(colour.lpInput), Address(picture.data()));
    for (const ICCOMPRESS &ic : {colour, alpha}) {
        EXPECT_EQ(ic.lFrameNum, 0);
        EXPECT_EQ(ic.dwFrameSize, 0u);
        // 10000 is the highest quality of Video for Windows.
        EXPECT_EQ(ic.dwQuality, 10000u);
        EXPECT_EQ(ic.lpbiPrev, nullptr);
        EXPECT_EQ(ic.lpPrev, nullptr);
        // Since the word is shared, what the colour compressor reported must be read before the
        // alpha compressor runs.
        EXPECT_EQ(ic.lpdwFlags, colour.lpdwFlags) << "one flags word for both";
    }
}

TEST_F(AlphaEncoderTest, TheAlphaPictureIsTheSameForBothRowOrders) {
    struct Case {
        int width, height;
    } cases[] = {{330, 200}, {330, -200}, {320, 240}, {320, -240}, {18, 2}};
    for (const auto &c : cases) {
        Arrange();
        ASSERT_EQ(Open(Settings(c.width, c.height)), 1);
        const int rows = std::abs(c.height);
        const auto bottomUp = Picture(c.width, rows);
        // Both row orders are built from one bottom-up picture, so the expected alpha and colour
        // data do not depend on the order in which the rows are handed over.
        const auto given = c.height < 0 ? Reversed(bottomUp, c.width, rows) : bottomUp;
        ASSERT_EQ(Encode(given), 1);
        // A second frame shows that compressing leaves the padding of the alpha picture intact and
        // that the caller's rows are flipped once for each frame.
        ASSERT_EQ(Encode(given), 1) << "the zero rows and columns stay zero";
        for (size_t frame = 0; frame < 2; ++frame) {
            EXPECT_EQ(Compresses(kAlpha).at(frame).data, ExpectedAlpha(bottomUp, c.width, rows))
                << c.width << "x" << c.height << " frame " << frame;
            EXPECT_EQ(Compresses(kColour).at(frame).data, bottomUp) << "the colour compressor gets bottom-up rows";
        }
        const auto swaps = bridge().CallsTo("VideoEncoder_SwapImageRowOrder");
        // One flip for each of the two frames with top-down rows, and none with bottom-up rows.
        EXPECT_EQ(swaps.size(), c.height < 0 ? 2u : 0u);
        for (const auto &swap : swaps) {
            // The flip works on the colour picture, whose rows have four bytes a pixel and are not
            // padded to 16.
            EXPECT_EQ(swap.args[2], c.width * 4);
            EXPECT_EQ(swap.args[3], rows);
        }
        FlvEncoder_Close(handle);
        // Arrange leaves the bridge alone. Without this the two flips of 330 by -200 would still
        // be counted for 320 by 240, which expects none.
        bridge().Reset();
    }
    // The documented sizes of the first case.
    const auto alpha = ExpectedAlpha(Picture(330, 200), 330, 200);
    ASSERT_EQ(alpha.size(), 336u * 208u * 2u);
    // 208 - 200 = 8 rows at the end belong to no picture row and have to be zero.
    EXPECT_TRUE(std::all_of(alpha.end() - 8 * 336 * 2, alpha.end(), [](uint8_t b) { return b == 0; }));
}

// Two decisions are kept apart. A force value of 1 restarts the colour compressor; the alpha
// compressor is restarted when the colour frame really came out as a key frame. The alpha
// compressor is asked for a key frame in either case. A force value of 2 has no effect.
TEST_F(AlphaEncoderTest, AColourKeyFrameRestartsTheAlphaCompressorAndAsksItForAKeyFrame) {
    ASSERT_EQ(Open(Settings(32, 32)), 1);
    struct Frame {
        int force;
        // The flags the two scripted compressors report for their frames, as opposed to the key
        // flags they are asked with.
        DWORD colourFlags, alphaFlags;
        std::vector<std::string> colour, alpha;  // messages for this frame
        DWORD colourKey, alphaKey;               // the flag each ICCompress gets
        // 1 for a key frame and 2 for any other, taken from what the colour compressor reported,
        // not from what was asked for.
        int type;
        std::vector<std::string> reports;
    } frames[] = {
        {0, 0, 0, {"COMPRESS"}, {"COMPRESS"}, 0, 0, 2, {}},
        {1, AVIIF_KEYFRAME, AVIIF_KEYFRAME, {"COMPRESS_END", "COMPRESS_BEGIN", "COMPRESS"},
         {"COMPRESS_END", "COMPRESS_BEGIN", "COMPRESS"}, 1, 1, 1, {}},
        // Forced, but the colour compressor made no key frame: the alpha
        // compressor is asked for one without a restart.
        {1, 0, 0, {"COMPRESS_END", "COMPRESS_BEGIN", "COMPRESS"}, {"COMPRESS"}, 1, 1, 2, {}},
        // A key frame the codec chose itself.
        {0, AVIIF_KEYFRAME, AVIIF_KEYFRAME, {"COMPRESS"}, {"COMPRESS_END", "COMPRESS_BEGIN", "COMPRESS"}, 0, 1, 1, {}},
        {2, 0, 0, {"COMPRESS"}, {"COMPRESS"}, 0, 0, 2, {}},
        // The alpha compressor left no flags after a colour key frame.
        {0, AVIIF_KEYFRAME, 0, {"COMPRESS"}, {"COMPRESS_END", "COMPRESS_BEGIN", "COMPRESS"}, 0, 1, 1, {kAlphaCheck}},
    };
    const auto picture = Picture(32, 32);
    int number = 0;
    for (const auto &f : frames) {
        SCOPED_TRACE("frame " + std::to_string(number));
        // Each frame gets exactly one reply, assigned afresh so that none is left over from the
        // frame before.
        vfw().Script(kColour).compress = {{ICERR_OK, 50, f.colourFlags, 1}};
        vfw().Script(kAlpha).compress = {{ICERR_OK, 20, f.alphaFlags, 2}};
        const size_t mark = vfw().messages.size();
        ASSERT_EQ(Encode(picture, f.force), 1);
        EXPECT_EQ(NamesSince(vfw().messages, mark, kColour), f.colour);
        EXPECT_EQ(NamesSince(vfw().messages, mark, kAlpha), f.alpha);
        const auto colour = Compresses(kColour).back().compress;
        const auto alpha = Compresses(kAlpha).back().compress;
        EXPECT_EQ(colour.dwFlags, f.colourKey);
        EXPECT_EQ(alpha.dwFlags, f.alphaKey);
        // The frame number counts on through restarts; COMPRESS_BEGIN does not set it back to 0.
        EXPECT_EQ(colour.lFrameNum, number);
        EXPECT_EQ(alpha.lFrameNum, number);
        EXPECT_EQ(type, f.type) << "the colour frame's type";
        EXPECT_EQ(checks(), Reported(f.reports));
        ++number;
    }
    const auto alphaBegins = vfw().To(kAlpha, ICM_COMPRESS_BEGIN);
    EXPECT_EQ(alphaBegins.back().in.biCompression, FourCC('Y', 'U', 'Y', '2')) << "restarted with the alpha formats";
}

// As for VP6: both intervals force every colour frame, and the alpha frame
// follows the colour frame's type.
TEST_F(AlphaEncoderTest, IntervalsZeroAndOneForceEveryFrameToAKeyFrame) {
    const auto picture = Picture(32, 32);
    const std::vector<std::string> forced{"COMPRESS_END", "COMPRESS_BEGIN", "COMPRESS"}, plain{"COMPRESS"};
    // Interval 1 comes again after -1 to show that forcing is decided anew at each Open, in both
    // directions.
    for (const int32_t interval : {0, 1, 2, -1, 1, 25}) {
        // Close comes before Arrange so that its messages go to the old recording and not into
        // that of the next Open.
        FlvEncoder_Close(handle);
        Arrange();
        FlvEncoderSettings s = Settings(32, 32);
        s.keyFrameInterval = interval;
        ASSERT_EQ(Open(s), 1);
        const bool every = interval == 0 || interval == 1;
        for (int frame = 0; frame < 3; ++frame) {
            SCOPED_TRACE("interval " + std::to_string(interval) + ", frame " + std::to_string(frame));
            // The compressor makes the key frame it is asked for.
            vfw().Script(kColour).compress = {{ICERR_OK, 50, every ? DWORD{AVIIF_KEYFRAME} : 0u, 1}};
            const size_t mark = vfw().messages.size();
            ASSERT_EQ(Encode(picture), 1);
            EXPECT_EQ(NamesSince(vfw().messages, mark, kColour), every ? forced : plain);
            EXPECT_EQ(NamesSince(vfw().messages, mark, kAlpha), every ? forced : plain);
            // The caller passes no force here, so the request for a key frame comes from the
            // interval alone.
            EXPECT_EQ(Compresses(kColour).back().compress.dwFlags, every ? DWORD{ICCOMPRESS_KEYFRAME} : 0u);
            EXPECT_EQ(Compresses(kAlpha).back().compress.dwFlags, every ? DWORD{ICCOMPRESS_KEYFRAME} : 0u);
            EXPECT_EQ(type, every ? 1 : 2);
        }
    }
}

TEST_F(AlphaEncoderTest, AFrameFailsWhenEitherCompressorFailsAndTheFrameNumberStays) {
    // Large enough that a frame of 1 << 24 bytes fits the buffer and can be refused only because
    // its size needs a 25th bit.
    vfw().Script(kColour).getSize = (1 << 24) + 16;
    ASSERT_EQ(Open(Settings(32, 32)), 1);
    struct Step {
        const char *what;
        // When the colour frame is refused the alpha compressor is not called, so its reply is
        // left empty. The oversized alpha frame makes 40 + 16778240 = 16778280 bytes, 24 more than
        // the two largest frames of 16777232 and 1024 together.
        CompressReply colour, alpha;
        bool alphaCalled;
        int result;
    } steps[] = {
        {"both succeed", {ICERR_OK, 40, 0, 1}, {ICERR_OK, 30, 0, 2}, true, 1},
        {"the colour compressor fails", {ICERR_ERROR, 40, 0, 1}, {}, false, 0},
        {"an empty colour frame", {ICERR_OK, 0, 0, 1}, {}, false, 0},
        {"a colour frame the size field cannot hold", {ICERR_OK, 1 << 24, 0, 1}, {}, false, 0},
        {"the alpha compressor fails", {ICERR_OK, 40, 0, 1}, {ICERR_ERROR, 30, 0, 2}, true, 0},
        {"an alpha frame beyond the buffer", {ICERR_OK, 40, 0, 1}, {ICERR_OK, kAlphaSize + (1 << 24), 0, 2}, true,
         0},
        {"the largest colour frame the size field holds", {ICERR_OK, 0xFFFFFF, 0, 1}, {ICERR_OK, 30, 0, 2}, true, 1},
    };
    const auto picture = Picture(32, 32);
    int number = 0;
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        vfw().Script(kColour).compress = {s.colour};
        vfw().Script(kAlpha).compress = {s.alpha};
        const size_t alphaBefore = Compresses(kAlpha).size();
        // A type no frame has, to show that a failed call leaves it alone while data and size are
        // cleared.
        type = -7;
        EXPECT_EQ(Encode(picture), s.result);
        EXPECT_EQ(Compresses(kAlpha).size() - alphaBefore, s.alphaCalled ? 1u : 0u);
        // A failed frame does not use up its number, so the next attempt is sent with the same
        // one, even when the colour compressor had already succeeded.
        EXPECT_EQ(Compresses(kColour).back().compress.lFrameNum, number);
        if (s.alphaCalled) {
            EXPECT_EQ(Compresses(kAlpha).back().compress.lFrameNum, number);
        }
        if (s.result) {
            ++number;
            EXPECT_EQ(size, static_cast<int>(4 + s.colour.size + s.alpha.size));
        } else {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(size, 0);
            EXPECT_EQ(type, -7) << "the frame type is not written";
        }
    }
    // The last step succeeded with 0xFFFFFF bytes, the most that three size bytes can express.
    EXPECT_EQ(Bytes(data + 1, 3), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));

    // A colour frame beyond both largest frames would be read past the buffer.
    FlvEncoder_Close(handle);
    Arrange();
    vfw().Script(kColour).getSize = 100;
    vfw().Script(kAlpha).getSize = 50;
    ASSERT_EQ(Open(Settings(32, 32)), 1);
    // The limit is the sum of both largest frames, 100 + 50 = 150. A colour frame of 151 fails
    // before the alpha compressor is called, which leaves the single alpha reply for the second
    // frame; that one fills the buffer exactly, 4 + 100 + 50 = 154.
    vfw().Script(kColour).compress = {{ICERR_OK, 151, 0, 1}, {ICERR_OK, 100, 0, 1}};
    vfw().Script(kAlpha).compress = {{ICERR_OK, 50, 0, 1}};
    EXPECT_EQ(Encode(picture), 0);
    EXPECT_TRUE(Compresses(kAlpha).empty());
    EXPECT_EQ(Encode(picture), 1) << "both largest frames fit";
    EXPECT_EQ(size, 154);
}

TEST_F(AlphaEncoderTest, RejectedOpensCloseBothCompressorsAndGiveTheColourRecordBack) {
    auto plus = [](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<std::string> located = {"0:OPEN", "0:COMPRESS_QUERY", "1:OPEN", "1:COMPRESS_QUERY"};
    // The lists grow stage by stage, so each case names the stage Open reached and then the
    // clean-up that follows from it.
    const std::vector<std::string> tuned = plus(located, {"0:GETSTATE", "0:GETSTATE", "0:SETSTATE", "1:SETSTATE"});
    const std::vector<std::string> sized = plus(tuned, {"0:COMPRESS_GET_SIZE", "1:COMPRESS_GET_SIZE"});
    // Clean-up after the record has been read. COMPRESS_END is sent even to a compressor that
    // never began, and a failure before the record is read has no SETSTATE.
    const std::vector<std::string> closed = {"1:COMPRESS_END", "1:CLOSE", "0:COMPRESS_END", "0:SETSTATE", "0:CLOSE"};
    const uint32_t payloadBytes = kColourSize + kAlphaSize + 4;
    struct Case {
        const char *what;
        FlvEncoderSettings settings;
        // Runs after Arrange and sets up the one failure of the case. Failing allocations are
        // picked by size: a picture of 40 by 24 needs 48 * 32 * 2 bytes for alpha and 40 * 24 * 4
        // for the flip. For the tuned record one request of the same size is let through first.
        std::function<void()> arrange;
        // An empty list means that the settings are refused before a compressor is opened. At
        // 46336 by 46336 the pixel count still fits 31 bits but four bytes for each do not. At
        // 500000000 by 1 the colour picture fits, but its alpha picture is rounded up to 16 rows.
        std::vector<std::string> messages;
    } cases[] = {
        {"no colour compressor", Settings(32, 32),
         [] {
             // The default script answers for instances without one of their own. Instance 1 must
             // refuse too, because here it may be a second attempt at the colour compressor.
             vfw().defaultScript.query = ICERR_BADFORMAT;
             vfw().Script(kColour).query = ICERR_BADFORMAT;
             vfw().Script(kAlpha).query = ICERR_BADFORMAT;
         },
         plus(plus({"0:OPEN", "0:COMPRESS_QUERY", "0:CLOSE"},
                   kLocateAsksAgain ? std::vector<std::string>{"1:OPEN", "1:COMPRESS_QUERY", "1:CLOSE"}
                                    : std::vector<std::string>{}),
              InstalledCheck(kLocateAsksAgain ? 2 : 1))},
        {"no alpha compressor", Settings(32, 32),
         [] {
             vfw().defaultScript.query = ICERR_BADFORMAT;
             // Instance 0 still accepts, so the colour compressor is found and must be closed
             // again. Its record has not been read yet, hence no SETSTATE.
             vfw().Script(kAlpha).query = ICERR_BADFORMAT;
         },
         plus(plus(plus({"0:OPEN", "0:COMPRESS_QUERY", "1:OPEN", "1:COMPRESS_QUERY", "1:CLOSE"},
                        kLocateAsksAgain ? std::vector<std::string>{"2:OPEN", "2:COMPRESS_QUERY", "2:CLOSE"}
                                         : std::vector<std::string>{}),
                   InstalledCheck(kLocateAsksAgain ? 3 : 2)),
              {"0:COMPRESS_END", "0:CLOSE"})},
        {"a colour GET_SIZE error", Settings(32, 32), [] { vfw().Script(kColour).getSize = ICERR_ERROR; },
         plus(tuned, plus({"0:COMPRESS_GET_SIZE"}, closed))},
        {"an alpha GET_SIZE error", Settings(32, 32), [] { vfw().Script(kAlpha).getSize = -1; }, plus(sized, closed)},
        {"largest frames no payload size holds", Settings(32, 32),
         [] {
             // The two sizes add up to exactly INT32_MAX, so the four bytes in front of the frames
             // are what makes the payload too large for an int.
             vfw().Script(kColour).getSize = INT32_MAX - 8;
             vfw().Script(kAlpha).getSize = 8;
         },
         plus(sized, closed)},
        {"the payload buffer cannot be allocated", Settings(32, 32),
         [=] { testdouble::FailAllocation(payloadBytes); }, plus(sized, closed)},
        {"the colour compressor refuses to begin", Settings(32, 32),
         [] { vfw().Script(kColour).compressBegin = ICERR_BADFORMAT; },
         plus(sized, plus({"0:COMPRESS_BEGIN"}, closed))},
        {"the alpha compressor refuses to begin", Settings(32, 32),
         [] { vfw().Script(kAlpha).compressBegin = ICERR_BADFORMAT; },
         plus(sized, plus({"0:COMPRESS_BEGIN", "1:COMPRESS_BEGIN"}, closed))},
        {"the alpha picture cannot be allocated", Settings(40, 24),
         [] { testdouble::FailAllocation(48 * 32 * 2); },
         plus(sized, plus({"0:COMPRESS_BEGIN", "1:COMPRESS_BEGIN"}, closed))},
        {"the flip buffer cannot be allocated", Settings(40, -24),
         [] { testdouble::FailAllocation(40 * 24 * 4); },
         plus(sized, plus({"0:COMPRESS_BEGIN", "1:COMPRESS_BEGIN"}, closed))},
        {"the tuned copy of the record cannot be allocated", Settings(32, 32),
         [] { testdouble::FailAllocation(kRecordBytes, 1); },
         plus(located, {"0:GETSTATE", "0:GETSTATE", "1:COMPRESS_END", "1:CLOSE", "0:COMPRESS_END", "0:SETSTATE",
                        "0:CLOSE"})},
        {"a height without an absolute value", Settings(32, INT32_MIN), [] {}, {}},
        {"a negative width", Settings(-32, 32), [] {}, {}},
        {"a picture beyond 2 GiB", Settings(46336, 46336), [] {}, {}},
        {"an alpha picture beyond 2 GiB", Settings(500000000, 1), [] {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Arrange();
        c.arrange();
        EXPECT_EQ(Open(c.settings), 0);
        EXPECT_EQ(Sequence(vfw().messages), c.messages);
        EXPECT_EQ(vfw().OpenInstances(), 0);
        // Cases that fail before the record is read have no SETSTATE, and back() on an empty list
        // would be undefined.
        if (!vfw().To(kColour, ICM_GETSTATE).empty()) {
            EXPECT_EQ(vfw().To(kColour, ICM_SETSTATE).back().record, StateRecord(kRecordBytes, true))
                << "the colour record goes back";
        }
        const auto picture = Picture(32, 32);
        // After a failed Open the handle stays valid but encodes nothing.
        EXPECT_EQ(Encode(picture), 0);
        EXPECT_TRUE(checks().empty());
    }
}

TEST_F(AlphaEncoderTest, ASecondOpenReplacesTheFirstAndAFailedOneClosesIt) {
    ASSERT_EQ(Open(Settings(32, 32)), 1);
    // Instances 0 and 1 keep their own scripts; the second Open starts at instance 2, which has
    // none and refuses.
    vfw().defaultScript.query = ICERR_BADFORMAT;  // every later compressor
    const size_t mark = vfw().messages.size();
    EXPECT_EQ(Open(Settings(32, 32)), 0);
    const std::vector<VfwMessage> after(vfw().messages.begin() + static_cast<long>(mark), vfw().messages.end());
    const auto sequence = Sequence(after);
    // Only the first six messages are compared. They show that the old pair is closed completely
    // before a new compressor is opened; how the search goes on after that is covered by the test
    // of rejected opens.
    ASSERT_GE(sequence.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(sequence.begin(), sequence.begin() + 6),
              (std::vector<std::string>{"1:COMPRESS_END", "1:CLOSE", "0:COMPRESS_END", "0:SETSTATE", "0:CLOSE",
                                        "2:OPEN"}));
    const auto picture = Picture(32, 32);
    EXPECT_EQ(Encode(picture), 0);
}

TEST_F(AlphaEncoderTest, NoAudioNoSequenceHeaderAndNoFrameWithoutAPicture) {
    const auto picture = Picture(32, 32);
    EXPECT_EQ(Encode(picture), 0) << "never opened";
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0);
    ASSERT_EQ(Open(Settings(32, 32)), 1);
    // A pointer that is not null, so that it shows whether a call clears data or leaves it alone.
    const unsigned char sentinel[1] = {0};
    data = sentinel;
    EXPECT_EQ(FlvEncoder_EncodeVideo(handle, nullptr, 0, 0, &data, &size, &type), 0);
    EXPECT_EQ(data, nullptr);
    // A missing picture is noticed before any compressor is asked.
    EXPECT_TRUE(Compresses(kColour).empty());
    data = sentinel;
    size = 9;
    short samples[8] = {};
    // Audio is refused without touching the outputs, whereas the request for extra data below sets
    // the size to 0.
    EXPECT_EQ(FlvEncoder_EncodeAudio(handle, samples, sizeof samples, &data, &size, 0, 0), 0);
    EXPECT_EQ(data, sentinel);
    EXPECT_EQ(size, 9);
    EXPECT_EQ(FlvEncoder_GetCodecExtraData(handle, &data, &size), 0);
    EXPECT_EQ(size, 0);
    // Not one of the failed calls above wrote a frame type.
    EXPECT_EQ(type, -1);
}

}  // namespace
