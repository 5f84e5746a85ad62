// SPDX-License-Identifier: LGPL-2.1-or-later
// The H.264 encoder against the recording bridge: AVC packets of
// length-prefixed NAL units and the AVC sequence header.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "hex.h"
#include "library_test.h"
#include "norvane.h"

namespace {

using testdouble::EncodeReply;
using testdouble::Ptr;
using testsupport::Hex;
using testsupport::ToHex;

// Checks how the encoder for codec 7 repackages what the bridge produces. Start-code-delimited
// units become packets with a four-byte header and length-prefixed units, and the bridge's
// parameter sets become a sequence header packet. The fixture keeps separate outputs for frames
// and headers, and hex helpers let the tests state both as text. Tests load replies or extra data
// into the recording bridge, call the encoder and compare bytes, addresses and recorded calls.
// Both kinds of output need an open bridge encoder, so the tests also follow close, forced reopen
// and refusal.
const char kHeaders[] = "00 00 00 01 67 42 C0 1E DA 02 80 F6 84 00 00 00 01 68 CE 3C 80";
// The record built from kHeaders: 42 C0 1E repeats the three bytes after the SPS type byte 67, 00
// 09 is the SPS length and 00 04 the PPS length. Start codes are gone. It takes 24 bytes, or 28
// with the packet header.
const char kRecord[] = "01 42 C0 1E FF E1 00 09 67 42 C0 1E DA 02 80 F6 84 01 00 04 68 CE 3C 80";

// The three bridge parameters and the key frame interval have different values, so arguments
// passed in the wrong order would show up in the comparison.
FlvEncoderSettings Settings(int width, int height) {
    FlvEncoderSettings s{};
    s.codec = 7;
    s.bitRate = 700000;
    s.bridgeParam1 = 1;
    s.width = width;
    s.height = height;
    s.keyFrameInterval = 50;
    s.bridgeParam2 = 2;
    s.bridgeParam3 = 3;
    return s;
}

class H264Test : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        handle = FlvEncoder_Create(1, 7);
        ASSERT_NE(handle, nullptr);
    }
    void TearDown() override {
        FlvEncoder_Free(handle);
        EXPECT_EQ(bridge().OpenHandles(), 0);
        LibraryTest::TearDown();
    }
    // Opens 64 x 48 and sizes the picture to match, since Encode passes the vector's own size and
    // a mismatch is refused. A failed ASSERT in here ends only this helper, not the test that
    // called it.
    void OpenSmall() {
        const FlvEncoderSettings s = Settings(64, 48);
        ASSERT_EQ(FlvEncoder_Open(handle, &s), 1);
        picture.assign(64 * 48 * 4, 0);
    }
    int Encode(int force = 0) {
        return FlvEncoder_EncodeVideo(handle, picture.data(), static_cast<int>(picture.size()), force, &data, &size,
                                      &type);
    }
    // Call only after a successful encode: the initial size of -1 would turn into an enormous
    // length in the cast.
    std::string Payload() const { return ToHex(data, static_cast<size_t>(size)); }
    int ExtraData() { return FlvEncoder_GetCodecExtraData(handle, &header, &headerSize); }
    std::string Header() const { return ToHex(header, static_cast<size_t>(headerSize)); }

    FlvEncoderHandle handle = nullptr;
    std::vector<unsigned char> picture;
    const unsigned char *data = nullptr;
    int size = -1;
    int type = -1;
    const unsigned char *header = nullptr;
    int headerSize = -1;
};

// Output is 01 00 00 00 followed by each unit behind a four-byte big-endian length. A unit 41 9A
// after the short start code 00 00 01 becomes 00 00 00 02 41 9A. Without any start code nothing
// follows the header, yet the call succeeds.
TEST_F(H264Test, PayloadsAreAvcPacketsOfLengthPrefixedUnits) {
    OpenSmall();
    struct Case {
        const char *what;
        std::string bridgeOutput;
        // Treated as zero or nonzero: the case with 7 still yields frame type 1.
        int isKey;
        std::string payload;
        int frameType;
    } cases[] = {
        {"one unit", "00 00 00 01 65 88 84 21", 1, "01 00 00 00 00 00 00 04 65 88 84 21", 1},
        {"nothing from the bridge", "", 0, "01 00 00 00", 2},
        {"mixed start codes", std::string(kHeaders) + " 00 00 01 41 9A", 7,
         "01 00 00 00 00 00 00 09 67 42 C0 1E DA 02 80 F6 84 00 00 00 04 68 CE 3C 80 00 00 00 02 41 9A", 1},
        {"no start code", "01 02 03 04 05", 0, "01 00 00 00", 2},
    };
    for (const auto &c : cases) {
        bridge().videoReplies.push_back(EncodeReply{1, Hex(c.bridgeOutput), c.isKey});
        ASSERT_EQ(Encode(), 1) << c.what;
        EXPECT_EQ(Payload(), ToHex(Hex(c.payload))) << c.what;
        EXPECT_EQ(type, c.frameType) << c.what;
        // The bridge's output starts four bytes into the payload buffer, leaving space for the
        // packet header in front of it.
        EXPECT_EQ(Ptr(data) + 4, bridge().CallsTo("VideoEncoder_Encode").back().args[3])
            << c.what << ": the bridge writes behind the packet header of the payload buffer";
    }
}

TEST_F(H264Test, OpensTheBridgeForH264AndOffersTheRoomBehindTheHeader) {
    struct Case {
        int width, height;
        // Four bytes less than the capacity, because the packet header takes the front of the
        // buffer. Offering the full capacity would let the bridge write past the end.
        int room;
    } cases[] = {
        {80, 60, 50000 - 4},
        {320, 240, 320 * 240 * 8 - 4},
        {320, -240, 320 * 240 * 8 - 4},
    };
    for (const auto &c : cases) {
        bridge().Reset();
        const FlvEncoderSettings s = Settings(c.width, c.height);
        ASSERT_EQ(FlvEncoder_Open(handle, &s), 1);
        const auto opens = bridge().CallsTo("VideoEncoder_Open");
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].args, (std::vector<int64_t>{28, c.width, c.height, 700000, 1, 50, 2, 3}));
        EXPECT_EQ(opens[0].frameRate, 25.0);

        picture.assign(static_cast<size_t>(c.width) * static_cast<size_t>(std::abs(c.height)) * 4, 0);
        ASSERT_EQ(Encode(), 1);
        const auto encodes = bridge().CallsTo("VideoEncoder_Encode");
        EXPECT_EQ(encodes[0].inSize, c.room) << c.width << "x" << c.height;
        EXPECT_EQ(encodes[0].args[1], Ptr(picture.data()));
        EXPECT_EQ(encodes[0].args[2], 6) << "pixel format";
        EXPECT_EQ(encodes[0].inFlag, 0) << "bIsKey preset to 0";
        FlvEncoder_Close(handle);
    }
}

TEST_F(H264Test, AFrameLongerThanTheBufferAfterConversionGrowsTheBuffer) {
    // 80 x 60 has the 50000-byte floor: the bridge fills its room with
    // one-byte units behind three-byte start codes, and each unit grows by
    // one byte on conversion.
    const FlvEncoderSettings s = Settings(80, 60);
    ASSERT_EQ(FlvEncoder_Open(handle, &s), 1);
    picture.assign(80 * 60 * 4, 0);
    // That is 49996 / 4 = 12499 units. Each takes four bytes from the bridge and five after
    // conversion, so the frame ends up at 4 + 12499 x 5 = 62499 bytes, beyond the 50000 available.
    const int units = (50000 - 4) / 4;
    std::vector<uint8_t> full;
    std::vector<uint8_t> expected = {1, 0, 0, 0};
    for (int i = 0; i < units; ++i) {
        // Values run from 0x41 to 0x60, never 0 or 1, so a unit's byte cannot be mistaken for part
        // of a start code.
        const auto unit = static_cast<uint8_t>(0x41 + i % 32);
        full.insert(full.end(), {0, 0, 1, unit});
        expected.insert(expected.end(), {0, 0, 0, 1, unit});
    }
    bridge().videoReplies.push_back(EncodeReply{1, full, 1});
    ASSERT_EQ(Encode(), 1);
    ASSERT_EQ(size, static_cast<int>(expected.size())) << "the whole frame, nothing cut";
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), data));
    EXPECT_EQ(type, 1);

    bridge().videoReplies.push_back(EncodeReply{1, Hex("00 00 00 01 41 9A"), 0});
    ASSERT_EQ(Encode(), 1) << "the grown buffer serves the next frames";
    EXPECT_EQ(Payload(), "01 00 00 00 00 00 00 02 41 9A");
    EXPECT_EQ(Ptr(data) + 4, bridge().CallsTo("VideoEncoder_Encode").back().args[3]);
}

// A result of 1 does not promise a usable record. Six bytes of headers, or an SPS without a PPS,
// give only the four-byte packet header, and the missing PPS also reports a check. Headers with
// three-byte start codes are copied behind the packet header as they are. Only absent headers
// return 0.
TEST_F(H264Test, SequenceHeadersAreAvcPacketsOfTheRecord) {
    OpenSmall();
    struct Case {
        const char *what;
        bool present;
        std::string headers;
        int result;
        std::string sequenceHeader;
        std::vector<std::string> checks;
    } cases[] = {
        {"SPS and PPS", true, kHeaders, 1, std::string("00 00 00 00 ") + kRecord, {}},
        {"six bytes", true, "00 00 00 01 67 42", 1, "00 00 00 00", {}},
        {"three-byte start codes: the headers unchanged", true, "00 00 01 67 42 C0 1E 00 00 01 68 CE", 1,
         "00 00 00 00 00 00 01 67 42 C0 1E 00 00 01 68 CE", {}},
        {"no PPS", true, "00 00 00 01 67 42 C0 1E DA 02", 1, "00 00 00 00", {"pps"}},
        {"no headers", false, "", 0, "", {}},
    };
    for (const auto &c : cases) {
        bridge().videoExtraPresent = c.present;
        bridge().videoExtra = Hex(c.headers);
        // Cleared so that a pointer from the previous case cannot stand in for a result this call
        // failed to deliver.
        header = nullptr;
        EXPECT_EQ(ExtraData(), c.result) << c.what;
        EXPECT_EQ(Header(), ToHex(Hex(c.sequenceHeader))) << c.what;
        EXPECT_EQ(checks(), Reported(c.checks)) << c.what;
    }
}

// The returned pointer refers to a buffer the encoder keeps, so a later call overwrites what an
// earlier one returned. Callers that need the old bytes must copy them first.
TEST_F(H264Test, TheSequenceHeaderBufferIsReusedAndGrowsOnlyWhenARecordDoesNotFit) {
    OpenSmall();
    bridge().videoExtraPresent = true;
    bridge().videoExtra = Hex(kHeaders);
    ASSERT_EQ(ExtraData(), 1);
    const unsigned char *first = header;
    ASSERT_EQ(ExtraData(), 1);
    EXPECT_EQ(header, first) << "the same headers come back at the same address";
    EXPECT_EQ(Header(), std::string("00 00 00 00 ") + kRecord);

    // SPS of four bytes and PPS of two make a 21-byte packet, which fits where 28 bytes were
    // before.
    bridge().videoExtra = Hex("00 00 00 01 67 4D 40 28 00 00 00 01 68 EE");
    ASSERT_EQ(ExtraData(), 1);
    EXPECT_EQ(header, first) << "a shorter record fits the buffer";
    EXPECT_EQ(Header(), "00 00 00 00 01 4D 40 28 FF E1 00 04 67 4D 40 28 01 00 02 68 EE");

    std::string longer = kHeaders;
    // No start code precedes the added bytes, so they extend the PPS from 4 to 68 bytes and the
    // packet from 28 to 92.
    for (int i = 0; i < 64; ++i) longer += " 5A";
    bridge().videoExtra = Hex(longer);
    ASSERT_EQ(ExtraData(), 1);
    EXPECT_EQ(headerSize, 28 + 64);
    // Each byte is printed as two digits and a space, so 12 x 3 characters cover the first twelve
    // bytes. They end with the SPS length, which the longer PPS leaves unchanged.
    EXPECT_EQ(Header().substr(0, 12 * 3), "00 00 00 00 01 42 C0 1E FF E1 00 09 ") << "a longer record grows the buffer";
    EXPECT_EQ(Header().substr(Header().size() - 2), "5A");
}

TEST_F(H264Test, NoSequenceHeaderWithoutABridgeEncoder) {
    bridge().videoExtraPresent = true;
    bridge().videoExtra = Hex(kHeaders);
    const unsigned char sentinel[1] = {0};
    header = sentinel;
    EXPECT_EQ(ExtraData(), 0) << "before Open";
    EXPECT_EQ(header, sentinel);
    EXPECT_EQ(headerSize, 0);

    OpenSmall();
    ASSERT_EQ(ExtraData(), 1);
    FlvEncoder_Close(handle);
    // Put back because the successful call moved it, though after Close only the result and the
    // size are checked.
    header = sentinel;
    EXPECT_EQ(ExtraData(), 0) << "after Close";
    EXPECT_EQ(headerSize, 0);

    OpenSmall();
    // The forced key frame closes the working bridge encoder first, so this refusal leaves none to
    // ask for headers.
    bridge().videoOpenAccepts.push_back(false);
    EXPECT_EQ(Encode(1), 0) << "the bridge refuses to reopen";
    EXPECT_EQ(ExtraData(), 0) << "after a failed reopen";
    EXPECT_EQ(headerSize, 0);
    // The single call is the successful one between Open and Close; the other three requests were
    // answered without the bridge.
    EXPECT_EQ(bridge().CallsTo("VideoEncoder_GetCodecExtraData").size(), 1u) << "only an open encoder is asked";
}

TEST_F(H264Test, AForcedKeyFrameReopensTheBridgeAndTheHeaderFollowsIt) {
    OpenSmall();
    bridge().videoExtraPresent = true;
    bridge().videoExtra = Hex(kHeaders);
    // One reply is queued for two encodes, and the first takes it. The second runs on the bridge's
    // default reply.
    bridge().videoReplies.push_back(EncodeReply{1, Hex("00 00 00 01 65 88"), 1});
    ASSERT_EQ(Encode(2), 1) << "2 does not force";
    ASSERT_EQ(Encode(1), 1);
    EXPECT_EQ(bridge().Names(), (std::vector<std::string>{"VideoEncoder_Open", "VideoEncoder_Encode",
                                                          "VideoEncoder_Close", "VideoEncoder_Open",
                                                          "VideoEncoder_Encode"}));
    const auto opens = bridge().CallsTo("VideoEncoder_Open");
    EXPECT_EQ(opens[1].args, opens[0].args);
    const auto newHandle = bridge().CallsTo("VideoEncoder_Encode")[1].args[0];
    EXPECT_NE(newHandle, bridge().CallsTo("VideoEncoder_Close")[0].args[0]);

    // The headers are requested from the bridge encoder opened by the forced key frame, not from
    // the closed one, so they belong to the frames that follow.
    ASSERT_EQ(ExtraData(), 1);
    EXPECT_EQ(bridge().CallsTo("VideoEncoder_GetCodecExtraData")[0].args[0], newHandle);
    EXPECT_EQ(bridge().OpenHandles(), 1);
}

TEST_F(H264Test, FailuresLeaveTheOutputsUntouched) {
    const FlvEncoderSettings s = Settings(64, 48);
    // The picture already has the right size, so the FALSE reported next comes from the missing
    // bridge encoder and not from the size check.
    picture.assign(64 * 48 * 4, 0);
    EXPECT_EQ(Encode(), 0) << "before Open";
    EXPECT_EQ(checks(), Reported({"FALSE"}));

    ASSERT_EQ(FlvEncoder_Open(handle, &s), 1);
    bridge().videoReplies.push_back(EncodeReply{0, Hex("00 00 00 01 65"), 1});
    EXPECT_EQ(Encode(), 0) << "the bridge fails";
    EXPECT_TRUE(checks().empty());

    // One byte short is enough to be refused: 12287 instead of 12288.
    picture.pop_back();
    EXPECT_EQ(Encode(), 0) << "wrong picture size";
    EXPECT_EQ(checks(), Reported({"FALSE"}));
    // Checked once after three different failures: not open, bridge failure and wrong size. None
    // of them may have written an output.
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, -1);
    EXPECT_EQ(type, -1);

    EXPECT_EQ(FlvEncoder_EncodeAudio(handle, picture.data(), 16, &data, &size, 0, 0), 0) << "no audio";
    EXPECT_EQ(size, -1);
    EXPECT_EQ(FlvEncoder_EncodeVideo(handle, nullptr, 999, 0, &data, &size, &type), 1)
        << "a null picture goes to the bridge unchecked";
}

TEST_F(H264Test, RejectedSettingsOpenNothingAndCloseAnOpenEncoder) {
    OpenSmall();
    bridge().videoExtraPresent = true;
    bridge().videoExtra = Hex(kHeaders);
    // Proves that headers were available beforehand, so the zeros in the loop come from the
    // rejected Open.
    ASSERT_EQ(ExtraData(), 1);
    struct Case {
        const char *what;
        FlvEncoderSettings settings;
        bool reportsFalse;
    } cases[] = {
        {"codec 2", [] { auto s = Settings(64, 48); s.codec = 2; return s; }(), true},
        {"odd width", Settings(63, 48), false},
        {"height 0", Settings(64, 0), false},
        {"capacity beyond the signed room", Settings(16384, 16384), false},
        {"width x height x 8 wraps to 0 in 32 bits", Settings(65536, 8192), false},
        {"the most negative height", Settings(64, INT32_MIN), false},
        {"a negative width", Settings(-64, 48), false},
    };
    // The first case closes the encoder opened above; the later ones start closed and must stay
    // that way. The height INT32_MIN with width 64 would need 64 x 2^31 x 8 = 2^40 bytes.
    for (const auto &c : cases) {
        // The bridge is not reset in this test, so its record still holds the first Open.
        // Comparing counts shows that this case added none.
        const size_t before = bridge().CallsTo("VideoEncoder_Open").size();
        EXPECT_EQ(FlvEncoder_Open(handle, &c.settings), 0) << c.what;
        EXPECT_EQ(bridge().CallsTo("VideoEncoder_Open").size(), before) << c.what;
        EXPECT_EQ(bridge().OpenHandles(), 0) << c.what;
        EXPECT_EQ(checks(), Reported(c.reportsFalse ? std::vector<std::string>{"FALSE"} : std::vector<std::string>{}))
            << c.what;
        EXPECT_EQ(ExtraData(), 0) << c.what;
    }
}

}  // namespace
