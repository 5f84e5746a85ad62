// SPDX-License-Identifier: LGPL-2.1-or-later
// The VP6 encoder against the recording Video for Windows driver.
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

// The fake driver's answer to ICM_COMPRESS_GET_SIZE, the largest frame the compressor may write. A
// payload carries one byte in front of the frame, so the limits tested below are 4096 for the
// frame and 4097 for the payload.
constexpr LRESULT kGetSize = 4096;
// What a diagnostics build reports when no VP6 codec opens.
#if defined(_WIN32)
const char *const kNoCodec =
    "no VP6 codec is installed: Video for Windows has no vidc.vp62 codec (FourCC vp62) that opens; install "
    "NorvaneVP6.dll by running install.cmd from the Norvane package as an administrator (see its README.txt)";
#else
const char *const kNoCodec =
    "no VP6 codec is installed: the compressor manager has no vidc.vp62 codec (FourCC vp62) that opens; "
    "libnorvane-vp6.so installs it when it is loaded";
#endif
// Long enough to be tuned: records under 48 words are left alone, as
// RecordsThatCannotBeTunedAreLeftAsTheyAre shows with 47.
constexpr size_t kRecordBytes = 200;  // 50 words

// Valid settings that each test varies. A negative height means the picture is stored top row
// first. The defaults give 500 for the bit rate word (500000 / 1000) and 24 for the key distance
// word (25 - 1).
FlvEncoderSettings Settings(int width, int height) {
    FlvEncoderSettings s{};
    s.codec = 4;
    s.bitRate = 500000;
    s.bridgeParam1 = 11;
    s.width = width;
    s.height = height;
    s.keyFrameInterval = 25;
    s.bridgeParam2 = 22;
    s.bridgeParam3 = 33;
    return s;
}

// The input format the compressor must be given. `rows` is a count and therefore positive, even
// where the settings have a negative height. Fields not set here, biSizeImage among them, stay
// zero.
BITMAPINFOHEADER ExpectedFormat(int width, int rows) {
    BITMAPINFOHEADER b{};
    b.biSize = 40;
    b.biWidth = width;
    b.biHeight = rows;
    b.biPlanes = 1;
    b.biBitCount = 32;
    b.biCompression = 0;
    b.biClrUsed = 256;
    b.biClrImportant = 256;
    return b;
}

// Holds one VP6 encoder handle, created but not opened, so that each test chooses its own settings
// and driver script. Tests change defaultScript before Open and Script(0) once instance 0 is open,
// then read back the messages the driver recorded.
class Vp6EncoderTest : public Vp6Test {
protected:
    void SetUp() override {
        Vp6Test::SetUp();
        // The script has to be in place before a test calls Open, because Open already asks for
        // the state record and the largest frame size.
        vfw().defaultScript.getSize = kGetSize;
        vfw().defaultScript.state = StateRecord(kRecordBytes, true);
        handle = FlvEncoder_Create(1, 4);
        ASSERT_NE(handle, nullptr);
    }
    void Release() override {
        FlvEncoder_Free(handle);
        handle = nullptr;
    }
    int Open(const FlvEncoderSettings &s) { return FlvEncoder_Open(handle, &s); }
    // The picture size is passed as 0 and encoding is still expected to succeed, so the vector
    // itself must hold width * rows * 4 bytes. The results land in the fixture's members and
    // overwrite those of the previous call.
    int Encode(const std::vector<uint8_t> &picture, int force = 0) {
        return FlvEncoder_EncodeVideo(handle, picture.data(), 0, force, &data, &size, &type);
    }
    std::vector<VfwMessage> Compresses() const { return vfw().To(0, ICM_COMPRESS); }

    FlvEncoderHandle handle = nullptr;
    // Points into memory of the encoder, not of the test: the compressor's output address is
    // expected to be data + 1.
    const unsigned char *data = nullptr;
    int size = -1;
    // Starts at a value no successful frame gives (1 is a key frame, 2 any other), so a test can
    // tell that it was not written.
    int type = -1;
};

TEST_F(Vp6EncoderTest, OpenTunesTheStateAndStartsTheCompressorAndCloseGivesTheRecordBack) {
    const auto original = vfw().defaultScript.state;
    ASSERT_EQ(Open(Settings(320, -240)), 1);

    ASSERT_EQ(vfw().Opens(), 1);
    const auto opens = vfw().To(0, DRV_OPEN);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].open.dwFlags, static_cast<DWORD>(ICMODE_COMPRESS));
    EXPECT_EQ(opens[0].open.fccHandler, FourCC('v', 'p', '6', '2'));
    // The order matters: the record is saved and tuned before the largest frame size is asked for
    // and before compression begins.
    EXPECT_EQ(vfw().Names(0), (std::vector<std::string>{"OPEN", "COMPRESS_QUERY", "GETSTATE", "GETSTATE",
                                                         "SETSTATE", "COMPRESS_GET_SIZE", "COMPRESS_BEGIN"}));

    // A top-down picture is still described bottom-up, with its row count.
    const BITMAPINFOHEADER expected = ExpectedFormat(320, 240);
    const auto query = vfw().To(0, ICM_COMPRESS_QUERY)[0];
    EXPECT_TRUE(SameFormat(query.in, expected)) << Describe(query.in);
    EXPECT_FALSE(query.hasOut) << "no output format is asked for";
    for (UINT msg : {ICM_COMPRESS_GET_SIZE, ICM_COMPRESS_BEGIN}) {
        const auto m = vfw().To(0, msg)[0];
        EXPECT_TRUE(SameFormat(m.in, expected)) << testdouble::MessageName(msg) << " " << Describe(m.in);
        EXPECT_TRUE(SameFormat(m.out, expected)) << testdouble::MessageName(msg) << ": the output is a copy";
    }
    // The first GETSTATE passes no buffer and learns the record's length; the second passes a
    // buffer of that length, 200 bytes here.
    const auto getState = vfw().To(0, ICM_GETSTATE);
    EXPECT_EQ(getState[0].p1, 0);
    EXPECT_EQ(getState[0].p2, 0);
    EXPECT_NE(getState[1].p1, 0);
    EXPECT_EQ(getState[1].p2, static_cast<LPARAM>(kRecordBytes));

    const auto tuned = vfw().To(0, ICM_SETSTATE)[0].record;
    // 500 is 500000 / 1000 and 24 is the interval 25 less one. The other three words get the same
    // values whatever the settings in this file.
    EXPECT_EQ(tuned, WithWords(original, {{kWordBitRate, 500}, {kWordKeyDistance, 24}, {kWordRateMode, 0}, {kWordBufferSeconds, 2}, {kWordBilinear, 0}}))
        << "five words change, every other byte passes through";

    // The log only grows, so its length now marks where the messages of the next call start.
    const size_t mark = vfw().messages.size();
    FlvEncoder_Close(handle);
    // The record has to go back before CLOSE, while the instance can still take it.
    EXPECT_EQ(NamesSince(vfw().messages, mark, 0), (std::vector<std::string>{"COMPRESS_END", "SETSTATE", "CLOSE"}));
    EXPECT_EQ(vfw().To(0, ICM_SETSTATE).back().record, original) << "the record from before Open goes back";

    const size_t closed = vfw().messages.size();
    FlvEncoder_Close(handle);
    EXPECT_EQ(vfw().messages.size(), closed) << "a second Close does nothing";
}

TEST_F(Vp6EncoderTest, BitRateAndKeyFrameIntervalGoIntoTheRecord) {
    // Word 5 is the bit rate divided by 1000 and rounded down: 999 gives 0, 1999 gives 1. Word 14
    // is the interval less one, with exceptions: 0 and 1 both give 1, and -1 gives 360. Other
    // negative intervals are not rejected: -3 gives -4, and INT32_MIN wraps round to 0x7FFFFFFF.
    struct Case {
        uint32_t bitRate;
        int32_t interval;
        uint32_t word5, word14;
    } cases[] = {
        {500000, 25, 500, 24},
        {999, -1, 0, 360},
        {0xFFFFFFFFu, 0, 4294967, 1},
        {1000, 1, 1, 1},
        {1999, 2, 1, 1},
        {64000, -3, 64, static_cast<uint32_t>(-4)},
        {64000, INT32_MIN, 64, 0x7FFFFFFF},
    };
    for (const auto &c : cases) {
        // Each pass looks at instance 0 and expects a single SETSTATE, so the log and the instance
        // numbering must start afresh.
        vfw().Reset();
        vfw().defaultScript.getSize = kGetSize;
        vfw().defaultScript.state = StateRecord(kRecordBytes, true);
        FlvEncoderSettings s = Settings(64, 48);
        s.bitRate = c.bitRate;
        s.keyFrameInterval = c.interval;
        ASSERT_EQ(Open(s), 1);
        const auto sets = vfw().To(0, ICM_SETSTATE);
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(Word(sets[0].record, kWordBitRate), c.word5) << "bit rate " << c.bitRate;
        EXPECT_EQ(Word(sets[0].record, kWordKeyDistance), c.word14) << "interval " << c.interval;
        // Closed before the next Reset, so that the following Open has no earlier compressor to
        // end first.
        FlvEncoder_Close(handle);
    }
}

TEST_F(Vp6EncoderTest, RecordsThatCannotBeTunedAreLeftAsTheyAre) {
    // In the first three cases the record is saved but not tuned: Open sends no SETSTATE, yet
    // Close still gives the saved bytes back. With an empty record the length query returns
    // nothing to save, so the second GETSTATE and the SETSTATE on Close both drop out.
    struct Case {
        const char *what;
        std::vector<uint8_t> record;
        std::vector<std::string> open, close;
    } cases[] = {
        {"no magic", StateRecord(kRecordBytes, false),
         {"OPEN", "COMPRESS_QUERY", "GETSTATE", "GETSTATE", "COMPRESS_GET_SIZE", "COMPRESS_BEGIN"},
         {"COMPRESS_END", "SETSTATE", "CLOSE"}},
        {"the magic in fewer than 48 words", StateRecord(47 * 4, true),
         {"OPEN", "COMPRESS_QUERY", "GETSTATE", "GETSTATE", "COMPRESS_GET_SIZE", "COMPRESS_BEGIN"},
         {"COMPRESS_END", "SETSTATE", "CLOSE"}},
        {"shorter than the magic", StateRecord(3, true),
         {"OPEN", "COMPRESS_QUERY", "GETSTATE", "GETSTATE", "COMPRESS_GET_SIZE", "COMPRESS_BEGIN"},
         {"COMPRESS_END", "SETSTATE", "CLOSE"}},
        {"no record", {}, {"OPEN", "COMPRESS_QUERY", "GETSTATE", "COMPRESS_GET_SIZE", "COMPRESS_BEGIN"},
         {"COMPRESS_END", "CLOSE"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vfw().Reset();
        vfw().defaultScript.state = c.record;
        ASSERT_EQ(Open(Settings(64, 48)), 1);
        EXPECT_EQ(vfw().Names(0), c.open);
        const size_t mark = vfw().messages.size();
        FlvEncoder_Close(handle);
        EXPECT_EQ(NamesSince(vfw().messages, mark, 0), c.close);
        // Where a SETSTATE was sent it came from Close and must carry the untouched record. For
        // the empty record this loop has nothing to visit.
        for (const auto &set : vfw().To(0, ICM_SETSTATE)) EXPECT_EQ(set.record, c.record);
    }
}

TEST_F(Vp6EncoderTest, PayloadIsTheSizeAdjustmentAndTheFrameTheCompressorWrote) {
    // The adjustment byte holds what is missing to the next multiple of 16, width in the high four
    // bits and height in the low four. 330 needs 6 to reach 336 and 200 needs 8 to reach 208,
    // giving 0x68; 2x2 needs 14 both ways, giving 0xEE. The sign of the height makes no
    // difference.
    struct Case {
        int width, height;
        uint8_t adjustment;
    } cases[] = {
        {320, 240, 0x00}, {330, 200, 0x68}, {400, 300, 0x04}, {176, 144, 0x00}, {330, -200, 0x68}, {2, 2, 0xEE},
    };
    for (const auto &c : cases) {
        vfw().Reset();
        vfw().defaultScript.getSize = kGetSize;
        // The reply is a result, a frame size, the frame flags and the seed of the byte pattern
        // written. 777 frame bytes plus the adjustment byte make the 778 expected below.
        vfw().defaultScript.compressDefault = CompressReply{ICERR_OK, 777, AVIIF_KEYFRAME, 0x31};
        ASSERT_EQ(Open(Settings(c.width, c.height)), 1);
        const auto picture = Picture(c.width, std::abs(c.height));
        ASSERT_EQ(Encode(picture), 1) << c.width << "x" << c.height;
        ASSERT_EQ(size, 778);
        EXPECT_EQ(data[0], c.adjustment) << c.width << "x" << c.height;
        EXPECT_EQ(Bytes(data + 1, 777), Pattern(0x31, 777));
        const ICCOMPRESS ic = Compresses().at(0).compress;
        EXPECT_EQ(Address(ic.lpOutput), Address(data + 1)) << "the compressor writes behind the adjustment byte";
        EXPECT_EQ(type, 1);
        FlvEncoder_Close(handle);
    }
}

TEST_F(Vp6EncoderTest, EachFrameGoesToICCompressWithTheKeptFormatsAndItsNumber) {
    const FlvEncoderSettings s = Settings(64, 48);
    ASSERT_EQ(Open(s), 1);
    auto &script = vfw().Script(0);
    // One reply for each frame. The third sets another bit beside AVIIF_KEYFRAME (0x11) and must
    // still count as a key frame, so the flag has to be tested as a bit and not compared as a
    // whole.
    script.compress = {{ICERR_OK, 100, AVIIF_KEYFRAME, 1}, {ICERR_OK, 90, 0, 2}, {ICERR_OK, 80, 0x11, 3}};
    const auto picture = Picture(64, 48);
    const int expectedTypes[] = {1, 2, 1};
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_EQ(Encode(picture), 1);
        EXPECT_EQ(type, expectedTypes[frame]) << "frame " << frame << ": the type follows AVIIF_KEYFRAME";
    }
    const auto compresses = Compresses();
    ASSERT_EQ(compresses.size(), 3u);
    for (int frame = 0; frame < 3; ++frame) {
        const VfwMessage &m = compresses[static_cast<size_t>(frame)];
        const ICCOMPRESS &ic = m.compress;
        EXPECT_EQ(ic.dwFlags, 0u);
        EXPECT_EQ(ic.lFrameNum, frame);
        EXPECT_EQ(ic.dwFrameSize, 0u);
        EXPECT_EQ(ic.dwQuality, 10000u);
        EXPECT_EQ(ic.lpbiPrev, nullptr);
        EXPECT_EQ(ic.lpPrev, nullptr);
        EXPECT_NE(ic.lpckid, nullptr);
        EXPECT_NE(ic.lpdwFlags, nullptr);
        EXPECT_EQ(Address(ic.lpInput), Address(picture.data())) << "a bottom-up picture goes as it is";
        EXPECT_TRUE(SameFormat(m.in, ExpectedFormat(64, 48))) << Describe(m.in);
    }
    // The first reply wrote 100 bytes, and the second request still carries that number: one
    // output format is kept from frame to frame and not rebuilt.
    EXPECT_EQ(compresses[1].out.biSizeImage, 100u) << "the output format keeps the last frame's size";
    EXPECT_TRUE(bridge().CallsTo("VideoEncoder_SwapImageRowOrder").empty());
}

TEST_F(Vp6EncoderTest, TopDownPicturesAreTurnedBottomUpByTheRowRoutine) {
    // The negative height is what selects the flip; the rows handed on are its absolute value, 16.
    ASSERT_EQ(Open(Settings(32, -16)), 1);
    const auto picture = Picture(32, 16);  // top row first
    ASSERT_EQ(Encode(picture), 1);
    // The same picture goes in twice: each call must flip afresh from the caller's rows, which
    // stay as they were.
    ASSERT_EQ(Encode(picture), 1);
    const auto swaps = bridge().CallsTo("VideoEncoder_SwapImageRowOrder");
    ASSERT_EQ(swaps.size(), 2u) << "every picture";
    const auto compresses = Compresses();
    for (size_t i = 0; i < 2; ++i) {
        // The row routine's arguments are the destination, the source, the bytes in a row (32 * 4
        // = 128) and the number of rows.
        EXPECT_EQ(swaps[i].args[1], Address(picture.data()));
        EXPECT_EQ(swaps[i].args[2], 32 * 4);
        EXPECT_EQ(swaps[i].args[3], 16);
        EXPECT_EQ(Address(compresses[i].compress.lpInput), swaps[i].args[0]) << "the flip buffer is compressed";
        EXPECT_EQ(compresses[i].data, Reversed(picture, 32, 16));
    }
}

TEST_F(Vp6EncoderTest, OnlyForceKeyFrameOneRestartsTheCompressorAndAsksForAKeyFrame) {
    ASSERT_EQ(Open(Settings(64, 48)), 1);
    // A forced frame's type is still what the compressor says.
    vfw().Script(0).compress = {{}, {ICERR_OK, 20, AVIIF_KEYFRAME, 0}, {}, {ICERR_OK, 20, 0, 0}};
    const auto picture = Picture(64, 48);
    // Any force value but 1, such as the 2 here, is treated as no request. In the last step the
    // frame is forced but its scripted reply has no AVIIF_KEYFRAME, so the flags ask for a key
    // frame while the type comes back as 2.
    struct Step {
        int force;
        std::vector<std::string> messages;
        DWORD flags;
        int type;
    } steps[] = {
        {0, {"COMPRESS"}, 0, 2},
        {1, {"COMPRESS_END", "COMPRESS_BEGIN", "COMPRESS"}, ICCOMPRESS_KEYFRAME, 1},
        {2, {"COMPRESS"}, 0, 2},
        {1, {"COMPRESS_END", "COMPRESS_BEGIN", "COMPRESS"}, ICCOMPRESS_KEYFRAME, 2},
    };
    int frame = 0;
    for (const auto &step : steps) {
        const size_t mark = vfw().messages.size();
        ASSERT_EQ(Encode(picture, step.force), 1);
        EXPECT_EQ(NamesSince(vfw().messages, mark, 0), step.messages) << "force " << step.force;
        // COMPRESS ends both message patterns, so it is the last entry in the log, and in a
        // restart COMPRESS_BEGIN is the one before it.
        const VfwMessage &compress = vfw().messages.back();
        EXPECT_EQ(compress.compress.dwFlags, step.flags) << "force " << step.force;
        EXPECT_EQ(compress.compress.lFrameNum, frame++) << "a restart does not reset the frame number";
        EXPECT_EQ(type, step.type);
        if (step.messages.size() == 3) {
            const VfwMessage &begin = vfw().messages[vfw().messages.size() - 2];
            EXPECT_TRUE(SameFormat(begin.in, ExpectedFormat(64, 48))) << Describe(begin.in);
            EXPECT_EQ(begin.out.biWidth, 64) << "restarted with the kept output format";
        }
    }
}

// Word 14 holds 1 for both intervals, which the codec reads as every second
// frame: the library forces each frame as a forced key frame is forced.
TEST_F(Vp6EncoderTest, IntervalsZeroAndOneForceEveryFrameToAKeyFrame) {
    const auto picture = Picture(64, 48);
    const std::vector<std::string> forced{"COMPRESS_END", "COMPRESS_BEGIN", "COMPRESS"}, plain{"COMPRESS"};
    // Interval 2 also stores 1 in word 14 but must not force anything, so the decision cannot be
    // read back from the record. The order switches forcing on, off and on again, which shows that
    // a later Open on the same handle does not inherit it.
    for (const int32_t interval : {0, 1, 2, -1, 1, 25}) {
        // On the first pass nothing is open yet and Close has nothing to do. Later passes close
        // before Reset clears the log.
        FlvEncoder_Close(handle);
        vfw().Reset();
        vfw().defaultScript.getSize = kGetSize;
        vfw().defaultScript.state = StateRecord(kRecordBytes, true);
        FlvEncoderSettings s = Settings(64, 48);
        s.keyFrameInterval = interval;
        ASSERT_EQ(Open(s), 1);
        const bool every = interval == 0 || interval == 1;
        for (int frame = 0; frame < 3; ++frame) {
            const size_t mark = vfw().messages.size();
            ASSERT_EQ(Encode(picture), 1);
            EXPECT_EQ(NamesSince(vfw().messages, mark, 0), every ? forced : plain) << "interval " << interval;
            EXPECT_EQ(vfw().messages.back().compress.dwFlags, every ? DWORD{ICCOMPRESS_KEYFRAME} : 0u)
                << "interval " << interval << ", frame " << frame;
        }
    }
}

TEST_F(Vp6EncoderTest, AFailedFrameLeavesTheEncoderOpenAndTheFrameNumberAsItWas) {
    ASSERT_EQ(Open(Settings(64, 48)), 1);
    // Only the first and last replies succeed. The limit is inclusive: 4096 bytes are accepted and
    // 4097 are refused even though the compressor itself reports success.
    vfw().Script(0).compress = {
        {ICERR_OK, 50, 0, 1},
        {ICERR_ERROR, 50, 0, 1},
        {ICERR_OK, 0, 0, 1},                               // an empty frame
        {ICERR_OK, static_cast<DWORD>(kGetSize) + 1, 0, 1},  // beyond the compressor's own largest frame
        {ICERR_OK, static_cast<DWORD>(kGetSize), 0, 1},      // the largest fits
    };
    const auto picture = Picture(64, 48);
    const int results[] = {1, 0, 0, 0, 1};
    // The number moves from 0 to 1 after the first success, and the three failures then leave it
    // at 1, so the fifth frame still goes out as number 1.
    const int frameNumbers[] = {0, 1, 1, 1, 1};
    for (size_t i = 0; i < 5; ++i) {
        // Set again on each pass, so that a type left from an earlier frame cannot pass for one
        // written now.
        type = -7;
        const int result = Encode(picture);
        EXPECT_EQ(result, results[i]) << "frame " << i;
        if (!result) {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(size, 0);
            EXPECT_EQ(type, -7) << "the frame type is not written";
        }
        // The failed frames did reach the compressor and are in the log too, so the index matches
        // the loop.
        EXPECT_EQ(Compresses().at(i).compress.lFrameNum, frameNumbers[i]) << "frame " << i;
    }
    EXPECT_EQ(size, kGetSize + 1);
}

TEST_F(Vp6EncoderTest, EncodeVideoWithoutAPictureOrWhileClosedFails) {
    const auto picture = Picture(64, 48);
    // A non-null start value, so that finding null afterwards proves the failing call cleared the
    // pointer.
    const unsigned char sentinel[1] = {0};
    data = sentinel;
    size = 5;
    EXPECT_EQ(Encode(picture), 0) << "never opened";
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(type, -1);

    ASSERT_EQ(Open(Settings(64, 48)), 1);
    data = sentinel;
    EXPECT_EQ(FlvEncoder_EncodeVideo(handle, nullptr, 0, 1, &data, &size, &type), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_TRUE(Compresses().empty());
    EXPECT_EQ(NamesSince(vfw().messages, 0, 0).back(), "COMPRESS_BEGIN") << "a null picture restarts nothing";
    FlvEncoder_Close(handle);
    EXPECT_EQ(Encode(picture), 0) << "closed";
    EXPECT_TRUE(checks().empty()) << "the VP6 codecs report no misuse of state";
}

TEST_F(Vp6EncoderTest, RejectedOpensLeaveTheEncoderClosed) {
    // Constants initialised from literals, which lets the lambda without captures in the first
    // case read them.
    const int32_t w = 64, h = 48;
    const size_t payloadBytes = static_cast<size_t>(kGetSize) + 1;
    // What an Open sends up to and including the size query. Cases that fail later append to this
    // list.
    const std::vector<std::string> located = {"OPEN", "COMPRESS_QUERY", "GETSTATE", "GETSTATE", "SETSTATE",
                                              "COMPRESS_GET_SIZE"};
    auto plus = [](std::vector<std::string> a, std::vector<std::string> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // What giving up a compressor sends. COMPRESS_END comes even when COMPRESS_BEGIN was never
    // sent, as in the cases that fail on the largest frame size.
    const std::vector<std::string> givenBack = {"COMPRESS_END", "SETSTATE", "CLOSE"};
    // Cases with no messages must fail before a compressor is opened. 65536 * 8192 * 4 is
    // 2147483648 bytes, one more than a signed 32-bit size holds. A largest frame of INT32_MAX
    // fails for the same reason once the adjustment byte is added.
    struct Case {
        const char *what;
        FlvEncoderSettings settings;
        // Runs after the first Open, so the fault meets only the second one. Allocations are
        // picked by their size: 4097 for the payload and 64 * 48 * 4 = 12288 for the flip buffer.
        // The saved record and its tuned copy are both 200 bytes, so the extra argument 1 lets the
        // first through and fails the second.
        std::function<void()> arrange;
        std::vector<std::string> messages;  // to instance 0
        // Codec 5 is reported because the handle was created for codec 4. A refused size or format
        // is an ordinary failure and reports nothing.
        std::vector<std::string> reports;
    } cases[] = {
        {"codec 5", [] { auto s = Settings(w, h); s.codec = 5; return s; }(), [] {}, {}, {"FALSE"}},
        {"odd width", Settings(321, h), [] {}, {}, {}},
        {"odd height", Settings(w, -241), [] {}, {}, {}},
        {"zero width", Settings(0, h), [] {}, {}, {}},
        {"zero height", Settings(w, 0), [] {}, {}, {}},
        {"a height without an absolute value", Settings(w, INT32_MIN), [] {}, {}, {}},
        {"a negative width", Settings(-64, h), [] {}, {}, {}},
        {"a picture beyond 2 GiB", Settings(65536, 8192), [] {}, {}, {}},
        {"no compressor takes the format", Settings(w, h), [] { vfw().defaultScript.query = ICERR_BADFORMAT; },
         {"OPEN", "COMPRESS_QUERY", "CLOSE"}, {}},
        // To the library a codec that never opens is no codec.
        {"the compressor refuses to open", Settings(w, h), [] { vfw().defaultScript.refuseOpen = true; }, {"OPEN"},
         {kNoCodec}},
        {"an error for the largest frame", Settings(w, h), [] { vfw().defaultScript.getSize = ICERR_ERROR; },
         plus(located, givenBack), {}},
        {"a largest frame no payload size holds", Settings(w, h), [] { vfw().defaultScript.getSize = INT32_MAX; },
         plus(located, givenBack), {}},
        {"the payload buffer cannot be allocated", Settings(w, h), [=] { testdouble::FailAllocation(payloadBytes); },
         plus(located, givenBack), {}},
        {"the compressor refuses to begin", Settings(w, h),
         [] { vfw().defaultScript.compressBegin = ICERR_BADFORMAT; }, plus(located, plus({"COMPRESS_BEGIN"}, givenBack)),
         {}},
        {"the flip buffer cannot be allocated", Settings(w, -h),
         [=] { testdouble::FailAllocation(static_cast<size_t>(w * h * 4)); },
         plus(located, plus({"COMPRESS_BEGIN"}, givenBack)), {}},
        {"the tuned copy of the record cannot be allocated", Settings(w, h),
         [] { testdouble::FailAllocation(kRecordBytes, 1); },
         {"OPEN", "COMPRESS_QUERY", "GETSTATE", "GETSTATE", "COMPRESS_END", "SETSTATE", "CLOSE"}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vfw().Reset();
        vfw().defaultScript.getSize = kGetSize;
        vfw().defaultScript.state = StateRecord(kRecordBytes, true);
        // A failure still armed from an earlier case would otherwise hit the Open that has to
        // succeed here.
        testdouble::ClearAllocationFailures();
        // Open before, to show that a rejected Open closes.
        ASSERT_EQ(Open(Settings(16, 16)), 1);
        const size_t mark = vfw().messages.size();
        c.arrange();
        EXPECT_EQ(Open(c.settings), 0);
        EXPECT_EQ(NamesSince(vfw().messages, mark, 0), givenBack)
            << "the earlier compressor is closed first";
        // Instance 0 is the 16x16 compressor opened above; the rejected Open talks to instance 1.
        EXPECT_EQ(NamesSince(vfw().messages, mark, 1), c.messages);
        EXPECT_EQ(checks(), Reported(c.reports));
        EXPECT_EQ(vfw().OpenInstances(), 0);
        // The picture fits the earlier, accepted settings, so its failure shows that nothing of
        // that first Open is left in use.
        const auto picture = Picture(16, 16);
        EXPECT_EQ(Encode(picture), 0);
        // Compares from the end to find the cases that ran the full give-back. The length test
        // comes first because std::equal reads three entries of c.messages without checking that
        // they exist.
        if (c.messages.size() > 3 && std::equal(givenBack.rbegin(), givenBack.rend(), c.messages.rbegin())) {
            EXPECT_EQ(vfw().To(1, ICM_SETSTATE).back().record, StateRecord(kRecordBytes, true))
                << "the record from before Open goes back";
        }
        vfw().defaultScript = testdouble::DriverScript{};
    }
}

// Without any VP6 codec both encoders and the decoder still only fail to
// open; a diagnostics build says which codec is missing and how to install it.
TEST_F(Vp6EncoderTest, WithoutAVp6CodecOpenFailsAndADiagnosticsBuildNamesTheMissingCodec) {
    // With the codec removed not even an OPEN is recorded, unlike a codec that is present and
    // refuses to open.
    vfw().Remove();
    FlvEncoderHandle alpha = FlvEncoder_Create(1, 5);
    FlvDecoderHandle decoder = FlvDecoder_Create(1, 4);
    ASSERT_NE(alpha, nullptr);
    ASSERT_NE(decoder, nullptr);
    auto alphaSettings = Settings(64, 48);
    // Must match the codec the handle was created for, or Open would be rejected for that and
    // never look for a codec.
    alphaSettings.codec = 5;
    const struct {
        const char *what;
        std::function<int()> open;
    } cases[] = {
        {"VP6", [&] { return Open(Settings(64, 48)); }},
        {"VP6 alpha", [&] { return FlvEncoder_Open(alpha, &alphaSettings); }},
        {"VP6 decoder", [&] { return FlvDecoder_Open(decoder, 0, 64, 48); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.open(), 0);
        EXPECT_EQ(checks(), Reported({kNoCodec}));
    }
    EXPECT_TRUE(vfw().messages.empty());
    // These two handles belong to the test; Release frees only the fixture's own.
    FlvEncoder_Free(alpha);
    FlvDecoder_Free(decoder);
}

TEST_F(Vp6EncoderTest, ARecordThatCannotBeSavedLeavesTheCompressorItsOwnState) {
    // Hits the first 200-byte allocation, the one for the saved record. Open then skips the tuning
    // and still succeeds, because a record that cannot be given back is not changed. Failing only
    // the tuned copy rejects the Open instead.
    testdouble::FailAllocation(kRecordBytes);
    ASSERT_EQ(Open(Settings(64, 48)), 1);
    EXPECT_EQ(vfw().Names(0), (std::vector<std::string>{"OPEN", "COMPRESS_QUERY", "GETSTATE", "COMPRESS_GET_SIZE",
                                                         "COMPRESS_BEGIN"}));
    const auto picture = Picture(64, 48);
    EXPECT_EQ(Encode(picture), 1);
    FlvEncoder_Close(handle);
    EXPECT_TRUE(vfw().To(0, ICM_SETSTATE).empty()) << "nothing to give back";
}

TEST_F(Vp6EncoderTest, ASecondOpenClosesTheFirstCompressorBeforeLocatingAgain) {
    ASSERT_EQ(Open(Settings(64, 48)), 1);
    const size_t mark = vfw().messages.size();
    ASSERT_EQ(Open(Settings(32, 32)), 1);
    // Copies the messages of every instance after the mark, since the order between instances 0
    // and 1 is what counts here.
    const std::vector<VfwMessage> after(vfw().messages.begin() + static_cast<long>(mark), vfw().messages.end());
    const auto sequence = Sequence(after);
    // Guards the four-element range taken from the sequence below.
    ASSERT_GE(sequence.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(sequence.begin(), sequence.begin() + 4),
              (std::vector<std::string>{"0:COMPRESS_END", "0:SETSTATE", "0:CLOSE", "1:OPEN"}));
    EXPECT_EQ(vfw().OpenInstances(), 1);
}

TEST_F(Vp6EncoderTest, NoAudioAndNoSequenceHeader) {
    ASSERT_EQ(Open(Settings(64, 48)), 1);
    const unsigned char sentinel[1] = {0};
    data = sentinel;
    size = 9;
    short samples[8] = {};
    // Refused audio leaves both outputs untouched, unlike a failed EncodeVideo, which sets the
    // pointer to null and the size to 0.
    EXPECT_EQ(FlvEncoder_EncodeAudio(handle, samples, sizeof samples, &data, &size, 0, 0), 0);
    EXPECT_EQ(data, sentinel);
    EXPECT_EQ(size, 9);
    // This call does write the size, as 0, but leaves the pointer alone, so callers have to go by
    // the result or the size and not by the pointer.
    EXPECT_EQ(FlvEncoder_GetCodecExtraData(handle, &data, &size), 0);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(data, sentinel);
}

}  // namespace
