// SPDX-License-Identifier: LGPL-2.1-or-later
#include "flv/writer.h"

#include <algorithm>

#include "flv/amf0.h"
#include "flv/format.h"
#include "norvane.h"

namespace flv {

namespace {

// Key frames beyond those expected that the head keeps room for.
constexpr size_t kSpareKeyframes = 16;
// Room left over in the head that pads it; past this much the tags move up instead.
constexpr uint64_t kMostPadding = 64 << 10;

void PutU24(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void PutU32(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    PutU24(out, v & 0xFFFFFF);
}

// A tag header: type, DataSize, Timestamp (low 24 bits, then the extension byte), StreamID 0.
void PutTagHeader(std::vector<uint8_t> &out, uint8_t type, uint32_t dataSize, uint32_t timestampMs) {
    out.push_back(type);
    PutU24(out, dataSize);
    PutU24(out, timestampMs & 0xFFFFFF);
    out.push_back(static_cast<uint8_t>(timestampMs >> 24));
    PutU24(out, 0);
}

uint8_t SoundRateCode(int hz) {
    if (hz >= 44100) return kRate44k;
    if (hz >= 22050) return kRate22k;
    if (hz >= 11025) return kRate11k;
    return kRate5k;
}

}  // namespace

Writer::~Writer() { Abort(); }

bool Writer::Fail(std::string &error, const std::string &what) {
    error = what;
    Abort();
    return false;
}

void Writer::Abort() { sink_.reset(); }

uint8_t Writer::AudioTagByte() const {
    if (info_.audioCodec == NORVANE_AUDIO_AAC) {
        // AAC tags always claim 44 kHz stereo; players take the real values from the AudioSpecificConfig.
        return flv::AudioTagByte(NORVANE_AUDIO_AAC, kRate44k, kSoundSize16, kSoundStereo);
    }
    return flv::AudioTagByte(info_.audioCodec, SoundRateCode(info_.sampleRate), kSoundSize16,
                             info_.stereo ? kSoundStereo : kSoundMono);
}

bool Writer::Open(const std::string &path, const StreamInfo &info, std::string &error) {
    std::unique_ptr<nflv::Sink> sink = nflv::OpenOutput(path, error);
    return sink && Open(std::move(sink), info, error);
}

bool Writer::Open(std::unique_ptr<nflv::Sink> sink, const StreamInfo &info, std::string &error) {
    sink_ = std::move(sink);
    info_ = info;
    bodySize_ = 0;
    lastTimestamp_ = 0;
    framesWritten_ = false;
    videoBytes_ = audioBytes_ = 0;
    keyframes_.clear();
    room_ = 0;
    if (!sink_) return Fail(error, "the FLV writer has no output");
    if (sink_->Seekable()) {
        room_ = HeadRoom();
        sink_->Reserve(room_);
        return true;
    }
    const std::vector<uint8_t> head = Head(Metadata(true, 0, 0, 0));
    if (sink_->Write(head.data(), head.size(), error)) return true;
    Abort();
    return false;
}

bool Writer::WriteTag(uint8_t type, uint32_t timestampMs, uint8_t firstByte, const uint8_t *payload, size_t size,
                      std::string &error) {
    if (!sink_) {
        error = "the FLV writer is not open";
        return false;
    }
    if (size + 1 > kMaxTagDataSize) return Fail(error, "a frame of " + std::to_string(size) + " bytes exceeds FLV's tag size");
    if (timestampMs < lastTimestamp_) return Fail(error, "tags out of timestamp order");
    lastTimestamp_ = timestampMs;
    const auto dataSize = static_cast<uint32_t>(size + 1);
    tag_.clear();
    PutTagHeader(tag_, type, dataSize, timestampMs);
    tag_.push_back(firstByte);
    if (size) tag_.insert(tag_.end(), payload, payload + size);
    PutU32(tag_, static_cast<uint32_t>(kTagHeaderSize + dataSize));
    if (!sink_->Write(tag_.data(), tag_.size(), error)) {
        Abort();
        return false;
    }
    bodySize_ += tag_.size();
    return true;
}

bool Writer::WriteHeaders(const std::vector<uint8_t> &videoHeader, const std::vector<uint8_t> &audioHeader,
                          std::string &error) {
    if (framesWritten_) return Fail(error, "sequence headers must come before the first frame");
    if (!videoHeader.empty() &&
        !WriteTag(kTagVideo, 0, VideoTagByte(kFrameKey, info_.videoCodec), videoHeader.data(), videoHeader.size(),
                  error))
        return false;
    if (!audioHeader.empty() &&
        !WriteTag(kTagAudio, 0, AudioTagByte(), audioHeader.data(), audioHeader.size(), error))
        return false;
    return true;
}

bool Writer::WriteVideo(uint32_t timestampMs, bool keyFrame, const uint8_t *payload, size_t size,
                        std::string &error) {
    const uint64_t offset = bodySize_;
    if (!WriteTag(kTagVideo, timestampMs, VideoTagByte(keyFrame ? kFrameKey : kFrameInter, info_.videoCodec), payload,
                  size, error))
        return false;
    framesWritten_ = true;
    videoBytes_ += size + 1;
    if (keyFrame) keyframes_.push_back({timestampMs / 1000.0, offset});
    return true;
}

bool Writer::WriteAudio(uint32_t timestampMs, const uint8_t *payload, size_t size, std::string &error) {
    if (!WriteTag(kTagAudio, timestampMs, AudioTagByte(), payload, size, error)) return false;
    framesWritten_ = true;
    audioBytes_ += size + 1;
    return true;
}

std::vector<uint8_t> Writer::Metadata(bool streaming, double duration, uint64_t bodyStart, uint64_t fileSize) const {
    using amf0::Value;
    const double kbits = duration > 0 ? 8.0 / 1000.0 / duration : 0.0;
    Value meta = Value::EcmaArray();
    if (!streaming) {
        meta.Add("duration", Value::Number(duration));
        meta.Add("filesize", Value::Number(static_cast<double>(fileSize)));
    }
    meta.Add("hasVideo", Value::Boolean(info_.hasVideo));
    meta.Add("hasAudio", Value::Boolean(info_.hasAudio));
    if (info_.hasVideo) {
        meta.Add("width", Value::Number(info_.width));
        meta.Add("height", Value::Number(info_.height));
        meta.Add("framerate", Value::Number(info_.frameRate));
        meta.Add("videocodecid", Value::Number(info_.videoCodec));
        if (!streaming) meta.Add("videodatarate", Value::Number(static_cast<double>(videoBytes_) * kbits));
    }
    if (info_.hasAudio) {
        meta.Add("audiocodecid", Value::Number(info_.audioCodec));
        if (!streaming) meta.Add("audiodatarate", Value::Number(static_cast<double>(audioBytes_) * kbits));
        meta.Add("audiosamplerate", Value::Number(info_.sampleRate));
        meta.Add("audiosamplesize", Value::Number(16));
        meta.Add("stereo", Value::Boolean(info_.stereo));
    }
    if (!info_.encoder.empty()) meta.Add("encoder", Value::String(info_.encoder));
    for (const auto &t : info_.tags) meta.Add(t.first, Value::String(t.second));
    // Readers take an index for seeking only from two entries on (FFmpeg calls a shorter one
    // invalid); one key frame gives nothing to seek to but the start anyway.
    const bool indexed = info_.hasVideo && !streaming && keyframes_.size() >= 2;
    if (info_.hasVideo && !streaming) meta.Add("hasKeyframes", Value::Boolean(indexed));
    if (indexed) {
        std::vector<Value> times, positions;
        times.reserve(keyframes_.size());
        positions.reserve(keyframes_.size());
        for (const auto &k : keyframes_) {
            times.push_back(Value::Number(k.time));
            positions.push_back(Value::Number(static_cast<double>(bodyStart + k.offset)));
        }
        Value &index = meta.Add("keyframes", Value::Object());
        index.Add("times", Value::StrictArray(std::move(times)));
        index.Add("filepositions", Value::StrictArray(std::move(positions)));
    }
    std::vector<uint8_t> out;
    amf0::Write(Value::String("onMetaData"), out);
    amf0::Write(meta, out);
    return out;
}

std::vector<uint8_t> Writer::Head(const std::vector<uint8_t> &meta) const {
    std::vector<uint8_t> head = {kSignature[0], kSignature[1], kSignature[2], kVersion,
                                 static_cast<uint8_t>((info_.hasAudio ? kHeaderFlagAudio : 0) |
                                                      (info_.hasVideo ? kHeaderFlagVideo : 0))};
    PutU32(head, kHeaderSize);
    PutU32(head, 0);
    PutTagHeader(head, kTagScript, static_cast<uint32_t>(meta.size()), 0);
    head.insert(head.end(), meta.begin(), meta.end());
    PutU32(head, static_cast<uint32_t>(kTagHeaderSize + meta.size()));
    return head;
}

// The head for the key frames expected and a few more (a source's length is not
// always its last frame's); only the index's size depends on what is written.
size_t Writer::HeadRoom() const {
    const size_t keys = static_cast<size_t>(std::max(info_.expectedKeyframes, 0));
    Writer sized;
    sized.info_ = info_;
    sized.keyframes_.assign(keys + keys / 8 + kSpareKeyframes, Keyframe{0, 0});
    return sized.Head(sized.Metadata(false, 0, 0, 0)).size();
}

bool Writer::Close(double duration, std::string &error) {
    if (!sink_) {
        error = "the FLV writer is not open";
        return false;
    }
    std::vector<uint8_t> head;
    if (sink_->Seekable()) {
        // Numbers have a fixed size in AMF0, so a first pass gives the tag's final size.
        const uint64_t metaSize = Metadata(false, duration, 0, 0).size();
        const uint64_t needed =
            kHeaderSize + kPreviousTagSizeBytes + kTagHeaderSize + metaSize + kPreviousTagSizeBytes;
        // A room far too large (a length the input claimed and did not have) is given back.
        const uint64_t bodyStart = room_ >= needed && room_ - needed <= kMostPadding ? room_ : needed;
        std::vector<uint8_t> meta = Metadata(false, duration, bodyStart, bodyStart + bodySize_);
        // Room left over: AMF0 nulls after the metadata, inside its tag, which readers
        // skip by the tag's size (and a reader that reads on takes as nothing).
        meta.insert(meta.end(), static_cast<size_t>(bodyStart - needed), static_cast<uint8_t>(amf0::Type::kNull));
        if (meta.size() > kMaxTagDataSize) return Fail(error, "the key-frame index is too large for one FLV tag");
        head = Head(meta);
    }
    const bool ok = sink_->Commit(head, error);
    Abort();
    return ok;
}

}  // namespace flv
