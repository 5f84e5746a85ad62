// SPDX-License-Identifier: LGPL-2.1-or-later
// The H.263 encoder against the recording bridge.
#include <climits>
#include <vector>

#include "library_test.h"
#include "norvane.h"

namespace {

using testdouble::EncodeReply;
using testdouble::Ptr;

// Drives the encoder through its C interface with codec 2 and checks both the results and the
// calls a recording bridge received. Settings builds a valid record and OpenArgs the integer
// arguments the bridge should get from it. The fixture creates a handle before each test and frees
// it afterwards, and its Encode helper leaves the outputs in members that start at impossible
// values. Tests queue replies or refusals on the bridge, call the encoder, then compare the
// recorded calls, the outputs and the reported checks. Encoding needs a successful Open first.
FlvEncoderSettings Settings(int width, int height) {
    FlvEncoderSettings s{};
    s.codec = 2;
    s.bitRate = 512000;
    s.bridgeParam1 = 11;
    s.width = width;
    s.height = height;
    s.keyFrameInterval = -1;
    s.bridgeParam2 = 22;
    s.bridgeParam3 = 33;
    s.soundRate = 9;
    s.soundType = 9;
    return s;
}

// The bridge receives 22 where the settings say codec 2. Width and height pass through with their
// sign, and the frame rate, the ninth argument, is recorded separately, so tests compare it on its
// own. The sound fields do not reach the bridge.
std::vector<int64_t> OpenArgs(const FlvEncoderSettings &s) {
    return {22, s.width, s.height, s.bitRate, s.bridgeParam1, s.keyFrameInterval, s.bridgeParam2, s.bridgeParam3};
}

class H263Test : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // The second argument has to agree with the codec in the settings: this handle accepts
        // codec 2 and refuses 7.
        handle = FlvEncoder_Create(1, 2);
        ASSERT_NE(handle, nullptr);
    }
    void TearDown() override {
        // Freeing comes before the count, because several tests end with the encoder still open.
        // The next line thereby also proves that Free closes the bridge encoder.
        FlvEncoder_Free(handle);
        EXPECT_EQ(bridge().OpenHandles(), 0);
        LibraryTest::TearDown();
    }
    int Encode(const std::vector<unsigned char> &picture, int force = 0) {
        return FlvEncoder_EncodeVideo(handle, picture.data(), static_cast<int>(picture.size()), force, &data, &size,
                                      &type);
    }

    FlvEncoderHandle handle = nullptr;
    const unsigned char *data = nullptr;
    // Success can produce size 0, so -1 is what tells an untouched output from an empty payload.
    int size = -1;
    int type = -1;
};

// Capacity is width x |height| x 8 with a floor of 50000: 80 x 60 x 8 is 38400 and gets raised,
// while 320 x 240 x 8 is 614400 and stands.
TEST_F(H263Test, OpensTheBridgeWithTheNineArgumentsAndSizesTheBuffer) {
    struct Case {
        int width, height;
        int capacity;
    } cases[] = {
        {80, 60, 50000},               // below the floor
        {320, 240, 320 * 240 * 8},
        {320, -240, 320 * 240 * 8},    // top-down: the sign goes to the bridge
        {2, -2, 50000},
    };
    for (const auto &c : cases) {
        bridge().Reset();
        const FlvEncoderSettings s = Settings(c.width, c.height);
        ASSERT_EQ(FlvEncoder_Open(handle, &s), 1) << c.width << "x" << c.height;
        auto opens = bridge().CallsTo("VideoEncoder_Open");
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].args, OpenArgs(s));
        EXPECT_EQ(opens[0].frameRate, 25.0);

        // Four bytes per pixel. The absolute value matters because a negative height cast to
        // size_t would become a huge count.
        std::vector<unsigned char> picture(static_cast<size_t>(c.width) * static_cast<size_t>(std::abs(c.height)) * 4);
        ASSERT_EQ(Encode(picture), 1);
        auto encodes = bridge().CallsTo("VideoEncoder_Encode");
        ASSERT_EQ(encodes.size(), 1u);
        EXPECT_EQ(encodes[0].inSize, c.capacity) << c.width << "x" << c.height << ": the room is the capacity";
        EXPECT_EQ(encodes[0].args[1], Ptr(picture.data())) << "the caller's picture goes to the bridge";
        EXPECT_EQ(encodes[0].args[2], 6) << "pixel format";
        EXPECT_EQ(encodes[0].inFlag, 0) << "bIsKey preset to 0";
        // Closing here keeps the next Open from closing this bridge encoder after Reset, which
        // would add a call to the fresh record.
        FlvEncoder_Close(handle);
    }
}

TEST_F(H263Test, RejectedSettingsOpenNothing) {
    struct Case {
        const char *what;
        FlvEncoderSettings settings;
        // A wrong codec reports a failed check, whereas bad dimensions are refused silently with a
        // plain 0.
        bool reportsFalse;
    } cases[] = {
        {"codec 7", [] { auto s = Settings(320, 240); s.codec = 7; return s; }(), true},
        {"codec 4", [] { auto s = Settings(320, 240); s.codec = 4; return s; }(), true},
        {"width 0", Settings(0, 240), false},
        {"height 0", Settings(320, 0), false},
        {"odd width", Settings(321, 240), false},
        {"odd height", Settings(320, 241), false},
        {"odd negative height", Settings(320, -241), false},
        {"negative width", Settings(-320, 240), false},
        {"capacity beyond 32 bits", Settings(65536, 8192), false},
        {"capacity beyond the signed room", Settings(16384, 16384), false},
        {"most negative height", Settings(2, INT_MIN), false},
    };
    // The large cases sit on integer limits: 65536 x 8192 x 8 is 2^32, which wraps to 0 in 32
    // bits, and 16384 x 16384 x 8 is 2^31, one more than a signed int holds. INT_MIN has no
    // positive counterpart in int, so its magnitude cannot be taken there.
    for (const auto &c : cases) {
        bridge().Reset();
        EXPECT_EQ(FlvEncoder_Open(handle, &c.settings), 0) << c.what;
        EXPECT_TRUE(bridge().calls.empty()) << c.what << ": no bridge encoder is opened";
        EXPECT_EQ(checks(), Reported(c.reportsFalse ? std::vector<std::string>{"FALSE"} : std::vector<std::string>{}))
            << c.what;
    }
}

// Open gives up the running encoder even when it then refuses the new settings, so a failed Open
// does not fall back to the old state. Each read of checks() expects a single FALSE, so reading
// also empties the list.
TEST_F(H263Test, ACodecMismatchClosesAnOpenEncoder) {
    FlvEncoderSettings s = Settings(320, 240);
    ASSERT_EQ(FlvEncoder_Open(handle, &s), 1);
    s.codec = 7;
    EXPECT_EQ(FlvEncoder_Open(handle, &s), 0);
    EXPECT_EQ(bridge().OpenHandles(), 0);
    EXPECT_EQ(checks(), Reported({"FALSE"}));

    std::vector<unsigned char> picture(320 * 240 * 4);
    EXPECT_EQ(Encode(picture), 0);
    EXPECT_EQ(checks(), Reported({"FALSE"})) << "encoding while closed";
    EXPECT_EQ(size, -1);
}

TEST_F(H263Test, ASecondOpenReplacesTheFirst) {
    const FlvEncoderSettings s = Settings(320, 240);
    ASSERT_EQ(FlvEncoder_Open(handle, &s), 1);
    ASSERT_EQ(FlvEncoder_Open(handle, &s), 1);
    // The old bridge encoder is closed before the new one opens, even though the settings are
    // identical, so two never exist at once.
    EXPECT_EQ(bridge().Names(),
              (std::vector<std::string>{"VideoEncoder_Open", "VideoEncoder_Close", "VideoEncoder_Open"}));
    EXPECT_EQ(bridge().OpenHandles(), 1);
}

TEST_F(H263Test, PayloadIsTheBridgeOutputWithItsFrameType) {
    const FlvEncoderSettings s = Settings(64, 48);
    ASSERT_EQ(FlvEncoder_Open(handle, &s), 1);
    std::vector<unsigned char> picture(64 * 48 * 4);

    // A reply holds the bridge's result, the bytes it writes and its key flag. Flag 1 comes out as
    // frame type 1, flag 0 as type 2.
    bridge().videoReplies.push_back(EncodeReply{1, {0x00, 0x00, 0x84, 0x00, 0x42}, 1});
    ASSERT_EQ(Encode(picture), 1);
    EXPECT_EQ(std::vector<unsigned char>(data, data + size), (std::vector<unsigned char>{0x00, 0x00, 0x84, 0x00, 0x42}));
    EXPECT_EQ(type, 1);
    EXPECT_EQ(Ptr(data), bridge().CallsTo("VideoEncoder_Encode").back().args[3]) << "the bridge writes the payload in place";

    bridge().videoReplies.push_back(EncodeReply{1, {}, 0});
    ASSERT_EQ(Encode(picture), 1);
    EXPECT_EQ(size, 0) << "an empty payload is a success";
    EXPECT_EQ(type, 2);
}

TEST_F(H263Test, PictureSizeIsChecked) {
    const FlvEncoderSettings s = Settings(64, -48);
    ASSERT_EQ(FlvEncoder_Open(handle, &s), 1);

    // One pixel short: 12284 bytes where 64 x 48 x 4 = 12288 are required. The height is -48, so
    // the check has to use its magnitude.
    std::vector<unsigned char> wrong(64 * 48 * 4 - 4);
    EXPECT_EQ(Encode(wrong), 0);
    EXPECT_EQ(checks(), Reported({"FALSE"}));
    EXPECT_EQ(size, -1);
    EXPECT_EQ(type, -1);
    EXPECT_TRUE(bridge().CallsTo("VideoEncoder_Encode").empty());

    EXPECT_EQ(FlvEncoder_EncodeVideo(handle, nullptr, 12345, 0, &data, &size, &type), 1)
        << "a null picture skips the check and goes to the bridge";
    EXPECT_EQ(bridge().CallsTo("VideoEncoder_Encode").back().args[1], 0);
    EXPECT_TRUE(checks().empty());
}

TEST_F(H263Test, OnlyForceKeyFrameOneReopensTheBridge) {
    FlvEncoderSettings s = Settings(64, 48);
    ASSERT_EQ(FlvEncoder_Open(handle, &s), 1);
    const FlvEncoderSettings original = s;
    // Only the caller's record changes. Were it consulted again, the reopen would carry 2 x 48 at
    // bit rate 1, and the 64 x 48 picture would no longer match.
    s.bitRate = 1;  // the host's record may change after Open
    s.width = 2;
    std::vector<unsigned char> picture(64 * 48 * 4);

    // A force value of 2 encodes on the existing bridge encoder; the close and open pair in the
    // list belongs to the second call.
    ASSERT_EQ(Encode(picture, 2), 1);
    ASSERT_EQ(Encode(picture, 1), 1);
    EXPECT_EQ(bridge().Names(), (std::vector<std::string>{"VideoEncoder_Open", "VideoEncoder_Encode",
                                                          "VideoEncoder_Close", "VideoEncoder_Open",
                                                          "VideoEncoder_Encode"}));
    auto opens = bridge().CallsTo("VideoEncoder_Open");
    EXPECT_EQ(opens[1].args, OpenArgs(original)) << "the reopen uses the settings copy";
    EXPECT_EQ(opens[1].frameRate, 25.0);
    EXPECT_NE(bridge().CallsTo("VideoEncoder_Encode")[1].args[0], bridge().CallsTo("VideoEncoder_Close")[0].args[0])
        << "the frame goes to the new bridge encoder";
    EXPECT_EQ(bridge().OpenHandles(), 1);
}

TEST_F(H263Test, AFailedReopenLeavesTheEncoderUnableToEncodeUntilTheNextOpen) {
    const FlvEncoderSettings s = Settings(64, 48);
    ASSERT_EQ(FlvEncoder_Open(handle, &s), 1);
    std::vector<unsigned char> picture(64 * 48 * 4);

    // Queued after the first Open so that the refusal meets the reopen. The old bridge encoder is
    // already closed by then, which is why no handle remains.
    bridge().videoOpenAccepts.push_back(false);
    EXPECT_EQ(Encode(picture, 1), 0);
    EXPECT_TRUE(checks().empty());
    EXPECT_EQ(bridge().OpenHandles(), 0);
    // The two failures differ: the refused reopen reports no check, but encoding without a bridge
    // encoder reports FALSE.
    EXPECT_EQ(Encode(picture), 0);
    EXPECT_EQ(checks(), Reported({"FALSE"})) << "no bridge encoder any more";
    EXPECT_EQ(size, -1);

    ASSERT_EQ(FlvEncoder_Open(handle, &s), 1);
    EXPECT_EQ(Encode(picture), 1);
}

TEST_F(H263Test, ABridgeFailureLeavesTheOutputsAndTheEncoderOpen) {
    const FlvEncoderSettings s = Settings(64, 48);
    ASSERT_EQ(FlvEncoder_Open(handle, &s), 1);
    std::vector<unsigned char> picture(64 * 48 * 4);

    // The failing reply still carries bytes and a key flag, so the test would notice if either
    // leaked into the outputs.
    bridge().videoReplies.push_back(EncodeReply{0, {1, 2, 3}, 1});
    EXPECT_EQ(Encode(picture), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, -1);
    EXPECT_EQ(type, -1);
    EXPECT_EQ(Encode(picture), 1) << "the encoder stays open";
}

TEST_F(H263Test, ARefusedBridgeLeavesTheEncoderClosed) {
    const FlvEncoderSettings s = Settings(64, 48);
    bridge().videoOpenAccepts.push_back(false);
    EXPECT_EQ(FlvEncoder_Open(handle, &s), 0);
    EXPECT_TRUE(checks().empty());
    std::vector<unsigned char> picture(64 * 48 * 4);
    EXPECT_EQ(Encode(picture), 0);
    EXPECT_EQ(checks(), Reported({"FALSE"}));
}

TEST_F(H263Test, HasNoSequenceHeaderAndNoAudio) {
    const FlvEncoderSettings s = Settings(64, 48);
    ASSERT_EQ(FlvEncoder_Open(handle, &s), 1);
    const unsigned char sentinel[1] = {0};
    data = sentinel;
    size = 9;
    // The pointer is left alone but the size is set to 0, so callers must go by the result or the
    // size and not by the pointer.
    EXPECT_EQ(FlvEncoder_GetCodecExtraData(handle, &data, &size), 0);
    EXPECT_EQ(data, sentinel);
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(bridge().CallsTo("VideoEncoder_GetCodecExtraData").empty());
}

}  // namespace
