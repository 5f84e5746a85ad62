// SPDX-License-Identifier: LGPL-2.1-or-later
#include "decode/decode.h"

extern "C" {
#include <libavutil/rational.h>
}

#include <algorithm>
#include <cerrno>
#include <new>

#include "common/memory.h"
#include "common/messages.h"
#include "common/progress.h"
#include "decode/picture_out.h"
#include "decode/vp6_stream.h"
#include "decode/vp6_tag.h"
#include "flv/amf0.h"
#include "flv/format.h"
#include "flv/reader.h"
#include "output/output.h"

namespace nflv {

namespace {

// What the file cost: damage stepped over, frames that did not decode.
struct Tally {
    long long good = 0;      // decoded
    long long replaced = 0;  // the last good picture again
    long long failed = 0;    // frames the decoder gave up on
    long long skipped = 0;   // with nothing to show yet
    long long damaged = 0;   // parts of the file that were no whole tag
    uint64_t lostBytes = 0;
    std::string firstDamage;
    uint64_t cutAt = 0;      // the tag the end of the file cuts
};

// What damage cost, shown even with --quiet: the run still succeeds.
void SayRecovered(const Tally &t, const std::string &input, long long written) {
    if (t.damaged) {
        Warn("skipped " + std::to_string(t.damaged) + " damaged part" + (t.damaged == 1 ? "" : "s") +
             " of the file, " + std::to_string(t.lostBytes) + " bytes; the first: " + t.firstDamage);
    }
    if (t.cutAt) {
        Warn("'" + input + "' ends inside the tag at byte " + std::to_string(t.cutAt) +
             ": its frame is decoded from what there is of it");
    }
    if (t.replaced) {
        Warn(std::to_string(t.replaced) + " of " + std::to_string(written) +
             " frames could not be decoded and repeat the last good picture until a key frame");
    }
}

// The VP6 video of one FLV file through the library's decoder to a PictureOut.
class DecodeRun {
public:
    DecodeRun(const DecodeOptions &o, const volatile std::sig_atomic_t &stop) : o_(o), stop_(stop), out_(o, stop) {}

    bool Run(std::string &error) {
        if (!out_.Check(error) || !reader_.Open(o_.input, error)) return false;
        if (out_.Y4m() && !CheckOutput(o_.output, o_.input, o_.overwrite, error)) return false;
        Progress progress(o_.quiet, 0);
        flv::Tag tag;
        // The first signal ends the input here and what is decoded is kept, as when
        // encoding; a second one gives the output up.
        bool last = false;
        while (!stop_ && !last && Next(tag, last)) {
            if (tag.type == flv::kTagScript) Metadata(tag);
            if (tag.type != flv::kTagVideo || tag.data.empty()) continue;
            if (!Video(tag, error)) return false;
            progress.Update(out_.Written(), 0);
        }
        if (stop_) {
            out_.Interrupted(error);
            return false;
        }
        progress.Finish();
        if (tally_.good == 0) {
            error = "'" + o_.input + "' has no VP6 video" + (tally_.skipped ? " that starts with a key frame" : "") +
                    (tally_.damaged || tally_.failed ? " that decodes" : "");
            if (tally_.damaged || tally_.cutAt) error += " (" + tally_.firstDamage + ")";
            return false;
        }
        SayRecovered(tally_, o_.input, out_.Written());
        return out_.Close(error);
    }

private:
    // The next tag. Damage is stepped over, as ffmpeg does: decoding goes on at the
    // next whole tag; of a file cut short, what there is of its last frame (`last`).
    bool Next(flv::Tag &tag, bool &last) {
        std::string damage;
        while (!reader_.Next(tag, damage)) {
            if (damage.empty() || stop_) return false;
            flv::Tag cut;
            const bool partial = reader_.Partial(cut);
            uint64_t skipped = 0;
            const bool more = reader_.Resync(skipped);
            if (tally_.damaged++ == 0) tally_.firstDamage = damage;
            tally_.lostBytes += skipped;
            if (more) {
                if (stop_) return false;
                continue;
            }
            if (!partial || cut.type != flv::kTagVideo || cut.data.empty()) return false;
            --tally_.damaged;
            tally_.lostBytes -= std::min<uint64_t>(tally_.lostBytes, skipped);
            tally_.cutAt = cut.offset;
            tag = std::move(cut);
            last = true;
            return true;
        }
        return true;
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
        const Vp6Tag vp6 = ReadVp6Tag(tag.data.data(), tag.data.size());
        switch (vp6.kind) {
        case Vp6Tag::kInfo: return true;
        case Vp6Tag::kDamaged: return Replace(error);
        case Vp6Tag::kOther:
            // Once VP6 came, another codec is a damaged byte.
            if (stream_.IsOpen()) return Replace(error);
            error = "decode takes VP6 video (FLV codec " + DecodedCodecIds() + "); '" + o_.input + "' has codec " +
                    std::to_string(vp6.codec);
            return false;
        case Vp6Tag::kFrame: break;
        }
        if (vp6.colourSize == 0) return true;  // a dropped frame: nothing to show
        Vp6KeyFrame key;
        const bool isKey = ParseVp6KeyFrame(vp6.colour, vp6.colourSize, key);
        if (!stream_.IsOpen()) {
            if (!isKey) {
                ++tally_.skipped;  // inter frames before the first key frame have nothing to refer to
                return true;
            }
            const bool alpha = vp6.row->codec == VideoCodec::kVp6Alpha && !out_.Y4m();
            if (!stream_.Open(key, vp6.adjust, out_.Y4m(), alpha, o_.input, error) ||
                !out_.Open(stream_.Width(), stream_.Height(), rate_, stream_.Alpha(), error))
                return false;
        }
        // After a frame that failed, inter frames refer to a picture that is not there.
        if (broken_ && !isKey) return Replace(error);
        Vp6Stream::Picture p;
        if (!stream_.Decode(vp6, p)) return Failed(tag, error);
        broken_ = false;
        ++tally_.good;
        return out_.Y4m() ? out_.WriteYuy2(p.pixels, p.width * 2, p.height, error)
                          : out_.WriteRgb32(p.pixels, p.width, p.height, p.mask, p.maskWidth, error);
    }

    // A frame that would not decode: memory that ran out ends the run; anything else
    // is the frame's own damage, and the last good picture stands in for it.
    bool Failed(const flv::Tag &tag, std::string &error) {
        if (MemoryShort(errno)) {
            error = "not enough memory to decode the frame at " + std::to_string(tag.timestamp) + " ms";
            return false;
        }
        ++tally_.failed;
        broken_ = true;
        return Replace(error);
    }

    // The last good picture again, in the place of a frame that has none; before the
    // first one there is nothing to show.
    bool Replace(std::string &error) {
        if (tally_.good == 0) {
            ++tally_.skipped;
            return true;
        }
        ++tally_.replaced;
        return out_.Repeat(error);
    }

    const DecodeOptions &o_;
    const volatile std::sig_atomic_t &stop_;
    flv::Reader reader_;
    Vp6Stream stream_;
    PictureOut out_;
    Rational rate_{25, 1};
    bool broken_ = false;  // since a frame failed: until the next key frame
    Tally tally_;
};

}  // namespace

bool RunDecode(const DecodeOptions &options, const volatile std::sig_atomic_t &stop, std::string &error) {
    // A run that runs out of memory is gone, with what it wrote aside, before the message.
    try {
        return DecodeRun(options, stop).Run(error);
    } catch (const std::bad_alloc &) {
        error = "not enough memory";
    }
    return false;
}

}  // namespace nflv
