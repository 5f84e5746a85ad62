// SPDX-License-Identifier: LGPL-2.1-or-later
// The audio encoders for real: what they write is decoded with FFmpeg.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "media.h"
#include "vantor.h"

namespace {

using media::Bytes;

constexpr int kRoom = 819200;

// One call's outcome. A failed call and a call with no frame ready both leave `bytes` empty, so
// only `result` tells them apart.
struct Block {
    int result = 0;
    Bytes bytes;
    int samples = 0;
};

// Owns one handle for the length of a test. A refused open leaves it null, which the close
// accepts, so tests check handle() themselves. Copying is deleted because two owners would close
// the same handle.
class Encoder {
public:
    Encoder(int codecId, uint32_t bitRate, int rate, int channels)
        : handle_(AudioEncoder_Open(codecId, bitRate, rate, channels,
                                    codecId == VANTOR_CODEC_AAC ? VANTOR_AUDIO_FLAG_AAC : VANTOR_AUDIO_FLAG_MP3)) {}
    ~Encoder() { AudioEncoder_Close(handle_); }
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;

    VantorHandle handle() const { return handle_; }

    // An empty `pcm` goes in as a null pointer with 0 bytes, which is the flush call. The buffer
    // has kRoom bytes whatever `room` says, so `room` must not exceed kRoom.
    Block Encode(const std::vector<int16_t> &pcm, int rate, int channels, int room = kRoom) {
        Block b;
        b.bytes.resize(kRoom);
        int size = room;
        b.result = AudioEncoder_Encode(handle_, pcm.empty() ? nullptr : pcm.data(),
                                       static_cast<int>(pcm.size() * sizeof(int16_t)), rate, channels,
                                       b.bytes.data(), &size, &b.samples, 0, 0);
        // After a failure `size` still holds the room that was passed in, not a count of bytes, so
        // the buffer is emptied instead.
        b.bytes.resize(b.result ? static_cast<size_t>(size) : 0);
        return b;
    }
    // Copies the bytes out, so the result does not depend on the encoder's life. Empty when the
    // getter returns null, as it does for MP3.
    Bytes ExtraData() const {
        int size = 0;
        const auto *p = static_cast<const uint8_t *>(AudioEncoder_GetCodecExtraData(handle_, &size));
        return p ? Bytes(p, p + size) : Bytes();
    }

private:
    VantorHandle handle_;
};

// A stretch of input in one PCM format, which may differ from the format the encoder was opened
// with.
struct Segment {
    int rate, channels;
    double seconds;
};

// `rate` and `channels` are the encoder's own; each segment carries those of its input.
// `blockSamples` counts samples per channel in one call.
struct ToneCase {
    const char *what;
    int codecId;
    int rate, channels;
    uint32_t bitRate;
    int blockSamples;
    std::vector<Segment> segments;
};

// Samples per channel in one encoded frame. MP3 frames halve below 32 kHz, where the lower-rate
// MPEG versions apply: 1152 at 44100, 576 at 22050.
int FrameSamples(int codecId, int rate) { return codecId == VANTOR_CODEC_AAC ? 1024 : rate >= 32000 ? 1152 : 576; }

TEST(AudioEncoder, ATonePassesWithItsPitchAndDuration) {
    const ToneCase cases[] = {
        {"MP3 44.1 kHz stereo", VANTOR_CODEC_MP3, 44100, 2, 128000, 1000, {{44100, 2, 1.0}}},
        {"MP3 22.05 kHz mono", VANTOR_CODEC_MP3, 22050, 1, 64000, 777, {{22050, 1, 1.0}}},
        {"MP3 11.025 kHz, large blocks", VANTOR_CODEC_MP3, 11025, 2, 32000, 8000, {{11025, 2, 1.0}}},
        {"MP3 from mono blocks", VANTOR_CODEC_MP3, 44100, 2, 128000, 1000, {{44100, 1, 1.0}}},
        {"AAC 32 kHz from 44.1 kHz", VANTOR_CODEC_AAC, 32000, 2, 128000, 1000, {{44100, 2, 1.0}}},
        {"AAC 22.05 kHz from 44.1 kHz", VANTOR_CODEC_AAC, 22050, 1, 64000, 1000, {{44100, 1, 1.0}}},
        {"AAC 11.025 kHz from 44.1 kHz, large blocks", VANTOR_CODEC_AAC, 11025, 2, 48000, 22050, {{44100, 2, 1.0}}},
        {"AAC 44.1 kHz, the block rate changing", VANTOR_CODEC_AAC, 44100, 2, 128000, 1000,
         {{44100, 2, 0.5}, {22050, 2, 0.25}, {44100, 2, 0.25}}},
    };
    for (const auto &c : cases) {
        Encoder encoder(c.codecId, c.bitRate, c.rate, c.channels);
        ASSERT_NE(encoder.handle(), nullptr) << c.what;
        const Bytes extra = encoder.ExtraData();
        EXPECT_EQ(extra.empty(), c.codecId == VANTOR_CODEC_MP3) << c.what;
        const bool aac = c.codecId == VANTOR_CODEC_AAC;
        // The AAC frames are raw, without headers that give rate and channels, so the decoder
        // needs the configuration bytes. For MP3 `extra` is empty.
        media::Decoder decoder(aac ? "aac" : "mp3float", extra);
        ASSERT_TRUE(decoder.ok()) << c.what;

        std::vector<float> decoded;
        int64_t carried = 0;
        bool severalFrames = false;
        // Checks and decodes one call's payload. An empty one is normal while a frame is still
        // filling up, and it is not passed to the decoder.
        auto take = [&](const Block &b) {
            EXPECT_EQ(b.result, 1) << c.what;
            if (b.bytes.empty()) return;
            int frames = 0;
            const auto samples = decoder.DecodeAudio(b.bytes, &frames);
            if (aac) {
                EXPECT_EQ(frames, 1) << c.what << ": an AAC payload is one raw frame";
            }
            severalFrames = severalFrames || frames > 1;
            decoded.insert(decoded.end(), samples.begin(), samples.end());
            // Sums the durations the encoder reports, to be compared with what the decoder really
            // produced.
            carried += b.samples;
        };
        double seconds = 0;
        // In the last case the second segment starts at 0.5 s, so its offset is 0.5 * 22050 =
        // 11025 samples. The third starts at 0.75 s, or sample 33075 at 44100.
        for (const auto &s : c.segments) {
            const auto total = static_cast<int64_t>(s.seconds * s.rate);
            // The tone goes on across segments: its phase follows the time.
            const auto offset = static_cast<int64_t>(seconds * s.rate);
            for (int64_t at = 0; at < total; at += c.blockSamples) {
                // The last block is cut to what remains: 44100 samples in blocks of 1000 make 44
                // full blocks and one of 100.
                const int n = static_cast<int>(std::min<int64_t>(c.blockSamples, total - at));
                take(encoder.Encode(media::Tone(1000, s.rate, s.channels, offset + at, n), s.rate, s.channels));
            }
            seconds += s.seconds;
        }
        int calls = 0;
        // Flushes until a call brings nothing. A failed call also has empty bytes and ends the
        // loop, after `take` has reported it. The break comes before the increment, so `calls`
        // counts only flushes that gave data.
        for (;; ++calls) {
            ASSERT_LT(calls, 1000) << c.what << ": the flush never ends";
            const Block b = encoder.Encode({}, 44100, c.channels);
            take(b);
            if (b.bytes.empty()) break;
        }
        EXPECT_GT(calls, 0) << c.what << ": the encoder's delay must come out on flushing";
        EXPECT_EQ(decoder.sampleRate(), c.rate) << c.what;
        EXPECT_EQ(decoder.channels(), c.channels) << c.what;
        // Of the MP3 cases only the 11.025 kHz one qualifies: its blocks of 8000 exceed 4 * 576 =
        // 2304, while 1000 and 777 stay under their limits.
        if (!aac && c.blockSamples > 4 * FrameSamples(c.codecId, c.rate)) {
            EXPECT_TRUE(severalFrames) << c.what << ": a large block should give MP3 payloads of several frames";
        }

        // The length is taken between the tone's ends, not from all decoded samples, because
        // encoder delay and padding add silence around it. Expected counts are at the encoder's
        // rate: one second of 44.1 kHz input to a 32 kHz encoder gives 32000.
        const auto tone = media::MeasureTone(decoded, c.rate);
        const double expected = seconds * c.rate;
        const int frame = FrameSamples(c.codecId, c.rate);
        // Catches a missing rate conversion: 44.1 kHz samples played as 32 kHz would bring the
        // tone down to about 726 Hz.
        EXPECT_NEAR(tone.hz, 1000, 10) << c.what;
        EXPECT_NEAR(static_cast<double>(tone.end - tone.begin), expected, frame) << c.what << ": duration";
        // Compared with the decoded total rather than `expected`, since the reported durations
        // cover the padding too.
        EXPECT_NEAR(static_cast<double>(carried), static_cast<double>(decoded.size()), frame)
            << c.what << ": samples reported";
    }
}

TEST(AudioEncoder, TheAacConfigurationDescribesTheStream) {
    // Sampling-frequency indices of ISO/IEC 14496-3.
    struct Case {
        int rate, channels, index;
    } cases[] = {{11025, 1, 10}, {22050, 2, 7}, {32000, 2, 5}, {44100, 1, 4}, {48000, 2, 3}};
    for (const auto &c : cases) {
        Encoder encoder(VANTOR_CODEC_AAC, 64000, c.rate, c.channels);
        ASSERT_NE(encoder.handle(), nullptr) << c.rate;
        const Bytes asc = encoder.ExtraData();
        ASSERT_GE(asc.size(), 2u) << c.rate;
        EXPECT_EQ(asc[0] >> 3, 2) << c.rate << ": audio object type AAC LC";
        // The four index bits straddle the bytes: three at the end of the first, one at the top of
        // the second. For 44100 Hz mono the bytes start 0x12 0x08, giving type 2, index (2 << 1) |
        // 0 = 4 and channel configuration 1.
        EXPECT_EQ(((asc[0] & 7) << 1) | (asc[1] >> 7), c.index) << c.rate;
        EXPECT_EQ((asc[1] >> 3) & 0xF, c.channels) << c.rate << ": channel configuration";
    }
    Encoder mp3(VANTOR_CODEC_MP3, 128000, 44100, 2);
    // A value the getter would not produce here, so that any write shows, even of 0.
    int size = 5;
    EXPECT_EQ(AudioEncoder_GetCodecExtraData(mp3.handle(), &size), nullptr);
    EXPECT_EQ(size, 5) << "nothing is written for MP3";
}

TEST(AudioEncoder, QueuedAacFramesComeOutOneACall) {
    Encoder encoder(VANTOR_CODEC_AAC, 128000, 44100, 2);
    media::Decoder decoder("aac", encoder.ExtraData());
    // Ten frames' worth at once: one comes out now, the rest wait.
    const Block first = encoder.Encode(media::Tone(1000, 44100, 2, 0, 10240), 44100, 2);
    ASSERT_EQ(first.result, 1);
    int frames = 0;
    ASSERT_FALSE(first.bytes.empty());
    decoder.DecodeAudio(first.bytes, &frames);
    EXPECT_EQ(frames, 1);
    // A small block adds no frame of its own yet and hands out a waiting one.
    const Block next = encoder.Encode(media::Tone(1000, 44100, 2, 10240, 100), 44100, 2);
    ASSERT_EQ(next.result, 1);
    ASSERT_FALSE(next.bytes.empty()) << "a waiting frame should come out with the next block";
    // `frames` holds the count of the latest decode, not a running total, so 1 is expected again.
    decoder.DecodeAudio(next.bytes, &frames);
    EXPECT_EQ(frames, 1);
}

// A frame that does not fit must make the call fail without being dropped, and a later call with
// enough room must deliver it.
TEST(AudioEncoder, AFrameLargerThanTheRoomWaitsForRoom) {
    for (int codecId : {VANTOR_CODEC_MP3, VANTOR_CODEC_AAC}) {
        Encoder encoder(codecId, 128000, 44100, 2);
        media::Decoder decoder(codecId == VANTOR_CODEC_AAC ? "aac" : "mp3float", encoder.ExtraData());
        int64_t at = 0;
        bool refused = false;
        // The first blocks may succeed with no output, as 1000 samples fill neither a 1024 nor an
        // 1152 sample frame. Twenty blocks hold 20000 samples, more than 17 frames of either
        // codec, so a refusal must come within the loop.
        for (int i = 0; i < 20 && !refused; ++i, at += 1000) {
            // Larger than the 10 bytes of room announced, and patterned, so that a write past the
            // room would show as well.
            Bytes out(64, 0xA5);
            int size = 10;
            int duration = 3;
            const auto pcm = media::Tone(1000, 44100, 2, at, 1000);
            const int r = AudioEncoder_Encode(encoder.handle(), pcm.data(), static_cast<int>(pcm.size() * 2), 44100,
                                              2, out.data(), &size, &duration, 0, 0);
            if (r == 1) {
                EXPECT_EQ(size, 0) << codecId << ": nothing fits into 10 bytes";
                continue;
            }
            EXPECT_EQ(size, 10) << codecId;
            EXPECT_EQ(duration, 3) << codecId;
            EXPECT_EQ(out, Bytes(64, 0xA5)) << codecId << ": bytes were written";
            refused = true;
        }
        ASSERT_TRUE(refused) << codecId << ": no frame was ever refused";
        // A flush adds no new sound, and the default room is ample, so the waiting frame can come
        // out.
        const Block later = encoder.Encode({}, 44100, 2);
        ASSERT_EQ(later.result, 1);
        ASSERT_FALSE(later.bytes.empty()) << codecId << ": the refused frame was lost";
        EXPECT_FALSE(decoder.DecodeAudio(later.bytes).empty()) << codecId;
    }
}

TEST(AudioEncoder, RefusesUnusableSettings) {
    struct Case {
        const char *what;
        int codecId;
        uint32_t bitRate;
        int rate, channels, flag;
    } cases[] = {
        {"video codec", VANTOR_CODEC_H264, 128000, 44100, 2, 0},
        {"unknown codec", 86019, 128000, 44100, 2, 1},
        {"MP3 with the AAC flag", VANTOR_CODEC_MP3, 128000, 44100, 2, VANTOR_AUDIO_FLAG_AAC},
        {"AAC with the MP3 flag", VANTOR_CODEC_AAC, 128000, 44100, 2, VANTOR_AUDIO_FLAG_MP3},
        {"bit rate 0", VANTOR_CODEC_AAC, 0, 44100, 2, 1},
        {"no channels", VANTOR_CODEC_MP3, 128000, 44100, 0, 0},
        {"three channels", VANTOR_CODEC_AAC, 128000, 44100, 3, 1},
        {"MP3 at 96 kHz", VANTOR_CODEC_MP3, 128000, 96000, 2, 0},
        {"MP3 at 7350 Hz", VANTOR_CODEC_MP3, 32000, 7350, 1, 0},
        {"AAC at 5512 Hz", VANTOR_CODEC_AAC, 32000, 5512, 1, 1},
        {"negative rate", VANTOR_CODEC_AAC, 128000, -44100, 2, 1},
    };
    // Checks are EXPECT, so one wrongly accepted row does not hide the others. The close releases
    // such a handle; for the null expected here it does nothing.
    for (const auto &c : cases) {
        VantorHandle h = AudioEncoder_Open(c.codecId, c.bitRate, c.rate, c.channels, c.flag);
        EXPECT_EQ(h, nullptr) << c.what;
        AudioEncoder_Close(h);
    }
}

TEST(AudioEncoder, FailedCallsWriteNothing) {
    Encoder encoder(VANTOR_CODEC_AAC, 128000, 44100, 2);
    ASSERT_NE(encoder.handle(), nullptr);
    // A live handle of the other kind: the audio functions must refuse it by its tag, not merely
    // because it is null.
    VantorHandle video = VideoEncoder_Open(VANTOR_CODEC_H263, 96, 64, 25, 500000, 0, -1, 0, 0);
    ASSERT_NE(video, nullptr);
    const auto pcm = media::Tone(1000, 44100, 2, 0, 4096);
    const int bytes = static_cast<int>(pcm.size() * 2);
    // `out` and `size` say whether that pointer is passed, and `room` is what *size holds
    // beforehand. Byte counts are chosen to isolate one fault: 6 bytes are one and a half stereo
    // samples, whereas 6 * 100 are 100 whole three-channel samples, leaving only the channel count
    // to refuse.
    struct Case {
        const char *what;
        VantorHandle handle;
        const void *samples;
        int bytes, rate, channels;
        bool out, size;
        int room;
    } cases[] = {
        {"null handle", nullptr, pcm.data(), bytes, 44100, 2, true, true, kRoom},
        {"video handle", video, pcm.data(), bytes, 44100, 2, true, true, kRoom},
        {"no samples", encoder.handle(), nullptr, bytes, 44100, 2, true, true, kRoom},
        {"negative byte count", encoder.handle(), pcm.data(), -4, 44100, 2, true, true, kRoom},
        {"half a stereo sample", encoder.handle(), pcm.data(), 6, 44100, 2, true, true, kRoom},
        {"odd byte count", encoder.handle(), pcm.data(), 3, 44100, 1, true, true, kRoom},
        {"no channels", encoder.handle(), pcm.data(), bytes, 44100, 0, true, true, kRoom},
        {"three channels", encoder.handle(), pcm.data(), 6 * 100, 44100, 3, true, true, kRoom},
        {"rate 0", encoder.handle(), pcm.data(), bytes, 0, 2, true, true, kRoom},
        {"rate 999", encoder.handle(), pcm.data(), bytes, 999, 2, true, true, kRoom},
        {"no output", encoder.handle(), pcm.data(), bytes, 44100, 2, false, true, kRoom},
        {"no size", encoder.handle(), pcm.data(), bytes, 44100, 2, true, false, kRoom},
        {"negative room", encoder.handle(), pcm.data(), bytes, 44100, 2, true, true, -1},
    };
    for (const auto &c : cases) {
        Bytes out(64, 0xA5);
        int size = c.room;
        int duration = 3;
        EXPECT_EQ(AudioEncoder_Encode(c.handle, c.samples, c.bytes, c.rate, c.channels, c.out ? out.data() : nullptr,
                                      c.size ? &size : nullptr, &duration, 0, 0),
                  0)
            << c.what;
        // The caller's variables must keep their earlier values, since the bridge stores results
        // only after the encoder has succeeded.
        EXPECT_EQ(size, c.room) << c.what;
        EXPECT_EQ(duration, 3) << c.what;
        EXPECT_EQ(out, Bytes(64, 0xA5)) << c.what;
    }
    // The getter also refuses a handle of the other kind, and returns before it touches the size.
    int size = 5;
    EXPECT_EQ(AudioEncoder_GetCodecExtraData(video, &size), nullptr);
    EXPECT_EQ(size, 5);
    // Must be the video close: the audio one ignores a video handle and would leave the encoder
    // allocated.
    VideoEncoder_Close(video);
}

}  // namespace
