// SPDX-License-Identifier: LGPL-2.1-or-later
// The video encoders for real: what they write is decoded with FFmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media.h"
#include "vantor.h"

namespace {

using media::Bytes;

// Pairs the id given to VideoEncoder_Open with the name of the FFmpeg decoder that reads the
// result. The H.263 stream goes to "flv", FFmpeg's decoder for the H.263 variant used in Flash
// Video.
struct Codec {
    int id;
    const char *decoder;
};
const Codec kH263{VANTOR_CODEC_H263, "flv"};
const Codec kH264{VANTOR_CODEC_H264, "h264"};

// The settings a test may vary; the frame rate is not among them, since Encoder fixes it at 25.
// The defaults describe a small bottom-up picture with a generous bit rate, so a test sets only
// what it is about.
struct Params {
    int width = 96, height = 64;  // height < 0: top row first
    uint32_t bitRate = 4000000;
    int keyFrameInterval = -1;
    int32_t preset = 0, threads = 1, bufferMs = 0;
};

// The outcome of one encode call. After a failure `bytes` is empty and `key` is false, so a test
// must look at `result` to tell a failure from a call that succeeded with no output.
struct Frame {
    int result = 0;
    Bytes bytes;
    bool key = false;
};

// Owns one video handle and closes it at the end of its scope; a copy would close the same handle
// twice, hence no copying. The constructor does not check that opening worked, so tests look at
// handle() themselves. Closing a null handle does nothing.
class Encoder {
public:
    Encoder(int codecId, const Params &p)
        : params_(p),
          handle_(VideoEncoder_Open(codecId, p.width, p.height, 25.0, p.bitRate, p.preset, p.keyFrameInterval,
                                    p.threads, p.bufferMs)) {}
    ~Encoder() { VideoEncoder_Close(handle_); }
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;

    VantorHandle handle() const { return handle_; }

    // Encodes the moving picture number `n` in the row order of the params.
    Frame Encode(int n, bool busy = false) {
        // The sign of the height gives only the row order, so the row count is its absolute value.
        // MovingPicture delivers the top row first, and a positive height means bottom row first,
        // so only then are the rows flipped.
        const int rows = std::abs(params_.height);
        Bytes picture = media::MovingPicture(params_.width, rows, n, busy);
        if (params_.height > 0) picture = media::Flipped(picture, params_.width, rows);
        return EncodeRaw(picture.data());
    }
    Frame EncodeRaw(const void *picture) {
        Frame f;
        // Eight bytes a pixel is twice the size of the BGRA input: 96 x 64 x 8 = 49152 bytes of
        // room, so that a test does not fail for want of space unless it passes a small room on
        // purpose.
        f.bytes.resize(static_cast<size_t>(params_.width) * static_cast<size_t>(std::abs(params_.height)) * 8);
        // `size` goes in as the room and comes back as the number of bytes written. A failed call
        // leaves it at the room, which is why the result, and not `size` alone, decides the final
        // length below.
        int size = static_cast<int>(f.bytes.size());
        int key = 0;
        f.result = VideoEncoder_Encode(handle_, picture, VANTOR_PIX_BGRA32, f.bytes.data(), &size, &key);
        f.bytes.resize(f.result ? static_cast<size_t>(size) : 0);
        f.key = key != 0;
        return f;
    }
    // Returns a copy, since the pointer leads into the encoder's own storage and the bytes would
    // not outlive the handle. With no extra data the call returns null and leaves `size` alone,
    // and the result is empty.
    Bytes ExtraData() const {
        int size = 0;
        const auto *p = static_cast<const uint8_t *>(VideoEncoder_GetCodecExtraData(handle_, &size));
        return p ? Bytes(p, p + size) : Bytes();
    }

private:
    Params params_;
    VantorHandle handle_;
};

std::string Name(const Codec &c) { return c.id == VANTOR_CODEC_H263 ? "H.263" : "H.264"; }

// Encodes `count` moving pictures and decodes each frame at once: the
// decoded pictures, one per frame, since neither side may hold one back.
std::vector<media::Yuv> EncodeAndDecode(const Codec &codec, const Params &p, int count) {
    Encoder encoder(codec.id, p);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so work only
    // in void functions. The run therefore goes on after a failure, and callers must check how
    // many pictures came back before they index them.
    EXPECT_NE(encoder.handle(), nullptr) << Name(codec);
    // The decoder gets the headers up front, as H.264 frames from this encoder do not carry them.
    media::Decoder decoder(codec.decoder, encoder.ExtraData());
    EXPECT_TRUE(decoder.ok());
    std::vector<media::Yuv> out;
    for (int n = 0; n < count; ++n) {
        const Frame f = encoder.Encode(n);
        EXPECT_EQ(f.result, 1) << Name(codec) << " frame " << n;
        EXPECT_FALSE(f.bytes.empty()) << Name(codec) << " frame " << n << " came out empty";
        auto pictures = decoder.DecodeVideo(f.bytes);
        EXPECT_EQ(pictures.size(), 1u) << Name(codec) << " frame " << n << " did not decode to one picture";
        for (auto &picture : pictures) out.push_back(std::move(picture));
    }
    return out;
}

// Runs the same pictures through both row orders and compares the results with a reference
// computed without the encoder, then with each other. A flip missed or done twice would show in
// the first comparison or in the last.
TEST(VideoEncoder, FramesDecodeToThePicturesGivenInBothRowOrders) {
    constexpr int kFrames = 8;
    for (const Codec &codec : {kH263, kH264}) {
        Params topDown;
        topDown.height = -64;
        Params bottomUp;
        bottomUp.height = 64;
        const auto fromTopDown = EncodeAndDecode(codec, topDown, kFrames);
        const auto fromBottomUp = EncodeAndDecode(codec, bottomUp, kFrames);
        // These must stop the test: the loop below indexes both vectors up to kFrames.
        ASSERT_EQ(fromTopDown.size(), static_cast<size_t>(kFrames));
        ASSERT_EQ(fromBottomUp.size(), static_cast<size_t>(kFrames));
        for (int n = 0; n < kFrames; ++n) {
            const auto reference = media::ReferenceYuv(media::MovingPicture(96, 64, n), 96, 64);
            const auto &decoded = fromTopDown[static_cast<size_t>(n)];
            EXPECT_GE(media::Psnr(decoded, reference), 35.0) << Name(codec) << " frame " << n;
            // The picture of this call, not of the one before: no delay.
            const auto previous = media::ReferenceYuv(media::MovingPicture(96, 64, n - 1), 96, 64);
            EXPECT_GT(media::Psnr(decoded, reference), media::Psnr(decoded, previous)) << Name(codec) << " frame " << n;
            // An exact comparison and not a threshold: once the row order is undone both encoders
            // have the same input, so their output must decode to the same pixels. The test takes
            // 99 as the figure for that.
            EXPECT_EQ(media::Psnr(decoded, fromBottomUp[static_cast<size_t>(n)]), 99)
                << Name(codec) << " frame " << n << ": the row orders decode differently";
        }
    }
}

TEST(VideoEncoder, H264HeadersComeOnlyFromTheExtraDataAndEveryStartCodeHasFourBytes) {
    Params p;
    p.width = 320;
    p.height = -240;
    p.threads = 4;  // four slices a picture: later slices get short start codes from x264
    p.keyFrameInterval = 3;
    Encoder encoder(VANTOR_CODEC_H264, p);
    ASSERT_NE(encoder.handle(), nullptr);
    const Bytes extra = encoder.ExtraData();
    ASSERT_GE(extra.size(), 4u);
    EXPECT_EQ(Bytes(extra.begin(), extra.begin() + 4), (Bytes{0, 0, 0, 1}));
    std::vector<int> types;
    for (const auto &nal : media::NalUnits(extra)) {
        types.push_back(nal.type);
        EXPECT_TRUE(nal.longStartCode);
    }
    // In H.264, NAL type 7 is a sequence parameter set and 8 a picture parameter set. The
    // comparison also fixes their order and rules out any further unit in the extra data.
    EXPECT_EQ(types, (std::vector<int>{7, 8})) << "SPS and PPS";

    bool sawSlices = false;
    for (int n = 0; n < 6; ++n) {
        const Frame f = encoder.Encode(n);
        ASSERT_EQ(f.result, 1);
        ASSERT_GE(f.bytes.size(), 4u);
        EXPECT_EQ(Bytes(f.bytes.begin(), f.bytes.begin() + 4), (Bytes{0, 0, 0, 1})) << "frame " << n;
        int slices = 0;
        bool idr = false;
        for (const auto &nal : media::NalUnits(f.bytes)) {
            EXPECT_TRUE(nal.longStartCode) << "frame " << n;
            EXPECT_NE(nal.type, 7) << "SPS repeated in frame " << n;
            EXPECT_NE(nal.type, 8) << "PPS repeated in frame " << n;
            // Types 1 and 5 are the slices of ordinary and of IDR pictures. Units of other types
            // are let through, apart from the parameter sets refused above.
            if (nal.type == 1 || nal.type == 5) ++slices;
            idr = idr || nal.type == 5;
        }
        // With an interval of 3, frames 0 and 3 of the six must be IDR pictures. The flag that the
        // bridge reports is held to the same rule in the next check, so stream and flag cannot
        // disagree.
        EXPECT_EQ(idr, n % 3 == 0) << "frame " << n << ": key frames are IDR pictures, and only they";
        EXPECT_EQ(f.key, n % 3 == 0) << "frame " << n;
        sawSlices = sawSlices || slices > 1;
    }
    // Guards against an empty success: with one slice a picture, the check for long start codes
    // would hold without having met a later slice.
    EXPECT_TRUE(sawSlices) << "no picture had several slices; the start-code rewrite went untested";
}

TEST(VideoEncoder, KeyFramesFollowTheInterval) {
    // The interval counts from one key frame to the next, so 5 gives frames 0, 5 and 10. Both 0
    // and 1 make every frame a key frame. With -1 the codecs differ: H.263 is expected to repeat a
    // key frame after 12 frames, H.264 to have just the first within the 14 tried here.
    struct Case {
        Codec codec;
        int interval;
        std::vector<int> keys;  // within the first 14 frames
    } cases[] = {
        {kH263, 5, {0, 5, 10}},  {kH264, 5, {0, 5, 10}},
        {kH263, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
        {kH264, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
        {kH263, -1, {0, 12}},    {kH264, -1, {0}},
    };
    for (const auto &c : cases) {
        Params p;
        p.keyFrameInterval = c.interval;
        Encoder encoder(c.codec.id, p);
        ASSERT_NE(encoder.handle(), nullptr);
        media::Decoder decoder(c.codec.decoder, encoder.ExtraData());
        // Two independent accounts of the same stream: the flag that the bridge returns and what
        // the decoder finds in the bytes. Both must match the table.
        std::vector<int> keys, decodedKeys;
        for (int n = 0; n < 14; ++n) {
            const Frame f = encoder.Encode(n, true);
            ASSERT_EQ(f.result, 1);
            if (f.key) keys.push_back(n);
            std::vector<bool> intra;
            decoder.DecodeVideo(f.bytes, &intra);
            // A payload that decodes to no picture or to several is not counted, so the list comes
            // out short and the comparison fails.
            if (intra.size() == 1 && intra[0]) decodedKeys.push_back(n);
        }
        EXPECT_EQ(keys, c.keys) << Name(c.codec) << " interval " << c.interval;
        EXPECT_EQ(decodedKeys, c.keys) << Name(c.codec) << " interval " << c.interval << ", as decoded";
    }
}

TEST(VideoEncoder, ReopeningStartsWithAKeyFrameThatContinuesTheStream) {
    for (const Codec &codec : {kH263, kH264}) {
        Params p;
        // Far beyond the six frames used, so a key frame at 3 can come only from the reopening.
        p.keyFrameInterval = 100;
        auto encoder = std::make_unique<Encoder>(codec.id, p);
        // Made once, from the first encoder's headers, and kept across the reopening. The second
        // encoder's frames must therefore decode with the headers of the first.
        media::Decoder decoder(codec.decoder, encoder->ExtraData());
        for (int n = 0; n < 6; ++n) {
            if (n == 3) encoder = std::make_unique<Encoder>(codec.id, p);  // how a key frame is forced
            const Frame f = encoder->Encode(n);
            ASSERT_EQ(f.result, 1);
            EXPECT_EQ(f.key, n == 0 || n == 3) << Name(codec) << " frame " << n;
            const auto pictures = decoder.DecodeVideo(f.bytes);
            ASSERT_EQ(pictures.size(), 1u) << Name(codec) << " frame " << n;
            EXPECT_GE(media::Psnr(pictures[0], media::ReferenceYuv(media::MovingPicture(96, 64, n), 96, 64)), 35.0)
                << Name(codec) << " frame " << n;
        }
    }
}

TEST(VideoEncoder, KeepsTheBitRateOver250Frames) {
    struct Case {
        Codec codec;
        uint32_t bitRate;
        int32_t bufferMs;
    } cases[] = {
        {kH263, 300000, 0}, {kH264, 300000, 0}, {kH263, 200000, 1000}, {kH264, 200000, 1000},
    };
    // Made once and shared by the four cases, so that they all encode identical input.
    std::vector<Bytes> pictures;
    for (int n = 0; n < 250; ++n) pictures.push_back(media::MovingPicture(160, 120, n, true));
    for (const auto &c : cases) {
        Params p;
        p.width = 160;
        // Top row first, the order in which MovingPicture delivers, because EncodeRaw passes the
        // pictures on without flipping them.
        p.height = -120;
        p.bitRate = c.bitRate;
        p.bufferMs = c.bufferMs;
        Encoder encoder(c.codec.id, p);
        ASSERT_NE(encoder.handle(), nullptr);
        size_t bytes = 0;
        for (const Bytes &picture : pictures) {
            const Frame f = encoder.EncodeRaw(picture.data());
            ASSERT_EQ(f.result, 1);
            bytes += f.bytes.size();
        }
        // 250 frames at 25 a second last 10 seconds, so 300000 bit/s should come to 375000 bytes.
        // The tolerance of 15 percent accepts about 318750 to 431250.
        const double rate = static_cast<double>(bytes) * 8 / (250 / 25.0);
        EXPECT_NEAR(rate / c.bitRate, 1.0, 0.15)
            << Name(c.codec) << " at " << c.bitRate << " bit/s, buffer " << c.bufferMs << " ms: got " << rate;
    }
}

TEST(VideoEncoder, RefusesUnusableSettings) {
    // Each row departs from a plain 96 x 64 setup in one value, so a refusal can be traced to that
    // value. INT32_MIN has a row of its own because it has no positive counterpart in 32 bits,
    // which makes taking its absolute value an overflow.
    struct Case {
        const char *what;
        int codecId, width, height;
        double frameRate;
        uint32_t bitRate;
        int32_t preset;
        int interval;
        int32_t threads, bufferMs;
    } cases[] = {
        {"unknown codec", 21, 96, 64, 25, 500000, 0, -1, 0, 0},
        {"audio codec", VANTOR_CODEC_AAC, 96, 64, 25, 500000, 0, -1, 0, 0},
        {"width 0", VANTOR_CODEC_H263, 0, 64, 25, 500000, 0, -1, 0, 0},
        {"odd width", VANTOR_CODEC_H264, 95, 64, 25, 500000, 0, -1, 0, 0},
        {"negative width", VANTOR_CODEC_H264, -96, 64, 25, 500000, 0, -1, 0, 0},
        {"height 0", VANTOR_CODEC_H264, 96, 0, 25, 500000, 0, -1, 0, 0},
        {"odd height", VANTOR_CODEC_H263, 96, -63, 25, 500000, 0, -1, 0, 0},
        {"most negative height", VANTOR_CODEC_H263, 96, INT32_MIN, 25, 500000, 0, -1, 0, 0},
        {"huge width", VANTOR_CODEC_H264, 1 << 20, 64, 25, 500000, 0, -1, 0, 0},
        {"frame rate 0", VANTOR_CODEC_H264, 96, 64, 0, 500000, 0, -1, 0, 0},
        {"negative frame rate", VANTOR_CODEC_H263, 96, 64, -25, 500000, 0, -1, 0, 0},
        {"frame rate not a number", VANTOR_CODEC_H263, 96, 64, std::nan(""), 500000, 0, -1, 0, 0},
        {"bit rate 0", VANTOR_CODEC_H264, 96, 64, 25, 0, 0, -1, 0, 0},
        // x264 takes kbit/s; a refusal of its own would lose memory inside it
        // (which the leak checker of the sanitizer build sees).
        {"H.264 at 999 bit/s", VANTOR_CODEC_H264, 96, 64, 25, 999, 0, -1, 0, 0},
        {"H.264 at 1 bit/s", VANTOR_CODEC_H264, 96, 64, 25, 1, 0, -1, 0, 0},
        {"preset 10", VANTOR_CODEC_H264, 96, 64, 25, 500000, 10, -1, 0, 0},
        {"negative preset", VANTOR_CODEC_H263, 96, 64, 25, 500000, -1, -1, 0, 0},
        {"interval -2", VANTOR_CODEC_H264, 96, 64, 25, 500000, 0, -2, 0, 0},
        {"negative threads", VANTOR_CODEC_H264, 96, 64, 25, 500000, 0, -1, -1, 0},
        {"65 threads", VANTOR_CODEC_H264, 96, 64, 25, 500000, 0, -1, 65, 0},
        {"negative buffer", VANTOR_CODEC_H263, 96, 64, 25, 500000, 0, -1, 0, -1},
        {"buffer over a minute", VANTOR_CODEC_H264, 96, 64, 25, 500000, 0, -1, 0, 60001},
    };
    for (const auto &c : cases) {
        VantorHandle h = VideoEncoder_Open(c.codecId, c.width, c.height, c.frameRate, c.bitRate, c.preset, c.interval,
                                           c.threads, c.bufferMs);
        EXPECT_EQ(h, nullptr) << c.what;
        // Does nothing for the null handle expected here, but frees the encoder if a setting was
        // accepted after all.
        VideoEncoder_Close(h);
    }
    // Every parameter at its extremes still opens.
    for (int id : {VANTOR_CODEC_H263, VANTOR_CODEC_H264}) {
        for (int32_t preset : {1, 9}) {
            // The limits all at once: a picture of 2 x 2, 1000 frames a second, every frame a key
            // frame, 64 threads and a buffer of a full minute. The table above holds the values
            // just past the last two, 65 and 60001.
            VantorHandle h = VideoEncoder_Open(id, 2, -2, 1000, 100000, preset, 0, 64, 60000);
            EXPECT_NE(h, nullptr) << id << " preset " << preset;
            VideoEncoder_Close(h);
            // The lowest rates differ: 1000 bit/s for H.264, where 999 is refused above, and 1
            // bit/s for H.263.
            h = VideoEncoder_Open(id, 96, 64, 25, id == VANTOR_CODEC_H264 ? 1000 : 1, preset, -1, 1, 0);
            EXPECT_NE(h, nullptr) << id << " preset " << preset << " at its lowest bit rate";
            VideoEncoder_Close(h);
        }
    }
}

TEST(VideoEncoder, FailedCallsWriteNothing) {
    Params p;
    Encoder encoder(VANTOR_CODEC_H264, p);
    ASSERT_NE(encoder.handle(), nullptr);
    // A working handle of the other kind, so that its refusal rests on the kind tag and not on a
    // bad pointer.
    VantorHandle audio = AudioEncoder_Open(VANTOR_CODEC_MP3, 128000, 44100, 2, VANTOR_AUDIO_FLAG_MP3);
    ASSERT_NE(audio, nullptr);
    const Bytes picture = media::MovingPicture(96, 64, 0);
    // The three flags choose between a real pointer and null for that argument. All rows but the
    // last are stopped by the argument checks before the encoder is called; the last passes them
    // and fails because the frame does not fit in 16 bytes.
    struct Case {
        const char *what;
        VantorHandle handle;
        const void *picture;
        int format;
        bool out, size, key;
        int room;
    } cases[] = {
        {"null handle", nullptr, picture.data(), VANTOR_PIX_BGRA32, true, true, true, 100000},
        {"audio handle", audio, picture.data(), VANTOR_PIX_BGRA32, true, true, true, 100000},
        {"YUY2 pictures", encoder.handle(), picture.data(), 1, true, true, true, 100000},
        {"RGB format 0", encoder.handle(), picture.data(), 0, true, true, true, 100000},
        {"no output", encoder.handle(), picture.data(), VANTOR_PIX_BGRA32, false, true, true, 100000},
        {"no size", encoder.handle(), picture.data(), VANTOR_PIX_BGRA32, true, false, true, 100000},
        {"no key flag", encoder.handle(), picture.data(), VANTOR_PIX_BGRA32, true, true, false, 100000},
        {"negative room", encoder.handle(), picture.data(), VANTOR_PIX_BGRA32, true, true, true, -1},
        {"room for a few bytes", encoder.handle(), picture.data(), VANTOR_PIX_BGRA32, true, true, true, 16},
    };
    for (const auto &c : cases) {
        // The buffer, the size and the key flag start with recognisable values, afresh for each
        // case, so that any write by a failing call shows up.
        Bytes out(100000, 0xA5);
        int size = c.room;
        int key = 7;
        EXPECT_EQ(VideoEncoder_Encode(c.handle, c.picture, c.format, c.out ? out.data() : nullptr,
                                      c.size ? &size : nullptr, c.key ? &key : nullptr),
                  0)
            << c.what;
        EXPECT_EQ(size, c.room) << c.what;
        EXPECT_EQ(key, 7) << c.what;
        EXPECT_EQ(out, Bytes(100000, 0xA5)) << c.what << ": bytes were written";
    }
    int size = 5;
    // The audio handle counts as null for the video functions, so the call returns before it
    // touches `size`.
    EXPECT_EQ(VideoEncoder_GetCodecExtraData(audio, &size), nullptr);
    EXPECT_EQ(size, 5);
    AudioEncoder_Close(audio);
}

// The frame that did not fit never reaches the decoder. A following frame predicted from it would
// decode wrongly, so the next one has to stand alone; the long interval makes sure that no key
// frame is due by itself.
TEST(VideoEncoder, AFrameTooLargeForTheRoomIsFollowedByAKeyFrame) {
    for (const Codec &codec : {kH263, kH264}) {
        Params p;
        p.height = -64;
        p.keyFrameInterval = 100;
        Encoder encoder(codec.id, p);
        media::Decoder decoder(codec.decoder, encoder.ExtraData());
        ASSERT_EQ(decoder.DecodeVideo(encoder.Encode(0).bytes).size(), 1u);
        ASSERT_EQ(decoder.DecodeVideo(encoder.Encode(1).bytes).size(), 1u);

        Bytes picture = media::MovingPicture(96, 64, 2);
        // The buffer is larger than the 8 bytes declared as room, so a write past the room is
        // caught as well as one within it.
        Bytes out(64, 0xA5);
        int size = 8;
        int key = 0;
        EXPECT_EQ(VideoEncoder_Encode(encoder.handle(), picture.data(), VANTOR_PIX_BGRA32, out.data(), &size, &key), 0);
        EXPECT_EQ(size, 8);
        EXPECT_EQ(out, Bytes(64, 0xA5)) << Name(codec);

        const Frame next = encoder.Encode(3);
        ASSERT_EQ(next.result, 1);
        EXPECT_TRUE(next.key) << Name(codec) << ": the stream must restart after the lost frame";
        const auto pictures = decoder.DecodeVideo(next.bytes);
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_GE(media::Psnr(pictures[0], media::ReferenceYuv(media::MovingPicture(96, 64, 3), 96, 64)), 35.0)
            << Name(codec);
    }
}

TEST(VideoEncoder, ANullPictureGivesNothingAndTheStreamGoesOn) {
    for (const Codec &codec : {kH263, kH264}) {
        Params p;
        p.height = -64;
        Encoder encoder(codec.id, p);
        media::Decoder decoder(codec.decoder, encoder.ExtraData());
        ASSERT_EQ(decoder.DecodeVideo(encoder.Encode(0).bytes).size(), 1u);
        // The decoder is not given this empty result, because an empty payload would tell it to
        // drain.
        const Frame none = encoder.EncodeRaw(nullptr);
        EXPECT_EQ(none.result, 1) << Name(codec);
        EXPECT_TRUE(none.bytes.empty()) << Name(codec);
        EXPECT_FALSE(none.key) << Name(codec);
        const Frame next = encoder.Encode(1);
        ASSERT_EQ(next.result, 1);
        // No picture was lost, so the stream needs no restart and picture 1 may be predicted from
        // picture 0.
        EXPECT_FALSE(next.key) << Name(codec);
        const auto pictures = decoder.DecodeVideo(next.bytes);
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_GE(media::Psnr(pictures[0], media::ReferenceYuv(media::MovingPicture(96, 64, 1), 96, 64)), 35.0);
    }
}

TEST(SwapImageRowOrder, ReversesTheRows) {
    // The sizes reach the edges of the in-place routine: one row swaps nothing, odd counts leave
    // the middle row where it is, and rows longer than 4096 bytes go in pieces, 5000 as 4096 + 904
    // and 8200 as 4096 + 4096 + 8.
    struct Case {
        int bytesPerRow, rows;
    } cases[] = {{4, 1}, {12, 2}, {320 * 4, 3}, {5000, 4}, {8200, 7}};  // pieces of 4096 bytes in place
    for (const auto &c : cases) {
        const size_t n = static_cast<size_t>(c.bytesPerRow) * static_cast<size_t>(c.rows);
        Bytes src(n);
        // The row number is added so that rows always differ. For rows of 1280 bytes, i * 7 alone
        // grows by 8960 = 35 x 256 from one row to the next, which vanishes in a byte: all rows
        // would be equal and a missing reversal would go unseen.
        for (size_t i = 0; i < n; ++i) src[i] = static_cast<uint8_t>(i * 7 + i / static_cast<size_t>(c.bytesPerRow));
        Bytes expected(n);
        for (int r = 0; r < c.rows; ++r)
            std::memcpy(&expected[static_cast<size_t>(r) * static_cast<size_t>(c.bytesPerRow)],
                        &src[static_cast<size_t>(c.rows - 1 - r) * static_cast<size_t>(c.bytesPerRow)],
                        static_cast<size_t>(c.bytesPerRow));
        // One byte more than the rows need, with a known value, to catch a write past the end.
        Bytes dst(n + 1, 0xEE);
        VideoEncoder_SwapImageRowOrder(dst.data(), src.data(), c.bytesPerRow, c.rows);
        EXPECT_EQ(Bytes(dst.begin(), dst.end() - 1), expected) << c.bytesPerRow << " x " << c.rows;
        EXPECT_EQ(dst.back(), 0xEE) << "written past the rows";
        Bytes inPlace = src;
        // The same pointer twice selects the in-place routine, which has to give the same result
        // as the copy.
        VideoEncoder_SwapImageRowOrder(inPlace.data(), inPlace.data(), c.bytesPerRow, c.rows);
        EXPECT_EQ(inPlace, expected) << c.bytesPerRow << " x " << c.rows << " in place";
    }
    Bytes untouched(16, 1);
    const Bytes src(16, 2);
    // Zero or negative sizes and a null destination must return without copying; a negative count
    // turned into size_t would become a huge one.
    VideoEncoder_SwapImageRowOrder(untouched.data(), src.data(), 0, 4);
    VideoEncoder_SwapImageRowOrder(untouched.data(), src.data(), 4, 0);
    VideoEncoder_SwapImageRowOrder(untouched.data(), src.data(), -4, 4);
    VideoEncoder_SwapImageRowOrder(nullptr, src.data(), 4, 4);
    EXPECT_EQ(untouched, Bytes(16, 1));
}

}  // namespace
