// SPDX-License-Identifier: LGPL-2.1-or-later
#include "decode/decode.h"

#include <unistd.h>

extern "C" {
#include <libavutil/rational.h>
}

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "common/address.h"
#include "flv/amf0.h"
#include "flv/format.h"
#include "flv/reader.h"
#include "common/memory.h"
#include "library/codec_table.h"
#include "library/vp6_decoder.h"
#include "output/output.h"
#include "decode/pictures.h"
#include "common/progress.h"

namespace nflv {

namespace {

constexpr uint8_t kFrameInfo = 5;  // FLV video frame type: video info or command frame

bool EndsWith(const std::string &s, const char *tail) {
    const size_t n = std::char_traits<char>::length(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

uint32_t U24(const uint8_t *p) { return static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]); }

// The row of a codec that decode reads, by its FLV number; null for any other.
const VideoRow *Decoded(int flvId) {
    for (const VideoRow &row : kVideoRows)
        if (row.decodes && row.flvId == flvId) return &row;
    return nullptr;
}

// "4 or 5"
std::string DecodedIds() {
    std::string ids;
    for (const VideoRow &row : kVideoRows) {
        if (!row.decodes) continue;
        if (!ids.empty()) ids += " or ";
        ids += std::to_string(row.flvId);
    }
    return ids;
}

class Job {
public:
    Job(const DecodeOptions &o, const volatile std::sig_atomic_t &stop) : o_(o), stop_(stop), overwrite_(o.overwrite) {}

    bool Run(std::string &error) {
        y4m_ = EndsWith(o_.output, ".y4m") || IsStandardOutput(o_.output);
        if (!y4m_ && !EndsWith(o_.output, ".png")) {
            error = "decode writes .y4m or .png, not '" + o_.output + "'";
            return false;
        }
        std::string probe;
        if (!y4m_ && !PngSequenceName(o_.output, 1, probe)) {
            error = "'" + o_.output + "': a PNG pattern takes one %d or %0Nd";
            return false;
        }
        if (!reader_.Open(o_.input, error)) return false;
        if (y4m_ && !CheckOutput(o_.output, o_.input, o_.overwrite, error)) return false;
        Progress progress(o_.quiet, 0);
        flv::Tag tag;
        std::string damage;
        // The first signal ends the input here and what is decoded is kept, as when
        // encoding; a second one gives the output up. Damage is stepped over, as
        // ffmpeg does: decoding goes on at the next whole tag.
        bool last = false;
        while (!stop_ && !last) {
            if (!reader_.Next(tag, damage)) {
                if (damage.empty() || stop_) break;
                flv::Tag cut;
                const bool partial = reader_.Partial(cut);
                uint64_t skipped = 0;
                const bool more = reader_.Resync(skipped);
                if (damaged_++ == 0) firstDamage_ = damage;
                lostBytes_ += skipped;
                if (more) continue;
                // A file cut short: what there is of its last frame, as ffmpeg shows it.
                if (!partial || cut.type != flv::kTagVideo || cut.data.empty()) break;
                --damaged_;
                lostBytes_ -= std::min<uint64_t>(lostBytes_, skipped);
                cutAt_ = cut.offset;
                tag = std::move(cut);
                last = true;
            }
            if (tag.type == flv::kTagScript) Metadata(tag);
            if (tag.type != flv::kTagVideo || tag.data.empty()) continue;
            if (!Video(tag, error)) return false;
            progress.Update(frames_, 0);
        }
        if (stop_) return Interrupted(error);
        progress.Finish();
        if (good_ == 0) {
            error = "'" + o_.input + "' has no VP6 video" +
                    (skipped_ ? " that starts with a key frame" : "") + (damaged_ || failed_ ? " that decodes" : "");
            if (damaged_ || cutAt_) error += " (" + firstDamage_ + ")";
            return false;
        }
        Recovered();
        return !y4m_ || y4mOut_.Close(error);
    }

private:
    // What damage cost, shown even with --quiet: the run still succeeds.
    void Recovered() const {
        if (damaged_) {
            Warn("skipped " + std::to_string(damaged_) + " damaged part" + (damaged_ == 1 ? "" : "s") + " of the file, " +
                 std::to_string(lostBytes_) + " bytes; the first: " + firstDamage_);
        }
        if (cutAt_) {
            Warn("'" + o_.input + "' ends inside the tag at byte " + std::to_string(cutAt_) +
                 ": its frame is decoded from what there is of it");
        }
        if (replaced_) {
            Warn(std::to_string(replaced_) + " of " + std::to_string(frames_) + " frames could not be decoded and repeat " +
                 "the last good picture until a key frame");
        }
    }

    static void Warn(const std::string &text) { std::fprintf(stderr, "norvane-flv: warning: %s\n", text.c_str()); }

    bool Interrupted(std::string &error) {
        const std::string pictures = std::to_string(frames_) + (frames_ == 1 ? " picture" : " pictures");
        if (!y4m_) {
            error = "interrupted after " + pictures;
            return false;
        }
        // A stream, or a FIFO or device, has had the pictures already; a file not yet opened is untouched.
        const bool kept = y4mOut_.IsOpen() ? y4mOut_.WritesAside() : !IsStandardOutput(o_.output);
        error = kept ? "interrupted; '" + o_.output + "' is left as it was" : "interrupted";
        if (frames_ == 0 || stop_ > 1 || !y4mOut_.Close(error)) return false;
        error = "interrupted; '" + o_.output + "' holds the first " + pictures;
        return false;
    }

    void Metadata(const flv::Tag &tag) {
        size_t pos = 0;
        amf0::Value name, meta;
        if (!amf0::Read(tag.data.data(), tag.data.size(), pos, name) || name.string != "onMetaData" ||
            !amf0::Read(tag.data.data(), tag.data.size(), pos, meta))
            return;
        const amf0::Value *fr = meta.Find("framerate");
        if (fr && fr->type == amf0::Type::kNumber && fr->number > 0 && fr->number <= 1000) {
            const AVRational q = av_d2q(fr->number, 1001000);
            rate_ = {q.num, q.den};
        }
    }

    bool Video(const flv::Tag &tag, std::string &error) {
        const uint8_t *body = tag.data.data();
        const size_t size = tag.data.size();
        const int codec = body[0] & 0x0F;
        if ((body[0] >> 4) == kFrameInfo) return true;
        const VideoRow *row = Decoded(codec);
        if (!row) {
            // Once VP6 came, another codec is a damaged byte.
            if (open_) return Replace(error);
            error = "decode takes VP6 video (FLV codec " + DecodedIds() + "); '" + o_.input + "' has codec " +
                    std::to_string(codec);
            return false;
        }
        const bool withAlpha = row->codec == VideoCodec::kVp6Alpha;
        const size_t head = 1 + static_cast<size_t>(row->payloadOverhead);
        if (size < head) return Replace(error);
        const uint8_t adjust = body[1];
        const uint8_t *colour = body + head;
        size_t colourSize = size - head;
        const uint8_t *alpha = nullptr;
        size_t alphaSize = 0;
        if (withAlpha) {
            const size_t offset = U24(body + 2);
            if (offset > colourSize) return Replace(error);
            alpha = colour + offset;
            alphaSize = colourSize - offset;
            colourSize = offset;
        }
        if (colourSize == 0) return true;  // a dropped frame: nothing to show
        Vp6KeyFrame key;
        const bool isKey = ParseVp6KeyFrame(colour, colourSize, key);
        if (!open_) {
            if (!isKey) {
                ++skipped_;  // inter frames before the first key frame have nothing to refer to
                return true;
            }
            if (!Start(key, adjust, withAlpha, error)) return false;
        }
        // After a frame that failed, inter frames refer to a picture that is not there.
        if (broken_ && !isKey) return Replace(error);
        const unsigned char *picture = nullptr;
        int w = 0, h = 0;
        errno = 0;
        if (!colour_.Decode(colour, colourSize, picture, w, h) || w < width_ || h < height_) return Failed(tag, error);
        const unsigned char *mask = nullptr;
        int aw = 0, ah = 0;
        errno = 0;
        if (alpha_.Available() && alphaSize > 0 &&
            (!alpha_.Decode(alpha, alphaSize, mask, aw, ah) || aw < width_ || ah < height_))
            return Failed(tag, error);
        broken_ = false;
        ++good_;
        ++frames_;
        if (y4m_) {
            // Every decoded row is kept: 4:2:0 chroma comes from the row below a pair.
            last_.assign(picture, picture + static_cast<size_t>(w) * 2 * h);
            lastStride_ = w * 2;
            lastRows_ = h;
            return y4mOut_.WriteYuy2(last_.data(), lastStride_, lastRows_, error);
        }
        return Png(picture, w, h, mask, aw, error);
    }

    // A frame that would not decode: memory that ran out ends the run; anything else
    // is the frame's own damage, and the last good picture stands in for it.
    bool Failed(const flv::Tag &tag, std::string &error) {
        if (MemoryShort(errno)) {
            error = "not enough memory to decode the frame at " + std::to_string(tag.timestamp) + " ms";
            return false;
        }
        ++failed_;
        broken_ = true;
        return Replace(error);
    }

    // The last good picture again, in the place of a frame that has none; before the
    // first one there is nothing to show.
    bool Replace(std::string &error) {
        if (good_ == 0) {
            ++skipped_;
            return true;
        }
        ++replaced_;
        ++frames_;
        if (y4m_) return y4mOut_.WriteYuy2(last_.data(), lastStride_, lastRows_, error);
        return WritePicture(error);
    }

    bool Start(const Vp6KeyFrame &key, uint8_t adjust, bool withAlpha, std::string &error) {
        codedWidth_ = key.mbCols * 16;
        codedHeight_ = key.mbRows * 16;
        // The size adjustment crops the coded picture on the right and at the bottom.
        width_ = codedWidth_ - (adjust >> 4);
        height_ = codedHeight_ - (adjust & 0x0F);
        if (width_ <= 0 || height_ <= 0) {
            error = "'" + o_.input + "': the first VP6 key frame has no picture size";
            return false;
        }
        const std::string size = std::to_string(codedWidth_) + "x" + std::to_string(codedHeight_) + " pictures";
        errno = 0;
        if (!colour_.Open(y4m_ ? Vp6Decoder::Pixels::kYuy2 : Vp6Decoder::Pixels::kRgb32, codedWidth_, codedHeight_)) {
            error = (MemoryShort(errno) ? "not enough memory to open the VP6 decoder for "
                                        : "the VP6 decoder failed to open for ") + size;
            return false;
        }
        // The alpha stream is a VP6 stream of its own whose luma is the alpha byte.
        if (withAlpha && !y4m_) {
            errno = 0;
            if (!alpha_.Open(Vp6Decoder::Pixels::kYuy2, codedWidth_, codedHeight_)) {
                error = (MemoryShort(errno) ? "not enough memory to open the VP6 decoder for the alpha stream of "
                                            : "the VP6 decoder failed to open for the alpha stream of ") + size;
                return false;
            }
        }
        open_ = true;
        if (y4m_)
            return y4mOut_.Open(o_.output, width_, height_, rate_, o_.yuv422 ? Y4mChroma::k422 : Y4mChroma::k420, error,
                                &stop_);
        rgba_.resize(static_cast<size_t>(width_) * height_ * 4);
        return true;
    }

    // RGB32 comes bottom row first, blue first; PNG wants RGBA top row first.
    bool Png(const unsigned char *bgr, int w, int h, const unsigned char *mask, int maskWidth, std::string &error) {
        for (int y = 0; y < height_; ++y) {
            const unsigned char *src = bgr + static_cast<size_t>(h - 1 - y) * w * 4;
            const unsigned char *a = mask ? mask + static_cast<size_t>(y) * maskWidth * 2 : nullptr;
            uint8_t *dst = rgba_.data() + static_cast<size_t>(y) * width_ * 4;
            for (int x = 0; x < width_; ++x, src += 4, dst += 4) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
                dst[3] = a ? a[2 * x] : 255;
            }
        }
        return WritePicture(error);
    }

    // The picture converted last, under the next name of the sequence.
    bool WritePicture(std::string &error) {
        std::string name;
        PngSequenceName(o_.output, frames_, name);
        const bool existed = access(name.c_str(), F_OK) == 0;
        if (!CheckOutput(name, o_.input, overwrite_, error)) return false;
        // One yes at the prompt is for the whole sequence.
        if (existed && overwrite_ == Overwrite::kAsk) overwrite_ = Overwrite::kYes;
        return WritePng(name, rgba_.data(), width_, height_, width_ * 4, alpha_.Available(), error);
    }

    const DecodeOptions &o_;
    const volatile std::sig_atomic_t &stop_;
    Overwrite overwrite_;
    flv::Reader reader_;
    Vp6Decoder colour_, alpha_;
    Y4mWriter y4mOut_;
    bool y4m_ = false;
    bool open_ = false;
    Rational rate_{25, 1};
    int codedWidth_ = 0, codedHeight_ = 0;
    int width_ = 0, height_ = 0;
    long long frames_ = 0;    // pictures written, repeated ones among them
    long long good_ = 0;      // decoded
    long long replaced_ = 0;  // the last good picture again
    long long failed_ = 0;    // frames the decoder gave up on
    long long skipped_ = 0;
    bool broken_ = false;     // since a frame failed: until the next key frame
    long long damaged_ = 0;   // parts of the file that were no whole tag
    uint64_t lostBytes_ = 0;
    std::string firstDamage_;
    uint64_t cutAt_ = 0;      // the tag the end of the file cuts
    std::vector<uint8_t> rgba_;
    std::vector<uint8_t> last_;  // the last good YUY2 picture
    int lastStride_ = 0;
    int lastRows_ = 0;
};

}  // namespace

bool ParseVp6KeyFrame(const uint8_t *f, size_t size, Vp6KeyFrame &key) {
    // VP6 frame header: bit 7 of byte 0 set marks an inter frame, bit 0 separated
    // coefficients; a key frame's byte 1 holds the sub-version and filter bits, and
    // when the coefficients are separated, or no filter header is present, two bytes
    // of partition offset come before the macroblock rows and columns.
    if (size < 2 || (f[0] & 0x80)) return false;
    const bool separated = f[0] & 1;
    const bool filterHeader = f[1] & 0x06;
    const size_t at = (separated || !filterHeader) ? 4 : 2;
    if (size < at + 2) return false;
    key.mbRows = f[at];
    key.mbCols = f[at + 1];
    return key.mbRows > 0 && key.mbCols > 0;
}

bool RunDecode(const DecodeOptions &options, const volatile std::sig_atomic_t &stop, std::string &error) {
    // A job that runs out of memory is gone, with what it wrote aside, before the message.
    try {
        return Job(options, stop).Run(error);
    } catch (const std::bad_alloc &) {
        error = "not enough memory";
    }
    return false;
}

}  // namespace nflv
