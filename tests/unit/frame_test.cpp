// SPDX-License-Identifier: LGPL-2.1-or-later
// The exported layer: factory tables, the handle test and forwarding.
#include <climits>
#include <cstring>
#include <typeinfo>

#include "codecs/avp6encoder.h"
#include "codecs/flvh263encoder.h"
#include "codecs/flvh264encoder.h"
#include "codecs/flvmp3encoder.h"
#include "codecs/flvaacencoder.h"
#include "library_test.h"
#include "norvane.h"
#include "codecs/vp6decoder.h"
#include "codecs/vp6encoder.h"

namespace {

// The type pointer refers to a typeid result, which lives until the program ends, so the table can
// keep its address.
struct FactoryRow {
    int isVideo;
    int codec;
    const std::type_info *type;  // null: no object
};

class FrameTest : public LibraryTest {};

// Any nonzero isVideo selects the video codecs, as the rows with 2, -1, 3 and 5 show. The two
// number ranges are separate: codec 2 is H.263 with isVideo 1 and MP3 with isVideo 0, while 4, 5
// and 7 give no object on the audio side.
TEST_F(FrameTest, EncoderFactoryTable) {
    const FactoryRow rows[] = {
        {1, 2, &typeid(CFLVH263Encoder)},
        {2, 2, &typeid(CFLVH263Encoder)},
        {-1, 2, &typeid(CFLVH263Encoder)},
        {1, 4, &typeid(CVP6Encoder)},
        {5, 4, &typeid(CVP6Encoder)},
        {1, 5, &typeid(CAVP6Encoder)},
        {1, 7, &typeid(CFLVH264Encoder)},
        {3, 7, &typeid(CFLVH264Encoder)},
        {1, 3, nullptr},
        {1, 6, nullptr},
        {1, 10, nullptr},
        {1, 0, nullptr},
        {1, 8, nullptr},
        {0, 7, nullptr},
        {0, 4, nullptr},
        {0, 5, nullptr},
        {0, 0, nullptr},
        {0, 11, nullptr},
        {0, 2, &typeid(CFLVMP3Encoder)},
        {0, 10, &typeid(CFLVAACEncoder)},
    };
    for (const auto &row : rows) {
        FlvEncoderHandle handle = FlvEncoder_Create(row.isVideo, row.codec);
        if (!row.type) {
            EXPECT_EQ(handle, nullptr) << "isVideo " << row.isVideo << ", codec " << row.codec;
            continue;
        }
        ASSERT_NE(handle, nullptr) << "isVideo " << row.isVideo << ", codec " << row.codec;
        // The handle is the address of the CFLVEncoder base. Applying typeid to a reference, not
        // to a pointer, yields the class of the actual object, and the comparison is exact: a
        // subclass of the expected class would fail.
        CFLVEncoder &object = *reinterpret_cast<CFLVEncoder *>(handle);
        EXPECT_EQ(typeid(object), *row.type) << "isVideo " << row.isVideo << ", codec " << row.codec;
        FlvEncoder_Free(handle);
    }
    // Checked after the loop, so it covers the Free calls of the never opened encoders as well.
    EXPECT_TRUE(bridge().calls.empty()) << "creation calls no engine";
}

// Of these rows only codec 4 with a nonzero isVideo gives a decoder. Codecs 2, 5 and 7, which the
// encoder factory accepts as video, give null here.
TEST_F(FrameTest, DecoderFactoryTable) {
    const FactoryRow rows[] = {
        {1, 4, &typeid(CVP6Decoder)}, {2, 4, &typeid(CVP6Decoder)}, {-1, 4, &typeid(CVP6Decoder)},
        {1, 2, nullptr},              {0, 4, nullptr},              {1, 5, nullptr},
        {0, 0, nullptr},              {1, 7, nullptr},              {0, 10, nullptr},
    };
    for (const auto &row : rows) {
        FlvDecoderHandle handle = FlvDecoder_Create(row.isVideo, row.codec);
        if (!row.type) {
            EXPECT_EQ(handle, nullptr) << "isVideo " << row.isVideo << ", codec " << row.codec;
            continue;
        }
        ASSERT_NE(handle, nullptr) << "isVideo " << row.isVideo << ", codec " << row.codec;
        CFLVDecoder &object = *reinterpret_cast<CFLVDecoder *>(handle);
        EXPECT_EQ(typeid(object), *row.type) << "isVideo " << row.isVideo << ", codec " << row.codec;
        FlvDecoder_Free(handle);
    }
}

// The decoder is never opened, so the zero depends neither on an open engine nor on the arguments,
// which include both int32_t limits.
TEST_F(FrameTest, DecodeAudioReturnsZeroWhateverItIsGiven) {
    FlvDecoderHandle handle = FlvDecoder_Create(1, 4);
    ASSERT_NE(handle, nullptr);
    const int32_t args[][4] = {{0, 0, 0, 0}, {1, 2, 3, 4}, {-1, INT32_MAX, INT32_MIN, 7}};
    for (const auto &a : args) EXPECT_EQ(FlvDecoder_DecodeAudio(handle, a[0], a[1], a[2], a[3]), 0);
    FlvDecoder_Free(handle);
}

// Every output variable starts with its own recognisable value, and all are compared once after
// the last call. A write by any of the calls would show, and the value tells which variable was
// hit.
TEST_F(FrameTest, HandleZeroDoesNothingAndWritesNothing) {
    const unsigned char sentinel[1] = {0};
    // Starts at a real address instead of null, so that storing a null pointer would also be
    // noticed.
    const unsigned char *data = sentinel;
    int size = 77, type = 88, width = 99, height = 111;
    FlvEncoderSettings settings{};
    settings.codec = 2;
    unsigned char picture[16] = {};

    EXPECT_EQ(FlvEncoder_Open(nullptr, &settings), 0);
    EXPECT_EQ(FlvEncoder_EncodeVideo(nullptr, picture, 16, 1, &data, &size, &type), 0);
    EXPECT_EQ(FlvEncoder_EncodeAudio(nullptr, picture, 16, &data, &size, 1, 2), 0);
    FlvEncoder_Close(nullptr);
    EXPECT_EQ(FlvEncoder_GetCodecExtraData(nullptr, &data, &size), 0);
    FlvEncoder_Free(nullptr);
    EXPECT_EQ(FlvDecoder_Open(nullptr, 0, 320, 240), 0);
    EXPECT_EQ(FlvDecoder_DecodeVideo(nullptr, picture, 16, &data, &size, &width, &height), 0);
    EXPECT_EQ(FlvDecoder_DecodeAudio(nullptr, 1, 2, 3, 4), 0);
    FlvDecoder_Close(nullptr);
    FlvDecoder_Free(nullptr);

    EXPECT_EQ(data, sentinel);
    EXPECT_EQ(size, 77);
    EXPECT_EQ(type, 88);
    EXPECT_EQ(width, 99);
    EXPECT_EQ(height, 111);
    EXPECT_TRUE(bridge().calls.empty());
}

// Records what the exported layer hands on, to show it forwards every
// argument unchanged and returns the object's result.
class RecordingEncoder final : public CFLVEncoder {
public:
    // The settings pointer is kept apart from args and is only compared by address; the record
    // itself is never read.
    int Open(const FlvEncoderSettings *settings) override {
        log.push_back("Open");
        lastSettings = settings;
        return result;
    }
    int EncodeVideo(const void *image, int imageSize, int forceKeyFrame, const unsigned char **outData, int *outSize,
                    int *outFrameType) override {
        log.push_back("EncodeVideo");
        // Integers are widened to intptr_t and stored as pointer values, so that all six arguments
        // fit one vector and one comparison. A forceKeyFrame of 5 becomes the address 5; such
        // entries are never dereferenced. Each encode call replaces the list, so a test must check
        // it before making the next one.
        args = {image, reinterpret_cast<const void *>(static_cast<intptr_t>(imageSize)),
                reinterpret_cast<const void *>(static_cast<intptr_t>(forceKeyFrame)), outData, outSize, outFrameType};
        return result;
    }
    int EncodeAudio(const void *samples, int sampleBytes, const unsigned char **outData, int *outSize, int32_t passA,
                    int32_t passB) override {
        log.push_back("EncodeAudio");
        args = {samples, reinterpret_cast<const void *>(static_cast<intptr_t>(sampleBytes)), outData, outSize,
                reinterpret_cast<const void *>(static_cast<intptr_t>(passA)),
                reinterpret_cast<const void *>(static_cast<intptr_t>(passB))};
        return result;
    }
    void Close() override { log.push_back("Close"); }
    // Ignores result: what counts here is whether header is null. The size is written in both
    // cases, 3 with a header and 0 without.
    const unsigned char *GetCodecExtraData(int *outSize) override {
        log.push_back("GetCodecExtraData");
        *outSize = header ? 3 : 0;
        return header;
    }
    // Writes through the pointer without a null check, so a test must set destroyed before the
    // object is freed, and the flag must outlive the object.
    ~RecordingEncoder() override { *destroyed = true; }

    std::vector<std::string> log;
    std::vector<const void *> args;
    const FlvEncoderSettings *lastSettings = nullptr;
    const unsigned char *header = nullptr;
    int result = 1;
    bool *destroyed = nullptr;
};

// Drives the exported functions against a RecordingEncoder in place of a real codec, then reads
// back what arrived. The recorder is owned by the handle and ends with FlvEncoder_Free.
TEST_F(FrameTest, EncoderCallsAreForwardedUnchanged) {
    bool destroyed = false;
    auto *object = new RecordingEncoder;
    object->destroyed = &destroyed;
    // The cast to the base comes first because reinterpret_cast adjusts no address, and the
    // library treats a handle as a CFLVEncoder pointer.
    auto handle = reinterpret_cast<FlvEncoderHandle>(static_cast<CFLVEncoder *>(object));

    FlvEncoderSettings settings{};
    EXPECT_EQ(FlvEncoder_Open(handle, &settings), 1);
    EXPECT_EQ(object->lastSettings, &settings);
    EXPECT_EQ(FlvEncoder_Open(handle, nullptr), 0) << "a null record never reaches the object";

    const unsigned char *data = nullptr;
    int size = 0, type = 0;
    unsigned char picture[4] = {};
    // A value other than 0 and 1 shows that the result is passed through and not reduced to a yes
    // or no.
    object->result = 7;
    // The recorder reads no picture bytes, so the size need not match the four-byte array; 1234
    // and 5 are merely easy to tell apart.
    EXPECT_EQ(FlvEncoder_EncodeVideo(handle, picture, 1234, 5, &data, &size, &type), 7);
    EXPECT_EQ(object->args, (std::vector<const void *>{picture, reinterpret_cast<const void *>(1234),
                                                         reinterpret_cast<const void *>(5), &data, &size, &type}));
    // A negative passA shows that the sign survives: -3 is widened the same way in the recorder
    // and in the expected list.
    EXPECT_EQ(FlvEncoder_EncodeAudio(handle, picture, 99, &data, &size, -3, 42), 7);
    EXPECT_EQ(object->args, (std::vector<const void *>{picture, reinterpret_cast<const void *>(99), &data, &size,
                                                         reinterpret_cast<const void *>(-3),
                                                         reinterpret_cast<const void *>(42)}));
    FlvEncoder_Close(handle);
    // Open appears once although it was called twice, which proves that the null record was turned
    // away before the object.
    EXPECT_EQ(object->log, (std::vector<std::string>{"Open", "EncodeVideo", "EncodeAudio", "Close"}));
    FlvEncoder_Free(handle);
    // The flag is a local variable because the object can no longer be read after Free.
    EXPECT_TRUE(destroyed);
}

// The exported function turns the object's returned address into 0 or 1. The first round returns
// null, the second a header, and the same variables are used for both so that a stale value would
// show.
TEST_F(FrameTest, ExtraDataStoresTheAddressOnlyWhenOneIsReturned) {
    bool destroyed = false;
    auto *object = new RecordingEncoder;
    object->destroyed = &destroyed;
    auto handle = reinterpret_cast<FlvEncoderHandle>(static_cast<CFLVEncoder *>(object));

    const unsigned char untouched[1] = {0};
    const unsigned char *data = untouched;
    int size = 55;
    EXPECT_EQ(FlvEncoder_GetCodecExtraData(handle, &data, &size), 0);
    EXPECT_EQ(data, untouched) << "no address: the pointer variable stays as it was";
    EXPECT_EQ(size, 0) << "the size is always stored";

    const unsigned char header[3] = {1, 2, 3};
    // Switches the recorder to its second answer: the size goes from 0 to 3 and data moves from
    // untouched to header.
    object->header = header;
    EXPECT_EQ(FlvEncoder_GetCodecExtraData(handle, &data, &size), 1);
    EXPECT_EQ(data, header);
    EXPECT_EQ(size, 3);
    FlvEncoder_Free(handle);
}

// Fields not set here are zero. The 64 by 48 size must agree with the picture buffer of the test
// that encodes with these settings.
FlvEncoderSettings H263Settings() {
    FlvEncoderSettings s{};
    s.codec = 2;
    s.bitRate = 400000;
    s.width = 64;
    s.height = 48;
    s.keyFrameInterval = 30;
    return s;
}

// The null record is refused before the encoder is touched, so the earlier Open stays in force:
// the bridge still holds exactly one handle and a frame can be encoded.
TEST_F(FrameTest, NullSettingsLeaveAnOpenEncoderOpen) {
    FlvEncoderHandle handle = FlvEncoder_Create(1, 2);
    const FlvEncoderSettings settings = H263Settings();
    ASSERT_EQ(FlvEncoder_Open(handle, &settings), 1);
    EXPECT_EQ(FlvEncoder_Open(handle, nullptr), 0);
    EXPECT_EQ(bridge().OpenHandles(), 1);

    // Four bytes for each pixel: 64 * 48 * 4 = 12288 bytes, all zero.
    std::vector<unsigned char> picture(64 * 48 * 4);
    const unsigned char *data = nullptr;
    int size = -1, type = 0;
    EXPECT_EQ(FlvEncoder_EncodeVideo(handle, picture.data(), static_cast<int>(picture.size()), 0, &data, &size, &type), 1);
    FlvEncoder_Free(handle);
}

// Takes one encoder through three states: never opened, opened and closed twice, then reopened and
// freed while open. The reopening also shows that a closed encoder can be used again.
TEST_F(FrameTest, CloseIsRepeatableAndFreeReleasesAnOpenEncoder) {
    FlvEncoderHandle handle = FlvEncoder_Create(1, 2);
    FlvEncoder_Close(handle);
    EXPECT_TRUE(bridge().calls.empty()) << "Close before Open does nothing";

    const FlvEncoderSettings settings = H263Settings();
    ASSERT_EQ(FlvEncoder_Open(handle, &settings), 1);
    FlvEncoder_Close(handle);
    FlvEncoder_Close(handle);
    // Counted before the encoder is reopened, because the later Free closes a second bridge
    // encoder.
    EXPECT_EQ(bridge().CallsTo("VideoEncoder_Close").size(), 1u) << "the second Close does nothing";
    EXPECT_EQ(bridge().OpenHandles(), 0);

    ASSERT_EQ(FlvEncoder_Open(handle, &settings), 1);
    EXPECT_EQ(bridge().OpenHandles(), 1);
    // Close is left out on purpose, so that the handle count can drop to 0 only through Free.
    FlvEncoder_Free(handle);
    EXPECT_EQ(bridge().OpenHandles(), 0) << "Free of an open encoder closes its bridge encoder";
}

// The video encoder is opened first, so the refused audio call is due to its kind and not to a
// closed encoder.
TEST_F(FrameTest, EncodeCallsOfTheWrongKindWriteNothing) {
    FlvEncoderHandle video = FlvEncoder_Create(1, 2);
    const FlvEncoderSettings settings = H263Settings();
    ASSERT_EQ(FlvEncoder_Open(video, &settings), 1);
    // Open has already made bridge calls, so the test compares counts instead of expecting an
    // empty list.
    const size_t before = bridge().calls.size();

    const unsigned char sentinel[1] = {0};
    const unsigned char *data = sentinel;
    int size = 5;
    short samples[64] = {};
    EXPECT_EQ(FlvEncoder_EncodeAudio(video, samples, sizeof samples, &data, &size, 0, 0), 0);
    EXPECT_EQ(data, sentinel);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(bridge().calls.size(), before);
    EXPECT_TRUE(checks().empty()) << "no check fails for an encode call of the other kind";
    FlvEncoder_Free(video);
}

}  // namespace
