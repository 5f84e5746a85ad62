// SPDX-License-Identifier: LGPL-2.1-or-later
// Faults at the engine boundary: every message of the Video for Windows
// driver and every call of the bridge that a codec relies on fails (or
// throws) in turn. Each time the library answers with its failure result,
// leaves no engine instance or handle open, and works again once the fault
// is gone.
#include <string>
#include <vector>

#include "norvane.h"
#include "vp6_fixture.h"

namespace {

using testdouble::Fault;

// Kind decides which exported functions a row goes through. Decoder uses the FlvDecoder_ family;
// the two encoder kinds share the FlvEncoder_ family and differ in the isVideo argument, the bit
// rate and the encode call.
enum class Kind { VideoEncoder, AudioEncoder, Decoder };

// The codec number means something only together with kind: kVp6 and kVp6Decoder carry the same
// number but create different objects. The name is used for trace text alone.
struct Codec {
    const char *name;
    Kind kind;
    int codec;
};

constexpr Codec kH263{"H.263", Kind::VideoEncoder, NORVANE_VIDEO_H263};
constexpr Codec kH264{"H.264", Kind::VideoEncoder, NORVANE_VIDEO_H264};
constexpr Codec kVp6{"VP6", Kind::VideoEncoder, NORVANE_VIDEO_VP6};
constexpr Codec kVp6Alpha{"VP6 alpha", Kind::VideoEncoder, NORVANE_VIDEO_VP6_ALPHA};
constexpr Codec kMp3{"MP3", Kind::AudioEncoder, NORVANE_AUDIO_MP3};
constexpr Codec kAac{"AAC", Kind::AudioEncoder, NORVANE_AUDIO_AAC};
constexpr Codec kVp6Decoder{"VP6 decoder", Kind::Decoder, NORVANE_VIDEO_VP6};

// The settings, the decoder's Open and the generated picture all take this size, so the picture
// matches what Open was told.
constexpr int kWidth = 64, kHeight = 48;

// msvfw32 is C: nothing may be thrown through it, so on Windows the driver
// only fails.
#if defined(_WIN32)
constexpr bool kDriversMayThrow = false;
constexpr Fault kDriverFaults[] = {Fault::Fail};
#else
// Needed beside the list below because a throwing ICM_GETSTATE gets a row of its own, outside the
// loops over kDriverFaults.
constexpr bool kDriversMayThrow = true;
constexpr Fault kDriverFaults[] = {Fault::Fail, Fault::Throw};
#endif

// The answers of one pass: Open, a frame or block, a forced key frame (or a
// second frame), the sequence header (encoders only).
using Answers = std::vector<int>;

// Exactly one of message and call names the fault. A nonzero message goes into the driver double's
// fault map, otherwise call is the key into the bridge double's map.
struct Row {
    Codec codec;
    UINT message;        // 0: the fault is a bridge call
    const char *call;    // the bridge function, when message is 0
    Fault fault;
    // One entry for each answer Pass collects: four for an encoder, three for a decoder. A list of
    // another length never compares equal.
    Answers expected;
};

class FaultTest : public Vp6Test {
protected:
    // Fills both doubles whatever codec the row names, so one setup serves the whole table. It has
    // to follow the two Reset calls, since it writes into the doubles they reset.
    void Script() {
        vfw().defaultScript.state = vp6test::StateRecord(256, true);
        bridge().videoDefault.bytes = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
        bridge().videoExtraPresent = true;
        bridge().videoExtra = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xD9, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
        bridge().audioDefault.bytes = {0x21, 0x10, 0x05};
        bridge().audioExtraPresent = true;
        bridge().audioExtra = {0x13, 0x90};
    }

    // Runs one cycle from Open to Close and collects the results without stopping at a failure.
    // After a failed Open the later calls are still made, which is how a row of zeros shows that
    // an unopened object refuses them. The object is not freed, so the caller can run further
    // passes on it.
    static Answers Pass(const Codec &c, void *object) {
        if (c.kind == Kind::Decoder) {
            auto *d = static_cast<FlvDecoderHandle>(object);
            const std::vector<uint8_t> frame(100, 0x11);
            const unsigned char *data = nullptr;
            int size = 0, w = 0, h = 0;
            Answers a{FlvDecoder_Open(d, 0, kWidth, kHeight)};
            for (int i = 0; i < 2; ++i)
                a.push_back(FlvDecoder_DecodeVideo(d, frame.data(), static_cast<int>(frame.size()), &data, &size, &w,
                                                   &h));
            FlvDecoder_Close(d);
            return a;
        }
        auto *e = static_cast<FlvEncoderHandle>(object);
        FlvEncoderSettings s{};
        s.codec = c.codec;
        s.bitRate = c.kind == Kind::VideoEncoder ? 500000 : 64000;
        s.width = kWidth;
        s.height = kHeight;
        s.keyFrameInterval = -1;
        s.soundRate = 2;
        s.soundType = 1;
        Answers a{FlvEncoder_Open(e, &s)};
        const unsigned char *data = nullptr;
        int size = 0, type = 0;
        if (c.kind == Kind::VideoEncoder) {
            const std::vector<uint8_t> picture = vp6test::Picture(kWidth, kHeight);
            // An ordinary frame comes first and a forced key frame second, so an encode fault is
            // met with the flag both off and on.
            for (int force : {0, 1})
                a.push_back(FlvEncoder_EncodeVideo(e, picture.data(), static_cast<int>(picture.size()), force, &data,
                                                   &size, &type));
        } else {
            const std::vector<uint8_t> block(4096, 0x01);
            for (int i = 0; i < 2; ++i)
                a.push_back(FlvEncoder_EncodeAudio(e, block.data(), static_cast<int>(block.size()), &data, &size, 0, 0));
        }
        // Asked before Close, while the encoder is still open if Open succeeded; this is always
        // the last answer of an encoder.
        a.push_back(FlvEncoder_GetCodecExtraData(e, &data, &size));
        // Also reached when Open has failed, so every fault in Open is followed by a Close of an
        // object that never opened.
        FlvEncoder_Close(e);
        return a;
    }

    // The result is a void pointer so that one loop can hold encoders and decoders alike. Pass and
    // Free cast it back by kind, so they must be given the same Codec that created it.
    static void *Create(const Codec &c) {
        if (c.kind == Kind::Decoder) return FlvDecoder_Create(1, c.codec);
        return FlvEncoder_Create(c.kind == Kind::VideoEncoder ? 1 : 0, c.codec);
    }
    static void Free(const Codec &c, void *object) {
        if (c.kind == Kind::Decoder) {
            FlvDecoder_Free(static_cast<FlvDecoderHandle>(object));
        } else {
            FlvEncoder_Free(static_cast<FlvEncoderHandle>(object));
        }
    }
};

// For driver rows call is null, and the conditional then never builds a string from it. A bridge
// row reads, for example, "H.263, VideoEncoder_Open fails".
std::string Describe(const Row &r) {
    std::string what = std::string(r.codec.name) + ", " +
                       (r.message ? testdouble::MessageName(r.message) : std::string(r.call)) +
                       (r.fault == Fault::Fail ? " fails" : " throws");
    return what;
}

// Each row runs three passes on one object: healthy, with the fault, and healthy again. Reusing
// the object shows that a failure leaves no state in it that spoils the next Open.
TEST_F(FaultTest, EveryEngineStepFailsIntoTheLibrarysFailureAndLeavesNothingBehind) {
    const Answers none3{0, 0, 0}, none4{0, 0, 0, 0};
    // Reading a row: {1, 0, 0, 1} for H.264 means Open succeeds, both frames fail and the sequence
    // header is still returned. H.263 and MP3 end in 0 even when Open succeeds, as they give no
    // header. A throw while fetching extra data fails Open for AAC, but costs H.264 only its
    // header.
    const std::vector<Row> rows = {
        {kH263, 0, "VideoEncoder_Open", Fault::Fail, none4},
        {kH263, 0, "VideoEncoder_Open", Fault::Throw, none4},
        {kH263, 0, "VideoEncoder_Encode", Fault::Fail, {1, 0, 0, 0}},
        {kH263, 0, "VideoEncoder_Encode", Fault::Throw, {1, 0, 0, 0}},
        {kH264, 0, "VideoEncoder_Open", Fault::Fail, none4},
        {kH264, 0, "VideoEncoder_Open", Fault::Throw, none4},
        {kH264, 0, "VideoEncoder_Encode", Fault::Fail, {1, 0, 0, 1}},
        {kH264, 0, "VideoEncoder_Encode", Fault::Throw, {1, 0, 0, 1}},
        {kH264, 0, "VideoEncoder_GetCodecExtraData", Fault::Fail, {1, 1, 1, 0}},
        {kH264, 0, "VideoEncoder_GetCodecExtraData", Fault::Throw, {1, 1, 1, 0}},
        {kMp3, 0, "AudioEncoder_Open", Fault::Fail, none4},
        {kMp3, 0, "AudioEncoder_Open", Fault::Throw, none4},
        {kMp3, 0, "AudioEncoder_Encode", Fault::Fail, {1, 0, 0, 0}},
        {kMp3, 0, "AudioEncoder_Encode", Fault::Throw, {1, 0, 0, 0}},
        {kAac, 0, "AudioEncoder_Open", Fault::Fail, none4},
        {kAac, 0, "AudioEncoder_Open", Fault::Throw, none4},
        {kAac, 0, "AudioEncoder_Encode", Fault::Fail, {1, 0, 0, 1}},
        {kAac, 0, "AudioEncoder_Encode", Fault::Throw, {1, 0, 0, 1}},
        // Without its extra data AAC opens with no sequence header.
        {kAac, 0, "AudioEncoder_GetCodecExtraData", Fault::Fail, {1, 1, 1, 0}},
        {kAac, 0, "AudioEncoder_GetCodecExtraData", Fault::Throw, none4},
        {kVp6Decoder, DRV_OPEN, nullptr, Fault::Fail, none3},
    };
    std::vector<Row> all = rows;
    for (const Fault f : kDriverFaults) {
        // A fault in ICM_DECOMPRESS_BEGIN already fails Open, whereas one in ICM_DECOMPRESS leaves
        // Open at 1 and fails both frames.
        all.push_back({kVp6Decoder, ICM_DECOMPRESS_BEGIN, nullptr, f, none3});
        all.push_back({kVp6Decoder, ICM_DECOMPRESS, nullptr, f, {1, 0, 0}});
    }
    for (const Codec &c : {kVp6, kVp6Alpha}) {
        all.push_back({c, DRV_OPEN, nullptr, Fault::Fail, none4});
        // A compressor without a state record keeps its own settings.
        all.push_back({c, ICM_GETSTATE, nullptr, Fault::Fail, {1, 1, 1, 0}});
        // The compressor manager answers a driver that throws with ICERR_MEMORY: no record either.
        if (kDriversMayThrow) all.push_back({c, ICM_GETSTATE, nullptr, Fault::Throw, {1, 1, 1, 0}});
        for (const Fault f : kDriverFaults) {
            // The size query and the begin message belong to Open, so either fault gives four
            // zeros. A fault in ICM_COMPRESS shows only in the two frames; the final 0 is the
            // usual header answer of both VP6 encoders.
            all.push_back({c, ICM_COMPRESS_GET_SIZE, nullptr, f, none4});
            all.push_back({c, ICM_COMPRESS_BEGIN, nullptr, f, none4});
            all.push_back({c, ICM_COMPRESS, nullptr, f, {1, 0, 0, 0}});
        }
    }

    for (const Row &r : all) {
        SCOPED_TRACE(Describe(r));
        vfw().Reset();
        bridge().Reset();
        Script();
        void *object = Create(r.codec);
        ASSERT_NE(object, nullptr);
        // Kept as the reference for the third pass, so the table needs no second list of healthy
        // answers.
        const Answers healthy = Pass(r.codec, object);

        if (r.message) {
            vfw().faults[r.message] = r.fault;
        } else {
            bridge().faults[r.call] = r.fault;
        }
        EXPECT_EQ(Pass(r.codec, object), r.expected);
        // Counted before Free, so the cleanup must come from the failing call or from Close, not
        // from the destructor.
        EXPECT_EQ(vfw().OpenInstances(), 0) << "a codec instance stayed open";
        EXPECT_EQ(bridge().OpenHandles(), 0) << "a bridge handle stayed open";

        // Both maps are cleared, whichever one the row used, before the recovery pass.
        vfw().faults.clear();
        bridge().faults.clear();
        EXPECT_EQ(Pass(r.codec, object), healthy) << "the object does not work again after the fault";
        Free(r.codec, object);
        EXPECT_EQ(vfw().OpenInstances(), 0) << "a codec instance stayed open";
        // These last counts cover all three passes and Free, so a late message or a second close
        // in any of them is caught.
        EXPECT_EQ(vfw().BadMessages(), 0) << "a message reached a closed instance";
        EXPECT_EQ(bridge().OpenHandles(), 0) << "a bridge handle stayed open";
        EXPECT_EQ(bridge().BadCloses(), 0) << "a bridge handle was closed twice";
    }
}

}  // namespace
