// SPDX-License-Identifier: LGPL-2.1-or-later
#include "library/codecs.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "flv/format.h"
#include "common/memory.h"

namespace nflv {

namespace {

// Values that every codec of the library opens with, to tell which setting a refusal is about.
constexpr uint32_t kSafeVideoBitRate = 800000;
constexpr int kSafeKeyFrameInterval = 250;
// A picture every codec takes and opens for in little memory.
constexpr int kSmallWidth = 64;
constexpr int kSmallHeight = 48;
// The frame rate every codec of the library assumes (the settings record has none).
constexpr double kLibraryFrameRate = 25;
constexpr uint32_t kSafeAudioBitRate = 128000;
// AAC blocks always go to the engine at 44.1 kHz; it brings them to the stream's rate.
constexpr int kAacInputRate = 44100;
constexpr int kAacBlockFrames = 1024;
// The start-up delay each engine puts in front of the first sample, as its decoders see
// it: one frame for FFmpeg's AAC encoder, LAME's 576 plus the decoder's 529 for MP3.
constexpr int kAacDelaySamples = 1024;
constexpr int kMp3DelaySamples = 576 + 529;

// Rates at the library's 25 frames a second. VP6 and x264 take whole kbit/s (the VP6
// driver up to 10^6 of them, x264 2 * 10^6); VP6 alpha gives its two streams their
// shares, each whole kbit/s and at least 1 (10^6 kbit/s in all keeps both in the
// driver's range); H.263 takes bit/s. Below 1 kbit/s no codec gives anything near.
constexpr uint32_t kLeastVideoRate = 1000;
constexpr double kVp6MostKbps = 1e6;
constexpr double kX264MostKbps = 2e6;
constexpr double kColourShare = 0.85, kAlphaShare = 0.15;  // as the library splits VP6 alpha's rate
// A rate the codec gives within this share of the one asked is the one asked: rate
// control is not closer than that anyway.
constexpr double kRateTolerance = 0.01;

// What the engine is handed for a rate at 25 frames a second: whole kbit/s where it counts in them.
uint32_t EngineRate(VideoCodec codec, uint32_t rate) {
    if (codec != VideoCodec::kVp6 && codec != VideoCodec::kH264) return rate;
    const double most = codec == VideoCodec::kVp6 ? kVp6MostKbps : kX264MostKbps;
    return static_cast<uint32_t>(std::clamp(std::round(rate / 1000.0), 1.0, most) * 1000);
}

// The rate the engine then aims at, at 25 frames a second.
double GivenRate(VideoCodec codec, uint32_t rate) {
    if (codec != VideoCodec::kVp6Alpha) return EngineRate(codec, rate);
    const auto share = [&](double part) {
        return std::clamp(std::floor(std::floor(rate * part) / 1000), 1.0, kVp6MostKbps) * 1000;
    };
    return share(kColourShare) + share(kAlphaShare);
}

// The most the engine takes, at 25 frames a second.
double MostRate(VideoCodec codec) {
    switch (codec) {
    case VideoCodec::kVp6:
    case VideoCodec::kVp6Alpha: return kVp6MostKbps * 1000;
    case VideoCodec::kH264: return kX264MostKbps * 1000;
    default: return UINT32_MAX;
    }
}

// As -b:v and -b:a take it: 800k, 4000M, 1500.
std::string RateOption(uint32_t bitRate) {
    if (bitRate >= 1000000 && bitRate % 1000000 == 0) return std::to_string(bitRate / 1000000) + "M";
    if (bitRate >= 1000 && bitRate % 1000 == 0) return std::to_string(bitRate / 1000) + "k";
    return std::to_string(bitRate);
}

FlvEncoderSettings VideoRecord(const VideoSetup &s) {
    FlvEncoderSettings r{};
    r.codec = FlvVideoCodec(s.codec);
    r.bitRate = EngineRate(s.codec, LibraryBitRate(s.bitRate, s.frameRate));
    r.width = s.width;
    r.height = -s.height;  // our pictures run top row first
    r.keyFrameInterval = s.keyFrameInterval;
    r.bridgeParam1 = s.preset;
    r.bridgeParam2 = s.threads;
    // The bridge takes the buffer as milliseconds of the rate it was given.
    if (s.bufferBits > 0 && r.bitRate > 0) {
        const double ms = std::round(static_cast<double>(s.bufferBits) * 1000.0 / r.bitRate);
        r.bridgeParam3 = static_cast<int32_t>(std::clamp(ms, 1.0, static_cast<double>(INT32_MAX)));
    }
    return r;
}

int SoundRateCode(const AudioSetup &s) {
    const auto rates = OfferedSampleRates(s.codec);
    const auto it = std::find(rates.begin(), rates.end(), s.sampleRate);
    return it == rates.end() ? 0 : static_cast<int>(it - rates.begin()) + 1;
}

FlvEncoderSettings AudioRecord(const AudioSetup &s) {
    FlvEncoderSettings r{};
    r.codec = FlvAudioCodec(s.codec);
    r.bitRate = s.bitRate;
    r.soundRate = SoundRateCode(s);
    r.soundType = s.channels == 2 ? 1 : 0;
    return r;
}

std::string Kbps(uint32_t bitRate) {
    return bitRate % 1000 ? std::to_string(bitRate) + " bit/s" : std::to_string(bitRate / 1000) + " kbit/s";
}

// LAME's rates, in kbit/s: MPEG-1 Layer III at 44.1 kHz, MPEG-2 at 22.05 kHz, MPEG-2.5 at 11.025 kHz.
const std::vector<uint32_t> &Mp3Rates(int sampleRate) {
    static const std::vector<uint32_t> mpeg1 = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const std::vector<uint32_t> mpeg2 = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const std::vector<uint32_t> mpeg25 = {8, 16, 24, 32, 40, 48, 56, 64};
    return sampleRate >= 32000 ? mpeg1 : sampleRate >= 16000 ? mpeg2 : mpeg25;
}

// The least AAC rate FFmpeg's encoder meets (on noise and on tones; below it, it gives
// this much anyway), per channel count at each stream rate.
uint32_t LeastAacRate(int sampleRate, int channels) {
    if (sampleRate <= 11025) return channels == 2 ? 12000 : 8000;
    if (sampleRate <= 22050) return channels == 2 ? 16000 : 12000;
    return channels == 2 ? 20000 : 16000;
}

// FFmpeg's AAC encoder spends at most 6144 bits a channel on a frame of 1024 samples.
uint32_t MostAacRate(int sampleRate, int channels) { return static_cast<uint32_t>(6 * channels * sampleRate); }

// The rate asked for is under any a codec gives: most likely kbit/s were meant.
std::string TooLow(const char *codec, const char *option, const char *what, uint32_t asked, uint32_t least,
                   const std::string &where) {
    std::string e = std::string("the ") + codec + " encoder refuses " + option + " " + RateOption(asked) + " (the " +
                    what + "): it gives " + Kbps(least) + " at the least" + where;
    if (asked < 1000) e += "; " + std::to_string(asked) + "k is " + std::to_string(asked) + " kbit/s";
    return e;
}

// The payload bytes that come before the compressed frame, so a payload of just these carries nothing.
int PayloadOverhead(VideoCodec c) {
    switch (c) {
    case VideoCodec::kH264: return 4;      // packet type, composition time
    case VideoCodec::kVp6: return 1;       // size adjustment
    case VideoCodec::kVp6Alpha: return 4;  // size adjustment, colour-frame size
    default: return 0;
    }
}

}  // namespace

uint32_t LibraryBitRate(uint32_t bitRate, Rational frameRate) {
    if (bitRate == 0 || frameRate.num <= 0 || frameRate.den <= 0) return bitRate;
    const double scaled = std::round(static_cast<double>(bitRate) * kLibraryFrameRate * frameRate.den / frameRate.num);
    return static_cast<uint32_t>(std::clamp(scaled, 1.0, static_cast<double>(UINT32_MAX)));
}

bool ChooseVideoRate(VideoCodec codec, uint32_t asked, Rational frameRate, RateChoice &choice, std::string &error) {
    const char *name = VideoCodecName(codec);
    const double perLibrary = frameRate.num > 0 && frameRate.den > 0 ? frameRate.Value() / kLibraryFrameRate : 1.0;
    const auto user = [&](double rate) { return static_cast<uint32_t>(std::clamp(std::round(rate * perLibrary), 1.0, 4294967295.0)); };
    char fps[32];
    std::snprintf(fps, sizeof fps, "%g", frameRate.num > 0 && frameRate.den > 0 ? frameRate.Value() : kLibraryFrameRate);
    const std::string at = std::string(" at ") + fps + " frames a second";
    choice = RateChoice{};
    const uint32_t rate = LibraryBitRate(asked, frameRate);
    if (rate < kLeastVideoRate) {
        error = TooLow(name, "-b:v", "video bit rate", asked, user(kLeastVideoRate), at);
        return false;
    }
    choice.rate = asked;
    if (rate > MostRate(codec)) {
        choice.rate = user(MostRate(codec));
        choice.warning = "-b:v " + RateOption(asked) + " is more than " + name + " gives; using " +
                         Kbps(user(GivenRate(codec, LibraryBitRate(choice.rate, frameRate))));
        return true;
    }
    const uint32_t given = user(GivenRate(codec, rate));
    if (std::abs(static_cast<double>(given) - asked) > kRateTolerance * asked)
        choice.warning = "-b:v " + RateOption(asked) + ": " + name + " has no such rate" + at + "; using " + Kbps(given) +
                         ", the nearest";
    return true;
}

bool ChooseAudioRate(AudioCodec codec, int sampleRate, int channels, uint32_t asked, RateChoice &choice,
                     std::string &error) {
    const char *name = AudioCodecName(codec);
    const std::string at = " at " + std::to_string(sampleRate) + " Hz" +
                           (codec == AudioCodec::kAac ? channels == 2 ? " in stereo" : " in mono" : "");
    uint32_t least = 0, most = 0, nearest = asked;
    if (codec == AudioCodec::kMp3) {
        const auto &kbps = Mp3Rates(sampleRate);
        least = kbps.front() * 1000;
        most = kbps.back() * 1000;
        // As LAME picks: the nearest, the lower of two as near.
        const auto off = [&](uint32_t r) { return r > asked ? r - asked : asked - r; };
        nearest = least;
        for (const uint32_t k : kbps)
            if (off(k * 1000) < off(nearest)) nearest = k * 1000;
    } else {
        least = LeastAacRate(sampleRate, channels);
        most = MostAacRate(sampleRate, channels);
    }
    choice = RateChoice{};
    if (asked < 1000) {
        error = TooLow(name, "-b:a", "audio bit rate", asked, least, at);
        return false;
    }
    choice.rate = std::clamp(nearest, least, most);
    const std::string using_ = "; using " + Kbps(choice.rate);
    if (asked < least) {
        choice.warning = "-b:a " + RateOption(asked) + ": " + name + at + " gives " + Kbps(least) + " at the least" + using_;
    } else if (asked > most) {
        choice.warning = "-b:a " + RateOption(asked) + ": " + name + at + " gives " + Kbps(most) + " at the most" + using_;
    } else if (choice.rate != asked) {
        choice.warning = "-b:a " + RateOption(asked) + ": " + name + at + " has no such rate" + using_ + ", the nearest";
    }
    return true;
}

const char *VideoCodecName(VideoCodec c) {
    switch (c) {
    case VideoCodec::kH263: return "H.263";
    case VideoCodec::kVp6: return "VP6";
    case VideoCodec::kVp6Alpha: return "VP6 alpha";
    case VideoCodec::kH264: return "H.264";
    case VideoCodec::kNone: break;
    }
    return "none";
}

const char *AudioCodecName(AudioCodec c) {
    switch (c) {
    case AudioCodec::kMp3: return "MP3";
    case AudioCodec::kAac: return "AAC";
    case AudioCodec::kNone: break;
    }
    return "none";
}

bool HasEncoder(VideoCodec codec) {
    FlvEncoderHandle h = codec == VideoCodec::kNone ? nullptr : FlvEncoder_Create(1, FlvVideoCodec(codec));
    FlvEncoder_Free(h);
    return h != nullptr;
}

bool HasEncoder(AudioCodec codec) {
    FlvEncoderHandle h = codec == AudioCodec::kNone ? nullptr : FlvEncoder_Create(0, FlvAudioCodec(codec));
    FlvEncoder_Free(h);
    return h != nullptr;
}

bool HasVp6Decoder() {
    FlvDecoderHandle h = FlvDecoder_Create(1, NORVANE_VIDEO_VP6);
    FlvDecoder_Free(h);
    return h != nullptr;
}

bool TakesBridgeParameters(VideoCodec codec) { return codec == VideoCodec::kH263 || codec == VideoCodec::kH264; }

bool NeedsEvenSize(VideoCodec codec) { return codec != VideoCodec::kNone && codec != VideoCodec::kVp6Alpha; }

SizeRange PictureSizes(VideoCodec codec) {
    // The library's own: VP6 codes up to 255 macroblocks a side; the bridge's codecs 16384 pixels.
    if (codec == VideoCodec::kVp6 || codec == VideoCodec::kVp6Alpha) return {16, 4080};
    return {2, kMaxDimension};
}

bool SampleRateOffered(AudioCodec codec, int sampleRate) {
    const auto rates = OfferedSampleRates(codec);
    return std::find(rates.begin(), rates.end(), sampleRate) != rates.end();
}

uint8_t FlvVideoCodec(VideoCodec codec) {
    switch (codec) {
    case VideoCodec::kH263: return flv::kVideoH263;
    case VideoCodec::kVp6: return flv::kVideoVp6;
    case VideoCodec::kVp6Alpha: return flv::kVideoVp6Alpha;
    case VideoCodec::kH264: return flv::kVideoAvc;
    case VideoCodec::kNone: break;
    }
    return 0;
}

uint8_t FlvAudioCodec(AudioCodec codec) {
    switch (codec) {
    case AudioCodec::kMp3: return flv::kAudioMp3;
    case AudioCodec::kAac: return flv::kAudioAac;
    case AudioCodec::kNone: break;
    }
    return 0;
}

std::vector<int> OfferedSampleRates(AudioCodec codec) {
    // The FLV SoundRate codes 1, 2, 3 of each encoder.
    if (codec == AudioCodec::kMp3) return {11025, 22050, 44100};
    if (codec == AudioCodec::kAac) return {11025, 22050, 32000};
    return {};
}

VideoEncoder::~VideoEncoder() { FlvEncoder_Free(handle_); }

bool VideoEncoder::TryOpen(const VideoSetup &setup) {
    const FlvEncoderSettings record = VideoRecord(setup);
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
    FlvEncoder_Free(handle_);
    setup_ = setup;
    frames_ = 0;
    imageSize_ = setup.width * setup.height * 4;
    const char *name = VideoCodecName(setup.codec);
    errno = 0;
    handle_ = FlvEncoder_Create(1, FlvVideoCodec(setup.codec));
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
        if (p.differs && TryOpen(p.changed)) {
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
        error = std::string("the ") + VideoCodecName(setup_.codec) + " encoder failed on frame " +
                std::to_string(frames_ + 1) + (MemoryShort(errno) ? ": not enough memory" : "");
        return false;
    }
    ++frames_;
    if (size <= PayloadOverhead(setup_.codec)) size = 0;
    key = type == NORVANE_FRAME_KEY;
    return true;
}

std::vector<uint8_t> VideoEncoder::SequenceHeader() const {
    const unsigned char *data = nullptr;
    int size = 0;
    if (!FlvEncoder_GetCodecExtraData(handle_, &data, &size) || size <= 0) return {};
    return std::vector<uint8_t>(data, data + size);
}

AudioEncoder::~AudioEncoder() { FlvEncoder_Free(handle_); }

bool AudioEncoder::TryOpen(const AudioSetup &setup) {
    const FlvEncoderSettings record = AudioRecord(setup);
    errno = 0;
    return FlvEncoder_Open(handle_, &record) == 1;
}

bool AudioEncoder::Open(const AudioSetup &setup, std::string &error) {
    FlvEncoder_Free(handle_);
    setup_ = setup;
    header_.clear();
    const char *name = AudioCodecName(setup.codec);
    const auto rates = OfferedSampleRates(setup.codec);
    if (SoundRateCode(setup) == 0) {
        error = std::string(name) + " offers no sample rate of " + std::to_string(setup.sampleRate) + " Hz (-ar): use ";
        for (size_t i = 0; i < rates.size(); ++i) error += (i ? i + 1 == rates.size() ? " or " : ", " : "") + std::to_string(rates[i]);
        return false;
    }
    if (setup.channels != 1 && setup.channels != 2) {
        error = std::string(name) + " takes 1 or 2 channels (-ac), not " + std::to_string(setup.channels);
        return false;
    }
    errno = 0;
    handle_ = FlvEncoder_Create(0, FlvAudioCodec(setup.codec));
    if (!handle_) {
        error = MemoryShort(errno) ? std::string("not enough memory for the ") + name + " encoder"
                                   : std::string("this Norvane library has no ") + name + " encoder";
        return false;
    }
    if (!TryOpen(setup)) {
        if (MemoryShort(errno)) {
            error = std::string("not enough memory to open the ") + name + " encoder";
            return false;
        }
        AudioSetup bitRate = setup, rate = setup, channels = setup;
        bitRate.bitRate = kSafeAudioBitRate;
        rate.sampleRate = rates.back();
        channels.channels = 2;
        const struct {
            bool differs;
            std::string option;
            const AudioSetup &changed;
        } probes[] = {
            {setup.bitRate != kSafeAudioBitRate, "-b:a " + std::to_string(setup.bitRate) + " (the audio bit rate)",
             bitRate},
            {setup.sampleRate != rates.back(), "-ar " + std::to_string(setup.sampleRate) + " (the sample rate)", rate},
            {setup.channels != 2, "-ac " + std::to_string(setup.channels) + " (the channel count)", channels},
        };
        for (const auto &p : probes) {
            if (p.differs && TryOpen(p.changed)) {
                FlvEncoder_Close(handle_);
                error = std::string("the ") + name + " encoder refuses " + p.option;
                return false;
            }
        }
        error = std::string("the ") + name + " encoder failed to open (" + std::to_string(setup.sampleRate) +
                " Hz, " + std::to_string(setup.channels) + " channel(s), " + Kbps(setup.bitRate) + ")";
        return false;
    }

    if (setup.codec == AudioCodec::kAac) {
        inputRate_ = kAacInputRate;
        blockFrames_ = kAacBlockFrames;
        const unsigned char *data = nullptr;
        int size = 0;
        AacConfig config;
        if (FlvEncoder_GetCodecExtraData(handle_, &data, &size) && size > 1) header_.assign(data, data + size);
        if (header_.empty() || header_[0] != flv::kPacketSequenceHeader ||
            !ParseAudioSpecificConfig(header_.data() + 1, header_.size() - 1, config)) {
            error = "the AAC encoder gave no usable sequence header";
            return false;
        }
        streamRate_ = config.sampleRate;
        frameSamples_ = config.frameLength;
        delaySamples_ = kAacDelaySamples;
    } else {
        inputRate_ = setup.sampleRate;
        // One Layer III frame: 1152 samples in MPEG-1 (44.1 kHz), 576 in the lower-rate extensions.
        blockFrames_ = setup.sampleRate == 44100 ? 1152 : 576;
        streamRate_ = setup.sampleRate;
        frameSamples_ = blockFrames_;
        delaySamples_ = kMp3DelaySamples;
    }
    return true;
}

bool AudioEncoder::Encode(const int16_t *pcm, int frames, std::vector<AudioPacket> &packets, std::string &error) {
    packets.clear();
    const unsigned char *data = nullptr;
    int size = 0;
    const int bytes = frames * setup_.channels * 2;
    errno = 0;
    if (!FlvEncoder_EncodeAudio(handle_, pcm, bytes, &data, &size, 0, 0)) {
        error = std::string("the ") + AudioCodecName(setup_.codec) + " encoder failed" +
                (MemoryShort(errno) ? ": not enough memory" : "");
        return false;
    }
    return Packets(data, size, packets, error);
}

bool AudioEncoder::Flush(std::vector<AudioPacket> &packets, std::string &error) {
    packets.clear();
    const unsigned char *data = nullptr;
    int size = 0;
    // A block of no samples ends the stream at the engine, which then hands out what it holds.
    static const int16_t kNothing = 0;
    errno = 0;
    if (!FlvEncoder_EncodeAudio(handle_, &kNothing, 0, &data, &size, 0, 0)) {
        error = std::string("the ") + AudioCodecName(setup_.codec) + " encoder failed at the end of the stream" +
                (MemoryShort(errno) ? ": not enough memory" : "");
        return false;
    }
    return Packets(data, size, packets, error);
}

bool AudioEncoder::Packets(const unsigned char *data, int size, std::vector<AudioPacket> &packets,
                           std::string &error) {
    if (size <= 0) return true;
    if (setup_.codec == AudioCodec::kAac) {
        packets.push_back({data, static_cast<size_t>(size), frameSamples_});
        return true;
    }
    if (!SplitMp3Frames(data, static_cast<size_t>(size), mp3_)) {
        error = "the MP3 encoder gave data that is not whole MP3 frames";
        return false;
    }
    for (const auto &f : mp3_) packets.push_back({data + f.offset, f.size, f.samples});
    return true;
}

}  // namespace nflv
