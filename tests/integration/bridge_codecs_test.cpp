// SPDX-License-Identifier: LGPL-2.1-or-later
// The codecs that go through the encoder bridge, driven through the public
// functions of libnorvane.so; FFmpeg decodes every payload.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "media.h"
#include "norvane.h"

namespace {

using media::Bytes;

constexpr int kWidth = 96;
constexpr int kHeight = 64;

struct EncoderHandle {
    explicit EncoderHandle(int isVideo, int codec) : handle(FlvEncoder_Create(isVideo, codec)) {}
    ~EncoderHandle() { FlvEncoder_Free(handle); }
    EncoderHandle(const EncoderHandle &) = delete;
    EncoderHandle &operator=(const EncoderHandle &) = delete;
    FlvEncoderHandle handle;
};

FlvEncoderSettings VideoSettings(int codec, int height) {
    FlvEncoderSettings s{};
    s.codec = codec;
    s.bitRate = 3000000;
    s.width = kWidth;
    s.height = height;
    s.keyFrameInterval = 5;
    return s;
}

Bytes SequenceHeader(FlvEncoderHandle h) {
    const unsigned char *data = nullptr;
    int size = 0;
    if (!FlvEncoder_GetCodecExtraData(h, &data, &size)) return {};
    return Bytes(data, data + size);
}

// Frames 0..7 of the moving picture in the row order of `height`, key
// frames every 5, frame 3 forced: every payload decodes to its own picture.
void EncodeVideoAndDecode(int codec, int height) {
    EncoderHandle enc(1, codec);
    ASSERT_NE(enc.handle, nullptr) << "FlvEncoder_Create(1, " << codec << ") made nothing";
    const FlvEncoderSettings s = VideoSettings(codec, height);
    ASSERT_EQ(FlvEncoder_Open(enc.handle, &s), 1);

    // H.264: the sequence header is an AVC packet (type 0, composition time
    // 0) around the AVC configuration record, which the decoder takes as
    // its extradata; frames are AVC packets of length-prefixed NAL units.
    const bool avc = codec == NORVANE_VIDEO_H264;
    Bytes config;
    if (avc) {
        const Bytes header = SequenceHeader(enc.handle);
        ASSERT_GT(header.size(), 4u);
        EXPECT_EQ(Bytes(header.begin(), header.begin() + 4), (Bytes{0, 0, 0, 0}));
        config.assign(header.begin() + 4, header.end());
    }
    media::Decoder decoder(avc ? "h264" : "flv", config);
    ASSERT_TRUE(decoder.ok());

    for (int n = 0; n < 8; ++n) {
        Bytes picture = media::MovingPicture(kWidth, kHeight, n);
        if (height > 0) picture = media::Flipped(picture, kWidth, kHeight);
        const unsigned char *data = nullptr;
        int size = 0;
        int type = 0;
        ASSERT_EQ(FlvEncoder_EncodeVideo(enc.handle, picture.data(), static_cast<int>(picture.size()), n == 3 ? 1 : 0,
                                         &data, &size, &type),
                  1)
            << "frame " << n;
        // The forced key frame restarts the count: the next is due at frame 8.
        EXPECT_EQ(type, n == 0 || n == 3 ? NORVANE_FRAME_KEY : NORVANE_FRAME_INTER) << "frame " << n;
        Bytes payload(data, data + size);
        if (avc) {
            ASSERT_GT(payload.size(), 4u);
            EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 4), (Bytes{1, 0, 0, 0})) << "frame " << n;
            payload.erase(payload.begin(), payload.begin() + 4);
        }
        const auto decoded = decoder.DecodeVideo(payload);
        ASSERT_EQ(decoded.size(), 1u) << "frame " << n;
        EXPECT_GE(media::Psnr(decoded[0], media::ReferenceYuv(media::MovingPicture(kWidth, kHeight, n), kWidth, kHeight)),
                  35.0)
            << "frame " << n;
    }
}

TEST(BridgeCodecs, H263PayloadsDecode) {
    EncodeVideoAndDecode(NORVANE_VIDEO_H263, -kHeight);
    EncodeVideoAndDecode(NORVANE_VIDEO_H263, kHeight);
}

TEST(BridgeCodecs, H264PayloadsDecode) {
    EncodeVideoAndDecode(NORVANE_VIDEO_H264, -kHeight);
    EncodeVideoAndDecode(NORVANE_VIDEO_H264, kHeight);
}

// One second of a 1 kHz tone at 44.1 kHz in blocks, then empty blocks until
// nothing more comes: the decoded tone keeps its pitch and duration.
void EncodeToneAndDecode(int codec, int soundRate, int soundType, int rate) {
    EncoderHandle enc(0, codec);
    ASSERT_NE(enc.handle, nullptr) << "FlvEncoder_Create(0, " << codec << ") made nothing";
    FlvEncoderSettings s{};
    s.codec = codec;
    s.bitRate = 96000;
    s.soundRate = soundRate;
    s.soundType = soundType;
    ASSERT_EQ(FlvEncoder_Open(enc.handle, &s), 1);
    const int channels = soundType + 1;

    // AAC: the sequence header is packet type 0 and the AudioSpecificConfig;
    // every payload is packet type 1 and one raw frame.
    const bool aac = codec == NORVANE_AUDIO_AAC;
    Bytes config;
    if (aac) {
        const Bytes header = SequenceHeader(enc.handle);
        ASSERT_GE(header.size(), 3u);
        EXPECT_EQ(header[0], 0);
        config.assign(header.begin() + 1, header.end());
    }
    media::Decoder decoder(aac ? "aac" : "mp3float", config);
    ASSERT_TRUE(decoder.ok());

    std::vector<float> decoded;
    auto take = [&](const unsigned char *data, int size) {
        if (size == 0) return;
        Bytes payload(data, data + size);
        if (aac) {
            EXPECT_EQ(payload[0], 1);
            payload.erase(payload.begin());
        }
        const auto samples = decoder.DecodeAudio(payload);
        decoded.insert(decoded.end(), samples.begin(), samples.end());
    };
    constexpr int kInputRate = 44100;
    for (int at = 0; at < kInputRate; at += 1470) {
        const auto pcm = media::Tone(1000, kInputRate, channels, at, 1470);
        const unsigned char *data = nullptr;
        int size = -1;
        ASSERT_EQ(FlvEncoder_EncodeAudio(enc.handle, pcm.data(), static_cast<int>(pcm.size() * 2), &data, &size, 0, 0), 1);
        take(data, size);
    }
    for (int calls = 0;; ++calls) {
        ASSERT_LT(calls, 1000) << "the flush never ends";
        const unsigned char *data = nullptr;
        int size = -1;
        ASSERT_EQ(FlvEncoder_EncodeAudio(enc.handle, nullptr, 0, &data, &size, 0, 0), 1);
        if (size == 0) break;
        take(data, size);
    }
    EXPECT_EQ(decoder.sampleRate(), rate);
    EXPECT_EQ(decoder.channels(), channels);
    const auto tone = media::MeasureTone(decoded, rate);
    EXPECT_NEAR(tone.hz, 1000, 10);
    // MP3 blocks are taken at the encoder's rate; AAC blocks at 44.1 kHz
    // whatever the encoder's rate, so the second lasts a second either way.
    EXPECT_NEAR(static_cast<double>(tone.end - tone.begin), rate, 1152);
}

TEST(BridgeCodecs, Mp3PayloadsDecode) { EncodeToneAndDecode(NORVANE_AUDIO_MP3, 3, 1, 44100); }

TEST(BridgeCodecs, AacPayloadsDecode) {
    EncodeToneAndDecode(NORVANE_AUDIO_AAC, 3, 1, 32000);
    EncodeToneAndDecode(NORVANE_AUDIO_AAC, 2, 0, 22050);
}

}  // namespace
