/*
 * Builds an FLV file in two stages, because the metadata at its front holds sizes, rates and
 * key-frame positions known only at the end. Open creates a scratch file, and the header, video
 * and audio calls append finished tags to it through WriteTag, which also tracks the body's size
 * and the latest timestamp. Close then computes the metadata, writes header, metadata and scratch
 * contents to a second temporary file, and renames that to the target path. A failure inside these
 * steps goes through Fail, which drops the scratch file, so later writes report that the writer is
 * not open until Open is called again.
 */
#include "flv_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "amf0.h"
#include "flv_format.h"

namespace flv {

namespace {

// Big-endian, as FLV stores its integers: 0x012345 becomes 01 23 45. Bits above the low 24 are
// dropped without notice, so callers must mask or check the range first.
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
    // The top byte follows the low 24 bits instead of leading them: 0x01020304 ms is stored as 02
    // 03 04 01.
    out.push_back(static_cast<uint8_t>(timestampMs >> 24));
    PutU24(out, 0);
}

// Rounds down to a rate the tag byte can express: 48000 gives kRate44k, 16000 gives kRate11k, and
// anything below 11025 gives kRate5k.
uint8_t SoundRateCode(int hz) {
    if (hz >= 44100) return kRate44k;
    if (hz >= 22050) return kRate22k;
    if (hz >= 11025) return kRate11k;
    return kRate5k;
}

// Callers build this text as an argument of Fail, so it is taken before Abort's fclose can change
// errno.
std::string Errno() { return std::strerror(errno); }

// Creates a file in the target's folder with a name of its own; mkstemp's 0600 is
// widened to what a plain create would give, since this file becomes the output.
std::FILE *CreateBeside(const std::string &path, const char *suffix, std::string &name) {
    std::vector<char> tmpl(path.begin(), path.end());
    for (const char *s = suffix; *s; ++s) tmpl.push_back(*s);
    // mkstemp overwrites the X's in place, so it needs a writable, terminated buffer; the real
    // name is read back from it afterwards.
    tmpl.push_back('\0');
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) return nullptr;
    // The mask can only be read by setting it, so it is set to 0 and put back at once. A mask of
    // 022 yields mode 0644.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    name = tmpl.data();
    std::FILE *f = fdopen(fd, "w+b");
    // When fdopen fails it has not taken over the descriptor, so both it and the named file must
    // be removed here.
    if (!f) {
        close(fd);
        unlink(name.c_str());
    }
    return f;
}

}  // namespace

Writer::~Writer() { Abort(); }

bool Writer::Fail(std::string &error, const std::string &what) {
    error = what;
    Abort();
    return false;
}

// Safe to repeat, since body_ is null after the first call. Closing the already unlinked scratch
// file frees its space; the target path is not touched.
void Writer::Abort() {
    if (body_) std::fclose(body_);
    body_ = nullptr;
}

uint8_t Writer::AudioTagByte() const {
    if (info_.audioCodec == kAudioAac) {
        // AAC tags always claim 44 kHz stereo; players take the real values from the AudioSpecificConfig.
        return flv::AudioTagByte(kAudioAac, kRate44k, kSoundSize16, kSoundStereo);
    }
    return flv::AudioTagByte(info_.audioCodec, SoundRateCode(info_.sampleRate), kSoundSize16,
                             info_.stereo ? kSoundStereo : kSoundMono);
}

// Resets all per-file state, so one Writer can produce several files in turn. A file still in
// progress is discarded, not finished.
bool Writer::Open(const std::string &path, const StreamInfo &info, std::string &error) {
    Abort();
    path_ = path;
    info_ = info;
    bodySize_ = 0;
    lastTimestamp_ = 0;
    framesWritten_ = false;
    videoBytes_ = audioBytes_ = 0;
    keyframes_.clear();
    // The scratch file is unlinked at once: nothing of it outlives the process.
    std::string name;
    body_ = CreateBeside(path, ".part-XXXXXX", name);
    if (!body_) return Fail(error, "cannot write beside '" + path + "': " + Errno());
    unlink(name.c_str());
    return true;
}

// Size excludes firstByte, while DataSize includes it. A 100-byte payload gives DataSize 101, and
// the tag adds 11 + 101 + 4 = 116 bytes to the body, the last four being the trailing tag size.
bool Writer::WriteTag(uint8_t type, uint32_t timestampMs, uint8_t firstByte, const uint8_t *payload, size_t size,
                      std::string &error) {
    if (!body_) {
        error = "the FLV writer is not open";
        return false;
    }
    if (size + 1 > kMaxTagDataSize) return Fail(error, "a frame of " + std::to_string(size) + " bytes exceeds FLV's tag size");
    // Audio and video share this one clock, so the caller must interleave them by time; equal
    // timestamps pass.
    if (timestampMs < lastTimestamp_) return Fail(error, "tags out of timestamp order");
    lastTimestamp_ = timestampMs;
    const auto dataSize = static_cast<uint32_t>(size + 1);
    tag_.clear();
    PutTagHeader(tag_, type, dataSize, timestampMs);
    tag_.push_back(firstByte);
    if (size) tag_.insert(tag_.end(), payload, payload + size);
    PutU32(tag_, static_cast<uint32_t>(kTagHeaderSize + dataSize));
    if (std::fwrite(tag_.data(), 1, tag_.size(), body_) != tag_.size())
        return Fail(error, "cannot write '" + path_ + "': " + Errno());
    bodySize_ += tag_.size();
    return true;
}

// An empty vector means that stream has no sequence header. The tags carry timestamp 0, which
// WriteTag would refuse after a later frame, and they are not counted in the data rates.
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
    // Taken before WriteTag advances bodySize_, so it points at the tag's header. It counts from
    // the start of the scratch file; Metadata adds bodyStart to get the file position.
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

// Close calls this twice and relies on equal sizes, so the arguments may change only the values of
// numbers, never which entries are present.
std::vector<uint8_t> Writer::Metadata(double duration, uint64_t bodyStart, uint64_t fileSize) const {
    using amf0::Value;
    // Turns a byte total into kilobits per second: 1,250,000 bytes over 10 s gives 1000. An
    // unknown duration gives rates of 0 instead of a division by zero.
    const double kbits = duration > 0 ? 8.0 / 1000.0 / duration : 0.0;
    Value meta = Value::EcmaArray();
    meta.Add("duration", Value::Number(duration));
    meta.Add("filesize", Value::Number(static_cast<double>(fileSize)));
    meta.Add("hasVideo", Value::Boolean(info_.hasVideo));
    meta.Add("hasAudio", Value::Boolean(info_.hasAudio));
    if (info_.hasVideo) {
        meta.Add("width", Value::Number(info_.width));
        meta.Add("height", Value::Number(info_.height));
        meta.Add("framerate", Value::Number(info_.frameRate));
        meta.Add("videocodecid", Value::Number(info_.videoCodec));
        meta.Add("videodatarate", Value::Number(static_cast<double>(videoBytes_) * kbits));
    }
    if (info_.hasAudio) {
        meta.Add("audiocodecid", Value::Number(info_.audioCodec));
        meta.Add("audiodatarate", Value::Number(static_cast<double>(audioBytes_) * kbits));
        meta.Add("audiosamplerate", Value::Number(info_.sampleRate));
        meta.Add("audiosamplesize", Value::Number(16));
        meta.Add("stereo", Value::Boolean(info_.stereo));
    }
    if (!info_.encoder.empty()) meta.Add("encoder", Value::String(info_.encoder));
    // Readers take an index for seeking only from two entries on (FFmpeg calls a shorter one
    // invalid); one key frame gives nothing to seek to but the start anyway.
    const bool indexed = info_.hasVideo && keyframes_.size() >= 2;
    if (info_.hasVideo) meta.Add("hasKeyframes", Value::Boolean(indexed));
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

bool Writer::Close(double duration, std::string &error) {
    if (!body_) {
        error = "the FLV writer is not open";
        return false;
    }
    // Brings out errors of buffered writes, such as a full disk, which the rewind below would not
    // report.
    if (std::fflush(body_) != 0) return Fail(error, "cannot write '" + path_ + "': " + Errno());

    // Numbers have a fixed size in AMF0, so a first pass gives the tag's final size.
    const uint64_t metaSize = Metadata(duration, 0, 0).size();
    // Where the first scratch byte lands in the final file: with 500 bytes of metadata, 9 + 4 + 11
    // + 500 + 4 = 528. It must match the length of head built below, or every indexed position is
    // off.
    const uint64_t bodyStart = kHeaderSize + kPreviousTagSizeBytes + kTagHeaderSize + metaSize + kPreviousTagSizeBytes;
    const std::vector<uint8_t> meta = Metadata(duration, bodyStart, bodyStart + bodySize_);
    if (meta.size() > kMaxTagDataSize) return Fail(error, "the key-frame index is too large for one FLV tag");

    std::vector<uint8_t> head = {kSignature[0], kSignature[1], kSignature[2], kVersion,
                                 static_cast<uint8_t>((info_.hasAudio ? kHeaderFlagAudio : 0) |
                                                      (info_.hasVideo ? kHeaderFlagVideo : 0))};
    PutU32(head, kHeaderSize);
    PutU32(head, 0);
    PutTagHeader(head, kTagScript, static_cast<uint32_t>(meta.size()), 0);
    head.insert(head.end(), meta.begin(), meta.end());
    PutU32(head, static_cast<uint32_t>(kTagHeaderSize + meta.size()));

    std::string aside;
    std::FILE *out = CreateBeside(path_, ".tmp-XXXXXX", aside);
    if (!out) return Fail(error, "cannot write beside '" + path_ + "': " + Errno());
    std::string why;
    if (std::fwrite(head.data(), 1, head.size(), out) != head.size()) why = Errno();
    // A switch from writing to reading needs a reposition. This also clears the stream's error
    // flag, so ferror below reflects the reads alone.
    std::rewind(body_);
    std::vector<char> chunk(1 << 16);
    while (why.empty()) {
        const size_t n = std::fread(chunk.data(), 1, chunk.size(), body_);
        if (n == 0) {
            if (std::ferror(body_)) why = Errno();
            break;
        }
        if (std::fwrite(chunk.data(), 1, n, out) != n) why = Errno();
    }
    // Closed even after an error, and checked because it flushes the last bytes; the first error's
    // text is kept.
    if (std::fclose(out) != 0 && why.empty()) why = Errno();
    // Both names are in the same folder, so the rename replaces an existing target in one step,
    // and only once the copy is complete.
    if (why.empty() && std::rename(aside.c_str(), path_.c_str()) != 0) why = Errno();
    if (!why.empty()) {
        unlink(aside.c_str());
        return Fail(error, "cannot write '" + path_ + "': " + why);
    }
    Abort();
    return true;
}

}  // namespace flv
