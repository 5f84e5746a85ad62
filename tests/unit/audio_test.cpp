// SPDX-License-Identifier: LGPL-2.1-or-later
// The MP3 and AAC encoders against the recording bridge. Both have the same
// shape, so most tests run over both; the AAC packet type and sequence
// header have tests of their own.
#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "alloc_double.h"
#include "hex.h"
#include "library_test.h"
#include "norvane.h"

namespace {

using testdouble::EncodeReply;
using testdouble::Ptr;
using testsupport::Hex;
using testsupport::ToHex;

// Bytes in the encoder's payload buffer. MP3 offers the bridge all 819200, AAC 819199 because the
// first byte is taken, and the allocation test fails the request of exactly this size.
constexpr int kRoom = 819200;

// The points in which the two encoders differ, as values the tests compare with the recorded
// bridge calls. A SoundRate of 1 to 3 picks rates[soundRate - 1], so the order of the three rates
// matters.
struct AudioKind {
    const char *name;
    int codec;
    int bridgeCodecId;
    int audioFlag;
    int rates[3];       // SoundRate 1, 2, 3
    int blockRate;      // rate passed with every block; 0: the opened rate
    int bridgeOffset;   // where in the payload buffer the bridge writes
};

const AudioKind kMp3 = {"MP3", 2, 86017, 0, {11025, 22050, 44100}, 0, 0};
// With soundRate 1 the AAC encoder is opened at 11025 but its blocks are announced at 44100, and
// soundRate 3 opens at 32000. The offset of 1 leaves room for the packet type byte.
const AudioKind kAac = {"AAC", 10, 86018, 1, {11025, 22050, 32000}, 44100, 1};

// GoogleTest prints a test parameter through this operator; without it a failure would show the
// raw bytes of the struct.
std::ostream &operator<<(std::ostream &out, const AudioKind &kind) { return out << kind.name; }

// Fields not set here are zero through the braces. The bridge parameter, picture size and key
// frame interval hold values that have no place in the five arguments expected at
// AudioEncoder_Open, so one that was passed on would show up.
FlvEncoderSettings Settings(int codec, int soundRate, int soundType) {
    FlvEncoderSettings s{};
    s.codec = codec;
    s.bitRate = 96000;
    s.bridgeParam1 = 7;
    s.width = 320;
    s.height = 240;
    s.keyFrameInterval = 9;
    s.soundRate = soundRate;
    s.soundType = soundType;
    return s;
}

// Holds one encoder handle and the out parameters of its calls. A test calls Create and Open,
// queues a reply in the bridge double and calls Encode. The out parameters keep their values
// between calls, which lets a test see what a failed call wrote.
class AudioTest : public LibraryTest {
protected:
    // The encoder is freed before the count, so a bridge encoder that Free leaves open fails the
    // test. A test that frees the handle itself must set it to null, or it would be freed twice.
    void TearDown() override {
        FlvEncoder_Free(handle);
        EXPECT_EQ(bridge().OpenHandles(), 0);
        LibraryTest::TearDown();
    }
    void Create(const AudioKind &kind) {
        FlvEncoder_Free(handle);
        handle = FlvEncoder_Create(0, kind.codec);
        ASSERT_NE(handle, nullptr);
    }
    int Open(const FlvEncoderSettings &s) { return FlvEncoder_Open(handle, &s); }
    // The bridge double records arguments as 64-bit integers. Going through intptr_t brings the
    // value to pointer width before it becomes a handle again.
    static bool IsOpenHandle(int64_t recorded) {
        return bridge().IsOpen(reinterpret_cast<VantorHandle>(static_cast<intptr_t>(recorded)));
    }
    // The length goes over in bytes: 2048 samples of two bytes make 4096. The two pass values
    // reach the bridge as its last two arguments.
    int Encode(int32_t passA = 0, int32_t passB = 0) {
        return FlvEncoder_EncodeAudio(handle, samples.data(), static_cast<int>(samples.size() * 2), &data, &size,
                                      passA, passB);
    }
    int ExtraData() { return FlvEncoder_GetCodecExtraData(handle, &header, &headerSize); }
    // Needs a successful Encode before it, since the initial size of -1 would turn into a huge
    // length.
    std::string Payload() const { return ToHex(data, static_cast<size_t>(size)); }
    std::string Header() const { return ToHex(header, static_cast<size_t>(headerSize)); }

    FlvEncoderHandle handle = nullptr;
    std::vector<int16_t> samples = std::vector<int16_t>(2048, 100);
    const unsigned char *data = nullptr;
    int size = -1;
    const unsigned char *header = nullptr;
    int headerSize = -1;
};

// Each TEST_P body below runs once for MP3 and once for AAC, with the kind taken from GetParam.
class BothAudioTest : public AudioTest, public ::testing::WithParamInterface<AudioKind> {};

INSTANTIATE_TEST_SUITE_P(Encoders, BothAudioTest, ::testing::Values(kMp3, kAac),
                         [](const ::testing::TestParamInfo<AudioKind> &param) { return std::string(param.param.name); });

TEST_P(BothAudioTest, OpenAndEveryBlockPassTheRatesAndChannelsOfTheSettings) {
    const AudioKind kind = GetParam();
    Create(kind);
    for (int soundRate = 1; soundRate <= 3; ++soundRate) {
        for (int soundType = 0; soundType <= 1; ++soundType) {
            const std::string what = std::string(kind.name) + " soundRate " + std::to_string(soundRate) +
                                     ", soundType " + std::to_string(soundType);
            // Closing before the reset keeps the previous round's calls out of this round's
            // record, which must hold exactly one open.
            FlvEncoder_Close(handle);
            bridge().Reset();
            ASSERT_EQ(Open(Settings(kind.codec, soundRate, soundType)), 1) << what;
            const int rate = kind.rates[soundRate - 1];
            const int channels = soundType + 1;
            const auto opens = bridge().CallsTo("AudioEncoder_Open");
            ASSERT_EQ(opens.size(), 1u) << what;
            // Comparing the whole list also catches an added or missing argument. For AAC with
            // soundRate 2 and soundType 1 it is 86018, 96000, 22050, 2, 1.
            EXPECT_EQ(opens[0].args, (std::vector<int64_t>{kind.bridgeCodecId, 96000, rate, channels, kind.audioFlag}))
                << what;

            for (int block = 0; block < 2; ++block) {
                bridge().audioReplies.push_back(EncodeReply{1, Hex("FF FB 90 44"), 0});
                // A negative value and one beyond 16 bits would arrive changed if the pass values
                // were narrowed or made unsigned on the way.
                ASSERT_EQ(Encode(-5, 1 << 30), 1) << what;
                const auto call = bridge().CallsTo("AudioEncoder_Encode").back();
                ASSERT_EQ(call.args.size(), 10u);
                EXPECT_TRUE(IsOpenHandle(call.args[0])) << what;
                EXPECT_EQ(call.args[1], Ptr(samples.data())) << what;
                EXPECT_EQ(call.args[2], static_cast<int64_t>(samples.size() * 2)) << what;
                EXPECT_EQ(call.args[3], kind.blockRate ? kind.blockRate : rate) << what;
                EXPECT_EQ(call.args[4], channels) << what;
                // data is the start of the payload, so for AAC the bridge writes one byte behind
                // it and is told of one byte less room.
                EXPECT_EQ(call.args[5], Ptr(data) + kind.bridgeOffset) << what;
                EXPECT_EQ(call.inSize, kRoom - kind.bridgeOffset) << what;
                EXPECT_EQ(call.inFlag, 0) << what << ": the sample count is preset to 0";
                EXPECT_EQ(call.args[8], -5) << what;
                EXPECT_EQ(call.args[9], 1 << 30) << what;
            }
        }
    }
}

// A wrong codec number reports a failed check, while a soundRate or soundType out of range is
// refused silently. Either way the encoder that was open is closed and no bridge encoder takes its
// place.
TEST_P(BothAudioTest, RejectedSettingsOpenNothingAndCloseAnOpenEncoder) {
    const AudioKind kind = GetParam();
    Create(kind);
    struct Case {
        const char *what;
        FlvEncoderSettings settings;
        bool reportsFalse;
    } cases[] = {
        {"the other audio codec", Settings(kind.codec == 2 ? 10 : 2, 2, 1), true},
        {"a video codec", Settings(7, 2, 1), true},
        {"soundRate 0", Settings(kind.codec, 0, 1), false},
        {"soundRate 4", Settings(kind.codec, 4, 1), false},
        {"soundRate -1", Settings(kind.codec, -1, 0), false},
        {"soundType 2", Settings(kind.codec, 2, 2), false},
        {"soundType -1", Settings(kind.codec, 2, -1), false},
    };
    for (const auto &c : cases) {
        // With a configuration on offer the AAC encoder has a sequence header after the good Open,
        // so the empty answer further down shows that the rejected Open dropped it.
        bridge().audioExtraPresent = true;
        bridge().audioExtra = Hex("12 10");
        ASSERT_EQ(Open(Settings(kind.codec, 2, 1)), 1) << c.what;
        const size_t opens = bridge().CallsTo("AudioEncoder_Open").size();
        EXPECT_EQ(Open(c.settings), 0) << kind.name << ", " << c.what;
        EXPECT_EQ(bridge().CallsTo("AudioEncoder_Open").size(), opens) << c.what;
        EXPECT_EQ(bridge().OpenHandles(), 0) << c.what << ": the open encoder is closed first";
        EXPECT_EQ(checks(), Reported(c.reportsFalse ? std::vector<std::string>{"FALSE"} : std::vector<std::string>{}))
            << c.what;
        header = nullptr;
        EXPECT_EQ(ExtraData(), 0) << c.what;
        EXPECT_EQ(headerSize, 0) << c.what;
        EXPECT_EQ(Encode(), 0) << c.what;
        EXPECT_EQ(checks(), Reported({"FALSE"})) << c.what;
    }
}

TEST_P(BothAudioTest, FailuresWriteNothing) {
    const AudioKind kind = GetParam();
    Create(kind);
    // The address of this local cannot come from an encoder, so finding it in data afterwards
    // proves that nothing was written there.
    const unsigned char sentinel[1] = {0};
    data = sentinel;
    int frameType = -1;

    EXPECT_EQ(Encode(), 0) << "before Open";
    EXPECT_EQ(checks(), Reported({"FALSE"}));
    EXPECT_TRUE(bridge().calls.empty());

    bridge().audioOpenAccepts.push_back(false);
    EXPECT_EQ(Open(Settings(kind.codec, 3, 1)), 0) << "the bridge refuses";
    EXPECT_TRUE(checks().empty());
    EXPECT_EQ(Encode(), 0) << "after a refused Open";
    EXPECT_EQ(checks(), Reported({"FALSE"}));

    ASSERT_EQ(Open(Settings(kind.codec, 3, 1)), 1);
    // The bridge delivers three bytes together with the result 0; they must not reach the caller.
    bridge().audioReplies.push_back(EncodeReply{0, Hex("01 02 03"), 0});
    EXPECT_EQ(Encode(), 0) << "the bridge fails the block";
    EXPECT_TRUE(checks().empty());
    EXPECT_EQ(data, sentinel);
    EXPECT_EQ(size, -1);

    unsigned char picture[16] = {};
    // The count taken here shows that an audio encoder turns a video call away without asking the
    // bridge.
    const size_t calls = bridge().calls.size();
    EXPECT_EQ(FlvEncoder_EncodeVideo(handle, picture, 16, 1, &data, &size, &frameType), 0) << "no video";
    EXPECT_EQ(bridge().calls.size(), calls);
    EXPECT_EQ(data, sentinel);
    EXPECT_EQ(size, -1);
    EXPECT_EQ(frameType, -1);

    bridge().audioReplies.push_back(EncodeReply{1, Hex("01 02 03"), 0});
    EXPECT_EQ(Encode(), 1) << "the encoder stays open after a failed block";
}

TEST_P(BothAudioTest, AnOutputBufferThatCannotBeAllocatedClosesTheBridgeEncoder) {
    const AudioKind kind = GetParam();
    Create(kind);
    bridge().audioExtraPresent = true;
    bridge().audioExtra = Hex("12 10");
    ASSERT_EQ(Open(Settings(kind.codec, 2, 1)), 1);
    // The second Open closes the first encoder, opens a new one at the bridge and then fails to
    // get its buffer. That makes two closes in all and leaves the encoder closed, without the
    // header of the first Open.
    testdouble::FailAllocation(kRoom);
    EXPECT_EQ(Open(Settings(kind.codec, 2, 1)), 0);
    EXPECT_EQ(testdouble::FailedAllocations(), 1);
    testdouble::ClearAllocationFailures();
    EXPECT_EQ(bridge().OpenHandles(), 0) << "the bridge encoder of the failed Open is closed";
    EXPECT_EQ(bridge().CallsTo("AudioEncoder_Close").size(), 2u);
    EXPECT_TRUE(checks().empty());
    EXPECT_EQ(ExtraData(), 0);
    EXPECT_EQ(headerSize, 0);
    EXPECT_EQ(Encode(), 0) << "closed";
    EXPECT_EQ(checks(), Reported({"FALSE"}));
    ASSERT_EQ(Open(Settings(kind.codec, 2, 1)), 1) << "and opens again";
}

TEST_P(BothAudioTest, AnEmptyBlockIsASuccessWithoutPayload) {
    const AudioKind kind = GetParam();
    Create(kind);
    ASSERT_EQ(Open(Settings(kind.codec, 1, 0)), 1);
    // For AAC an empty reply gives a size of 0 and not 1: no packet type byte is sent without data
    // behind it.
    bridge().audioReplies.push_back(EncodeReply{1, {}, 0});
    ASSERT_EQ(Encode(), 1);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(Ptr(data), bridge().CallsTo("AudioEncoder_Encode").back().args[5] - kind.bridgeOffset)
        << "the buffer's address";
}

TEST_P(BothAudioTest, ASecondOpenReplacesTheFirstAndCloseIsRepeatable) {
    const AudioKind kind = GetParam();
    Create(kind);
    FlvEncoder_Close(handle);
    EXPECT_TRUE(bridge().calls.empty()) << "Close before Open does nothing";

    ASSERT_EQ(Open(Settings(kind.codec, 1, 0)), 1);
    ASSERT_EQ(Open(Settings(kind.codec, 3, 1)), 1);
    const auto opens = bridge().CallsTo("AudioEncoder_Open");
    const auto closes = bridge().CallsTo("AudioEncoder_Close");
    ASSERT_EQ(opens.size(), 2u);
    ASSERT_EQ(closes.size(), 1u);
    std::vector<std::string> names;
    // AAC asks the bridge for its configuration while opening and MP3 does not, so that call is
    // left out to compare both kinds with one list.
    for (const auto &name : bridge().Names())
        if (name != "AudioEncoder_GetCodecExtraData") names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"AudioEncoder_Open", "AudioEncoder_Close", "AudioEncoder_Open"}))
        << "the first bridge encoder is closed before the second is opened";
    EXPECT_EQ(bridge().OpenHandles(), 1);
    EXPECT_EQ(opens[1].args[2], kind.rates[2]);
    EXPECT_EQ(opens[1].args[3], 2);

    FlvEncoder_Close(handle);
    FlvEncoder_Close(handle);
    EXPECT_EQ(bridge().CallsTo("AudioEncoder_Close").size(), 2u) << "the second Close does nothing";
    EXPECT_EQ(bridge().OpenHandles(), 0);

    ASSERT_EQ(Open(Settings(kind.codec, 2, 0)), 1) << "a closed encoder opens again";
    EXPECT_EQ(bridge().OpenHandles(), 1);
    FlvEncoder_Free(handle);
    handle = nullptr;
    EXPECT_EQ(bridge().OpenHandles(), 0) << "Free of an open encoder closes its bridge encoder";
}

TEST_F(AudioTest, Mp3PayloadsAreTheBridgesBytesFromTheBuffersStart) {
    Create(kMp3);
    ASSERT_EQ(Open(Settings(2, 3, 1)), 1);
    bridge().audioReplies.push_back(EncodeReply{1, Hex("FF FB 90 44 00 11"), 0});
    ASSERT_EQ(Encode(), 1);
    EXPECT_EQ(Payload(), "FF FB 90 44 00 11");
    EXPECT_EQ(Ptr(data), bridge().CallsTo("AudioEncoder_Encode").back().args[5]);
}

TEST_F(AudioTest, Mp3HasNoSequenceHeader) {
    Create(kMp3);
    // The bridge has a configuration to give here, so the missing header is the MP3 encoder's own
    // answer; the last check shows that it never asked.
    bridge().audioExtraPresent = true;
    bridge().audioExtra = Hex("12 10");
    const unsigned char sentinel[1] = {0};
    header = sentinel;
    EXPECT_EQ(ExtraData(), 0) << "before Open";
    EXPECT_EQ(headerSize, 0);
    ASSERT_EQ(Open(Settings(2, 2, 0)), 1);
    headerSize = -1;
    EXPECT_EQ(ExtraData(), 0) << "open";
    EXPECT_EQ(headerSize, 0);
    EXPECT_EQ(header, sentinel);
    EXPECT_TRUE(bridge().CallsTo("AudioEncoder_GetCodecExtraData").empty());
}

TEST_F(AudioTest, AacPacketsCarryThePacketTypeInFrontOfTheBridgesBytes) {
    Create(kAac);
    ASSERT_EQ(Open(Settings(10, 1, 1)), 1);
    std::vector<uint8_t> frame(100);
    // Byte i is 0x21 + i, up to 0x84, so neighbours differ and a payload shifted by one byte would
    // not match.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(0x21 + i);
    struct Case {
        const char *what;
        std::vector<uint8_t> bridgeOutput;
    } cases[] = {
        {"100 bytes", frame},
        {"one byte", Hex("21")},
        {"the whole room", std::vector<uint8_t>(kRoom - 1, 0x5A)},
    };
    for (const auto &c : cases) {
        bridge().audioReplies.push_back(EncodeReply{1, c.bridgeOutput, 0});
        ASSERT_EQ(Encode(), 1) << c.what;
        // The largest case gives 819199 + 1 = 819200 bytes, which fills the buffer exactly.
        ASSERT_EQ(size, static_cast<int>(c.bridgeOutput.size()) + 1) << c.what;
        // In FLV, packet type 1 marks raw AAC data and 0 the sequence header, which is why the
        // headers in the next test start with 00.
        EXPECT_EQ(data[0], 0x01) << c.what;
        EXPECT_TRUE(std::equal(c.bridgeOutput.begin(), c.bridgeOutput.end(), data + 1)) << c.what;
        EXPECT_EQ(Ptr(data) + 1, bridge().CallsTo("AudioEncoder_Encode").back().args[5]) << c.what;
    }
}

TEST_F(AudioTest, TheAacSequenceHeaderIsTheBridgesConfigurationCopiedAtOpen) {
    Create(kAac);
    struct Case {
        const char *what;
        bool present;
        std::string config;
        std::string sequenceHeader;
    } cases[] = {
        {"two bytes", true, "12 10", "00 12 10"},
        {"five bytes", true, "13 90 56 E5 A0", "00 13 90 56 E5 A0"},
        {"no address", false, "", ""},
        {"a count of 0", true, "", ""},
    };
    for (const auto &c : cases) {
        bridge().audioExtraPresent = c.present;
        bridge().audioExtra = Hex(c.config);
        bridge().audioExtra.reserve(8);  // an address even for a count of 0
        ASSERT_EQ(Open(Settings(10, 3, 1)), 1) << c.what << ": Open succeeds with or without a header";
        EXPECT_TRUE(IsOpenHandle(bridge().CallsTo("AudioEncoder_GetCodecExtraData").back().args[0])) << c.what;
        // The bridge's bytes change or go away: the header does not follow.
        std::fill(bridge().audioExtra.begin(), bridge().audioExtra.end(), 0xEE);
        bridge().audioExtraPresent = !c.present;
        // Counted after Open, so both header calls below have to be served from the encoder's own
        // copy.
        const size_t asked = bridge().CallsTo("AudioEncoder_GetCodecExtraData").size();
        header = nullptr;
        for (int call = 0; call < 2; ++call) {
            // A configuration of 12 10 gives 00 12 10. Without configuration bytes there is no
            // header at all, not a lone 00.
            EXPECT_EQ(ExtraData(), c.sequenceHeader.empty() ? 0 : 1) << c.what;
            EXPECT_EQ(Header(), c.sequenceHeader) << c.what;
        }
        EXPECT_EQ(bridge().CallsTo("AudioEncoder_GetCodecExtraData").size(), asked)
            << c.what << ": the bridge is asked only at Open";
    }
}

TEST_F(AudioTest, ASecondAacOpenRebuildsTheSequenceHeaderAndCloseEmptiesIt) {
    Create(kAac);
    const unsigned char sentinel[1] = {0};
    header = sentinel;
    EXPECT_EQ(ExtraData(), 0) << "before Open";
    EXPECT_EQ(headerSize, 0);
    EXPECT_EQ(header, sentinel);

    bridge().audioExtraPresent = true;
    bridge().audioExtra = Hex("12 10");
    ASSERT_EQ(Open(Settings(10, 2, 1)), 1);
    // The bytes differ from the first ones, so a header that was not emptied between the two opens
    // would still start with 00 12 10.
    bridge().audioExtra = Hex("11 88");
    ASSERT_EQ(Open(Settings(10, 2, 1)), 1);
    EXPECT_EQ(ExtraData(), 1);
    EXPECT_EQ(Header(), "00 11 88") << "rebuilt, not appended";

    bridge().audioExtraPresent = false;
    ASSERT_EQ(Open(Settings(10, 2, 1)), 1);
    EXPECT_EQ(ExtraData(), 0) << "a bridge without configuration leaves no header behind";
    EXPECT_EQ(headerSize, 0);

    // The configuration is still 11 88, so there is a header again for Close to remove.
    bridge().audioExtraPresent = true;
    ASSERT_EQ(Open(Settings(10, 2, 1)), 1);
    ASSERT_EQ(ExtraData(), 1);
    FlvEncoder_Close(handle);
    header = sentinel;
    EXPECT_EQ(ExtraData(), 0) << "after Close";
    EXPECT_EQ(headerSize, 0);
    EXPECT_EQ(header, sentinel);
}

}  // namespace
