// SPDX-License-Identifier: LGPL-2.1-or-later
// The FLV output module: open, write headers, write frames, close. On a seekable
// sink the header and the finished onMetaData tag (duration, file size, key-frame
// index) go in front of the tags at Close, into room kept for them (what is left
// over pads the tag; a longer index moves the tags); on a stream they go first,
// without the fields only the end can tell, as ffmpeg's muxer writes a
// non-seekable output.
#ifndef NORVANE_FLV_FLV_WRITER_H
#define NORVANE_FLV_FLV_WRITER_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "output/output.h"

namespace flv {

struct StreamInfo {
    bool hasVideo = false;
    uint8_t videoCodec = 0;  // CodecID
    int width = 0;
    int height = 0;
    double frameRate = 0;

    bool hasAudio = false;
    uint8_t audioCodec = 0;  // SoundFormat
    int sampleRate = 0;      // Hz, as the stream plays
    bool stereo = false;

    std::string encoder;  // the metadata's "encoder" string; empty: none
    std::vector<std::pair<std::string, std::string>> tags;  // more strings: title, artist, ...

    // The key frames the head keeps room for in front of the tags; past it, Close
    // moves them.
    int expectedKeyframes = 0;
};

struct Keyframe {
    double time;      // seconds
    uint64_t offset;  // of the tag among the tags, before the head is placed
};

class Writer {
public:
    Writer() = default;
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;
    ~Writer();  // a writer that was not closed removes what it wrote

    bool Open(std::unique_ptr<nflv::Sink> sink, const StreamInfo &info, std::string &error);
    bool Open(const std::string &path, const StreamInfo &info, std::string &error);  // through nflv::OpenOutput
    // Sequence headers (AVC, AAC), as the codec hands them out: written at time 0,
    // ahead of every frame. Either may be empty.
    bool WriteHeaders(const std::vector<uint8_t> &videoHeader, const std::vector<uint8_t> &audioHeader,
                      std::string &error);
    // Payloads follow the tag's first byte, which the writer puts in front.
    // Timestamps must not decrease from one tag to the next, across both streams.
    bool WriteVideo(uint32_t timestampMs, bool keyFrame, const uint8_t *payload, size_t size, std::string &error);
    bool WriteAudio(uint32_t timestampMs, const uint8_t *payload, size_t size, std::string &error);
    // Finishes the file: `duration` in seconds is the length of the longest stream.
    bool Close(double duration, std::string &error);
    void Abort();
    // Whether the file is written aside and put in place at Close, so that giving
    // up leaves what was there; a stream's bytes are already out.
    bool WritesAside() const { return sink_ && sink_->Seekable(); }

    uint8_t AudioTagByte() const;

private:
    bool WriteTag(uint8_t type, uint32_t timestampMs, uint8_t firstByte, const uint8_t *payload, size_t size,
                  std::string &error);
    // `streaming`: without what only the end of the stream can tell.
    std::vector<uint8_t> Metadata(bool streaming, double duration, uint64_t bodyStart, uint64_t fileSize) const;
    std::vector<uint8_t> Head(const std::vector<uint8_t> &meta) const;
    size_t HeadRoom() const;
    bool Fail(std::string &error, const std::string &what);

    StreamInfo info_;
    std::unique_ptr<nflv::Sink> sink_;
    uint64_t bodySize_ = 0;
    uint64_t room_ = 0;  // kept in front of the tags for the head
    uint32_t lastTimestamp_ = 0;
    bool framesWritten_ = false;
    uint64_t videoBytes_ = 0;
    uint64_t audioBytes_ = 0;
    std::vector<Keyframe> keyframes_;
    std::vector<uint8_t> tag_;
};

}  // namespace flv

#endif
