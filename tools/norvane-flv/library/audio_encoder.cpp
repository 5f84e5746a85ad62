// SPDX-License-Identifier: LGPL-2.1-or-later
#include "library/audio_encoder.h"

#include <cerrno>
#include <cstdint>
#include <iterator>

#include "common/memory.h"
#include "flv/format.h"
#include "library/codec_table.h"
#include "library/rates.h"

namespace nflv {

namespace {

// A value that every codec of the library opens with, to tell which setting a refusal is about.
constexpr uint32_t kSafeAudioBitRate = 128000;
// What AAC's engine takes a call; its packets are the frames of the stream's config.
constexpr int kAacBlockFrames = 1024;

// Values are in the library's numbering: AAC at 22050 Hz in stereo gives codec 10, soundRate 2 and
// soundType 1. Row throws for kNone, so a real codec must be set.
FlvEncoderSettings AudioRecord(const AudioSetup &s) {
    FlvEncoderSettings r{};
    r.codec = Row(s.codec).flvId;
    r.bitRate = s.bitRate;
    r.soundRate = SoundRateCode(s.codec, s.sampleRate);
    r.soundType = s.channels == 2 ? 1 : 0;
    return r;
}

}  // namespace

// kNone is sorted out first because Row throws for it. The encoder object is made just to see
// whether the factory gives one; it is freed without being opened.
bool HasEncoder(AudioCodec codec) {
    FlvEncoderHandle h = codec == AudioCodec::kNone ? nullptr : FlvEncoder_Create(0, Row(codec).flvId);
    FlvEncoder_Free(h);
    return h != nullptr;
}

AudioEncoder::~AudioEncoder() { FlvEncoder_Free(handle_); }

// Clearing errno here lets Open tell a memory shortage in this attempt from an error left by an
// earlier call. Open calls this again with altered settings when the first attempt fails.
bool AudioEncoder::TryOpen(const AudioSetup &setup) {
    const FlvEncoderSettings record = AudioRecord(setup);
    errno = 0;
    return FlvEncoder_Open(handle_, &record) == 1;
}

bool AudioEncoder::Open(const AudioSetup &setup, std::string &error) {
    FlvEncoder_Free(handle_);
    setup_ = setup;
    header_.clear();
    const AudioRow &row = Row(setup.codec);
    const char *name = row.display;
    const auto &rates = row.sampleRates;
    const int highest = HighestSampleRate(setup.codec);
    // A code of 0 means the codec's row lacks the rate. Past this check AudioRecord gets a code
    // from 1 to 3.
    if (SoundRateCode(setup.codec, setup.sampleRate) == 0) {
        error = std::string(name) + " offers no sample rate of " + std::to_string(setup.sampleRate) + " Hz (-ar): use ";
        // Puts commas between the rates and "or" before the last; for MP3 this reads "11025, 22050
        // or 44100".
        for (size_t i = 0; i < std::size(rates); ++i)
            error += (i ? i + 1 == std::size(rates) ? " or " : ", " : "") + std::to_string(rates[i]);
        return false;
    }
    if (setup.channels != 1 && setup.channels != 2) {
        error = std::string(name) + " takes 1 or 2 channels (-ac), not " + std::to_string(setup.channels);
        return false;
    }
    // A stale errno would make MemoryShort blame memory where the library simply has no such
    // encoder.
    errno = 0;
    handle_ = FlvEncoder_Create(0, row.flvId);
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
        // Each copy swaps one setting for a value expected to work and keeps the other two as
        // asked. If the encoder then opens, the swapped setting was the one refused.
        AudioSetup bitRate = setup, rate = setup, channels = setup;
        bitRate.bitRate = kSafeAudioBitRate;
        rate.sampleRate = highest;
        channels.channels = 2;
        const struct {
            bool differs;
            std::string option;
            const AudioSetup &changed;
        } probes[] = {
            {setup.bitRate != kSafeAudioBitRate, "-b:a " + std::to_string(setup.bitRate) + " (the audio bit rate)",
             bitRate},
            {setup.sampleRate != highest, "-ar " + std::to_string(setup.sampleRate) + " (the sample rate)", rate},
            {setup.channels != 2, "-ac " + std::to_string(setup.channels) + " (the channel count)", channels},
        };
        // A setting that already has the fallback value is skipped, since probing it would repeat
        // the attempt that just failed. The bit rate is tried first, so it gets the blame when
        // more than one swap would help.
        for (const auto &p : probes) {
            if (p.differs && TryOpen(p.changed)) {
                // The probe opened the encoder with settings nobody asked for, so it is closed
                // again; Open still reports failure.
                FlvEncoder_Close(handle_);
                error = std::string("the ") + name + " encoder refuses " + p.option;
                return false;
            }
        }
        // No single swap helped, for instance because two settings are refused together, so the
        // message lists all three.
        error = std::string("the ") + name + " encoder failed to open (" + std::to_string(setup.sampleRate) +
                " Hz, " + std::to_string(setup.channels) + " channel(s), " + Kbps(setup.bitRate) + ")";
        return false;
    }

    // For AAC this is 44100 whatever the stream's rate; for MP3 it is the stream's own rate.
    inputRate_ = PcmRate(setup.codec, setup.sampleRate);
    delaySamples_ = row.delaySamples;
    if (setup.codec == AudioCodec::kAac) {
        blockFrames_ = kAacBlockFrames;
        const unsigned char *data = nullptr;
        int size = 0;
        AacConfig config;
        // One byte for the packet type comes before the AudioSpecificConfig, so a size of 1 would
        // hold no config. The bytes are copied into header_, which SequenceHeader hands out later.
        if (FlvEncoder_GetCodecExtraData(handle_, &data, &size) && size > 1) header_.assign(data, data + size);
        if (header_.empty() || header_[0] != flv::kPacketSequenceHeader ||
            !ParseAudioSpecificConfig(header_.data() + 1, header_.size() - 1, config)) {
            error = "the AAC encoder gave no usable sequence header";
            return false;
        }
        // Rate and frame length come from the config the encoder wrote, not from the setup. Blocks
        // count input frames at 44100 Hz, packets count samples at the stream's rate: at 22050 Hz
        // a block of 1024 makes 512 stream samples, so a 1024-sample packet takes about two Encode
        // calls.
        streamRate_ = config.sampleRate;
        frameSamples_ = config.frameLength;
    } else {
        // One Layer III frame: 1152 samples in MPEG-1 (44.1 kHz), 576 in the lower-rate extensions.
        blockFrames_ = setup.sampleRate == 44100 ? 1152 : 576;
        streamRate_ = setup.sampleRate;
        frameSamples_ = blockFrames_;
    }
    return true;
}

// Needs a successful Open. The byte count is frames times channels times 2 bytes a sample: 1152
// stereo frames are 4608 bytes. A call may succeed with no packets while the engine is still
// gathering input.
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

// Call it again until it succeeds with an empty list; stopping sooner would lose the end of the
// audio.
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

// The packets point into `data` and copy nothing, which is why they last only until the next call.
bool AudioEncoder::Packets(const unsigned char *data, int size, std::vector<AudioPacket> &packets,
                           std::string &error) {
    // No output is a success with an empty list, which Flush's callers read as the end.
    if (size <= 0) return true;
    if (setup_.codec == AudioCodec::kAac) {
        // AAC output is taken whole as one packet, its length known from the config Open parsed.
        packets.push_back({data, static_cast<size_t>(size), frameSamples_});
        return true;
    }
    // One call may give several MP3 frames, and each needs its own FLV tag. Splitting comes before
    // the first push, so a refusal leaves the list empty.
    if (!SplitMp3Frames(data, static_cast<size_t>(size), mp3_)) {
        error = "the MP3 encoder gave data that is not whole MP3 frames";
        return false;
    }
    for (const auto &f : mp3_) packets.push_back({data + f.offset, f.size, f.samples});
    return true;
}

}  // namespace nflv
