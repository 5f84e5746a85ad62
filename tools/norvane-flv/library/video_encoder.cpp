// SPDX-License-Identifier: LGPL-2.1-or-later
#include "library/video_encoder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>

#include "common/memory.h"
#include "library/codec_table.h"
#include "library/rates.h"

namespace nflv {

namespace {

// Values that every codec of the library opens with, to tell which setting a refusal is about.
constexpr uint32_t kSafeVideoBitRate = 800000;
constexpr int kSafeKeyFrameInterval = 250;
// A picture every codec takes and opens for in little memory.
constexpr int kSmallWidth = 64;
constexpr int kSmallHeight = 48;

// The rate is scaled to the library's 25 frames a second first and rounded to the engine's unit
// second: 1500 bit/s of H.264 at 25 frames a second becomes 2000. Fields not set here stay 0.
FlvEncoderSettings VideoRecord(const VideoSetup &s) {
    FlvEncoderSettings r{};
    r.codec = Row(s.codec).flvId;
    r.bitRate = EngineRate(s.codec, LibraryBitRate(s.bitRate, s.frameRate));
    r.width = s.width;
    r.height = -s.height;  // our pictures run top row first
    r.keyFrameInterval = s.keyFrameInterval;
    r.bridgeParam1 = s.preset;
    r.bridgeParam2 = s.threads;
    // The bridge takes the buffer as milliseconds of the rate it was given.
    if (s.bufferBits > 0 && r.bitRate > 0) {
        // Dividing by the rate in the record, not the user's, keeps the buffer's size in bits:
        // 1600000 bits are 2000 ms at 800000 bit/s, but 4000 ms at 50 frames a second, where the
        // record holds 400000. The lower bound of 1 keeps a tiny buffer from turning into 0, which
        // leaves the choice to the bridge.
        const double ms = std::round(static_cast<double>(s.bufferBits) * 1000.0 / r.bitRate);
        r.bridgeParam3 = static_cast<int32_t>(std::clamp(ms, 1.0, static_cast<double>(INT32_MAX)));
    }
    return r;
}

}  // namespace

bool HasEncoder(VideoCodec codec) {
    // kNone is answered without a table lookup or a call to the factory.
    FlvEncoderHandle h = codec == VideoCodec::kNone ? nullptr : FlvEncoder_Create(1, Row(codec).flvId);
    FlvEncoder_Free(h);
    return h != nullptr;
}

VideoEncoder::~VideoEncoder() { FlvEncoder_Free(handle_); }

// Success leaves handle_ open, so a caller that was only probing must close it before it reports a
// refusal.
bool VideoEncoder::TryOpen(const VideoSetup &setup) {
    const FlvEncoderSettings record = VideoRecord(setup);
    // Cleared so that a later MemoryShort(errno) does not see an error left from before this
    // attempt.
    errno = 0;
    return FlvEncoder_Open(handle_, &record) == 1;
}

std::string VideoEncoder::Describe() const {
    std::string keys = setup_.keyFrameInterval < 0 ? "the default key-frame interval"
                                                    : "a key frame every " + std::to_string(setup_.keyFrameInterval) +
                                                          " frames";
    return std::to_string(setup_.width) + "x" + std::to_string(setup_.height) + ", " + Kbps(setup_.bitRate) + ", " +
           keys;
}

bool VideoEncoder::Open(const VideoSetup &setup, std::string &error) {
    // An encoder can be opened again: the earlier handle goes first, and the frame count restarts.
    FlvEncoder_Free(handle_);
    setup_ = setup;
    frames_ = 0;
    imageSize_ = setup.width * setup.height * 4;
    const char *name = VideoCodecName(setup.codec);
    errno = 0;
    handle_ = FlvEncoder_Create(1, Row(setup.codec).flvId);
    if (!handle_) {
        error = MemoryShort(errno) ? std::string("not enough memory for the ") + name + " encoder"
                                   : std::string("this Norvane library has no ") + name + " encoder";
        return false;
    }
    if (TryOpen(setup)) return true;
    const std::string memory = std::string("not enough memory to open the ") + name + " encoder for " +
                               std::to_string(setup.width) + "x" + std::to_string(setup.height) + " pictures";
    if (MemoryShort(errno)) {
        error = memory;
        return false;
    }
    // The size is in the codec's range (checked before): settings that open with a small
    // picture were refused for the memory the large one needs. The settings are tried
    // one by one on the small picture, where memory cannot be what fails.
    VideoSetup small = setup;
    // Only a picture of more than 3072 pixels is swapped for the small one. At 64x48 this open
    // would repeat the one that just failed, so the probes follow directly.
    if (setup.width * setup.height > kSmallWidth * kSmallHeight) {
        small.width = kSmallWidth;
        small.height = kSmallHeight;
        if (TryOpen(small)) {
            FlvEncoder_Close(handle_);
            error = memory;
            return false;
        }
    }

    struct Probe {
        bool differs;
        std::string option;
        VideoSetup changed;
    };
    // Each copy differs from the failed setup in one setting, so a copy that opens puts the blame
    // on that setting. With two bad ones, such as bit rate 1 and interval 7, neither copy opens
    // and the general message is given.
    VideoSetup bitRate = small, keys = small, preset = small, threads = small, buffer = small;
    preset.preset = 0;
    threads.threads = 0;
    buffer.bufferBits = 0;
    bitRate.bitRate = kSafeVideoBitRate;
    keys.keyFrameInterval = kSafeKeyFrameInterval;
    const Probe probes[] = {
        {setup.bitRate != kSafeVideoBitRate, "-b:v " + std::to_string(setup.bitRate) + " (the video bit rate)", bitRate},
        {setup.keyFrameInterval != kSafeKeyFrameInterval,
         "-g " + std::to_string(setup.keyFrameInterval) + " (the key-frame interval)", keys},
        {setup.preset != 0, "-preset " + std::to_string(setup.preset), preset},
        {setup.threads != 0, "-threads " + std::to_string(setup.threads), threads},
        {setup.bufferBits != 0,
         "-bufsize " + std::to_string(setup.bufferBits) + " (the rate-control buffer, at most 60 s of -b:v)", buffer},
    };
    for (const auto &p : probes) {
        // The first cure in table order wins, and a setting already at its working value is
        // skipped.
        if (p.differs && TryOpen(p.changed)) {
            // The probe opened with settings the user did not ask for; closing keeps the handle
            // for a later Open or the destructor to free.
            FlvEncoder_Close(handle_);
            error = std::string("the ") + name + " encoder refuses " + p.option;
            return false;
        }
    }
    if (MemoryShort(errno)) {
        error = memory;
        return false;
    }
    error = std::string("the ") + name + " encoder failed to open (" + Describe() + ")";
    return false;
}

bool VideoEncoder::Encode(const uint8_t *bgra, const unsigned char *&payload, int &size, bool &key,
                          std::string &error) {
    int type = 0;
    payload = nullptr;
    size = 0;
    errno = 0;
    if (!FlvEncoder_EncodeVideo(handle_, bgra, imageSize_, 0, &payload, &size, &type)) {
        // frames_ counts successes only, so a failure after one good frame is reported as frame 2.
        // The payload is null and the size 0 unless the library wrote them, and `key` is left
        // untouched.
        error = std::string("the ") + VideoCodecName(setup_.codec) + " encoder failed on frame " +
                std::to_string(frames_ + 1) + (MemoryShort(errno) ? ": not enough memory" : "");
        return false;
    }
    ++frames_;
    // Output no longer than the codec's fixed overhead carries no picture data. The frame still
    // counts and `payload` may be non-null, so callers must go by `size`.
    if (size <= Row(setup_.codec).payloadOverhead) size = 0;
    key = type == NORVANE_FRAME_KEY;
    return true;
}

// Returns a copy, which does not depend on the encoder's buffer; it is empty when the library has
// no extra data to give.
std::vector<uint8_t> VideoEncoder::SequenceHeader() const {
    const unsigned char *data = nullptr;
    int size = 0;
    if (!FlvEncoder_GetCodecExtraData(handle_, &data, &size) || size <= 0) return {};
    return std::vector<uint8_t>(data, data + size);
}

}  // namespace nflv
