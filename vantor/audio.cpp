// SPDX-License-Identifier: LGPL-2.1-or-later
#include "audio.h"

#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace vantor {

namespace {

// Turns blocks of 16-bit PCM into AAC or MP3 packets through FFmpeg. A block goes through the
// resampler into a sample fifo, whole codec frames are cut from the fifo and sent to the encoder,
// and the packets wait in a queue until the caller's buffer takes them. Encode drives all of this:
// a call with samples feeds the chain, while a call with zero bytes only takes packets out and,
// once the queue is empty, drains the encoder. A block that comes after draining starts a new
// codec context.
constexpr int kMinInputRate = 1000;
constexpr int kMaxInputRate = 384000;
constexpr int kPcmBytes = 2;  // 16-bit samples
// Encoded audio that may wait to be handed out, in seconds: blocks that would
// queue more are refused until calls without samples have taken frames out.
constexpr int kQueueSeconds = 1;

// The codec's list ends with a zero rate. A codec that publishes no list is refused.
bool RateSupported(const AVCodec *codec, int rate) {
    if (!codec->supported_samplerates) return false;
    for (const int *r = codec->supported_samplerates; *r; ++r)
        if (*r == rate) return true;
    return false;
}

}  // namespace

// Clear moves the queued packets to spare_, so it has to run before the loop that frees them.
PacketQueue::~PacketQueue() {
    Clear();
    for (AVPacket *p : spare_) av_packet_free(&p);
}

// Entries before head_ are stale, as their packets already sit in spare_. The vector is emptied
// only when the last packet leaves, which saves shifting the rest on each call.
void PacketQueue::PopFront() {
    Recycle(queued_[head_]);
    if (++head_ == queued_.size()) {
        queued_.clear();
        head_ = 0;
    }
}

// The caller owns the packet until it passes it to Push or Recycle. The result is null when
// allocation fails.
AVPacket *PacketQueue::Spare() {
    if (spare_.empty()) return av_packet_alloc();
    AVPacket *p = spare_.back();
    spare_.pop_back();
    return p;
}

void PacketQueue::Push(AVPacket *packet) { queued_.push_back(packet); }

void PacketQueue::Recycle(AVPacket *packet) {
    av_packet_unref(packet);
    spare_.push_back(packet);
}

void PacketQueue::Clear() {
    while (!empty()) PopFront();
}

AudioEncoder::AudioEncoder(const AVCodec *codec, int codecId, uint32_t bitRate, int sampleRate, int channels)
    : VantorEncoder(Kind::Audio),
      codec_(codec),
      codecId_(codecId),
      bitRate_(bitRate),
      sampleRate_(sampleRate),
      channels_(channels) {}

AudioEncoder::~AudioEncoder() {
    // The planes share one allocation that starts at scratch_[0], so it goes first, then the array
    // of pointers.
    if (scratch_) av_freep(&scratch_[0]);
    av_freep(&scratch_);
    swr_free(&resampler_);
    av_audio_fifo_free(fifo_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
}

AudioEncoder *AudioEncoder::Open(int codecId, uint32_t bitRate, int sampleRate, int channels, int flag) {
    const char *name = nullptr;
    if (codecId == VANTOR_CODEC_MP3 && flag == VANTOR_AUDIO_FLAG_MP3) name = "libmp3lame";
    if (codecId == VANTOR_CODEC_AAC && flag == VANTOR_AUDIO_FLAG_AAC) name = "aac";
    if (!name || bitRate == 0 || (channels != 1 && channels != 2)) return nullptr;
    const AVCodec *codec = avcodec_find_encoder_by_name(name);
    if (!codec || !codec->sample_fmts || !RateSupported(codec, sampleRate)) return nullptr;

    auto *encoder = new (std::nothrow) AudioEncoder(codec, codecId, bitRate, sampleRate, channels);
    // OpenCodec may fail halfway; the destructor frees whatever it had made by then.
    if (encoder && !encoder->OpenCodec()) {
        delete encoder;
        encoder = nullptr;
    }
    return encoder;
}

bool AudioEncoder::OpenCodec() {
    context_ = avcodec_alloc_context3(codec_);
    if (!context_) return false;
    AVCodecContext *c = context_;
    c->log_level_offset = kQuietLogOffset;
    c->sample_fmt = codec_->sample_fmts[0];
    c->sample_rate = sampleRate_;
    av_channel_layout_default(&c->ch_layout, channels_);
    c->bit_rate = bitRate_;
    c->time_base = AVRational{1, sampleRate_};
    if (codecId_ == VANTOR_CODEC_AAC) {
        c->profile = FF_PROFILE_AAC_LOW;
        // Puts the AAC configuration into extradata instead of the stream; it is copied to
        // extraData_ below.
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    // The frame loops and the divisions by frame_size need a positive size.
    if (avcodec_open2(c, codec_, nullptr) < 0 || c->frame_size <= 0) return false;

    frame_ = av_frame_alloc();
    if (!frame_) return false;
    frame_->format = c->sample_fmt;
    frame_->sample_rate = c->sample_rate;
    frame_->nb_samples = c->frame_size;
    if (av_channel_layout_copy(&frame_->ch_layout, &c->ch_layout) < 0 || av_frame_get_buffer(frame_, 0) < 0)
        return false;
    // Restart keeps the fifo, so it is allocated only the first time. Two frames is just the
    // starting size, as writing grows it when needed.
    if (!fifo_) fifo_ = av_audio_fifo_alloc(c->sample_fmt, channels_, 2 * c->frame_size);
    if (!fifo_) return false;
    if (codecId_ == VANTOR_CODEC_AAC && c->extradata_size > 0)
        extraData_.assign(c->extradata, c->extradata + c->extradata_size);
    return true;
}

// A context that has been sent its end takes no more frames, so a new one is opened and timestamps
// begin at zero again. Packets still queued are left alone.
bool AudioEncoder::Restart() {
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
    av_audio_fifo_reset(fifo_);
    nextPts_ = 0;
    drained_ = false;
    return OpenCodec();
}

// Keeps the resampler while rate and channels stay the same, and builds a new one when either
// changes. Needs an open context_, whose sample format and layout are the target.
bool AudioEncoder::UseInput(int rate, int channels) {
    if (resampler_ && rate == inRate_ && channels == inChannels_) return true;
    if (resampler_) {
        // The samples still inside the old filter belong to the stream.
        if (!Resample(nullptr, 0)) return false;
        swr_free(&resampler_);
    }
    AVChannelLayout in;
    av_channel_layout_default(&in, channels);
    const int made = swr_alloc_set_opts2(&resampler_, &context_->ch_layout, context_->sample_fmt, sampleRate_, &in,
                                         AV_SAMPLE_FMT_S16, rate, kQuietLogOffset, nullptr);
    av_channel_layout_uninit(&in);
    if (made < 0 || swr_init(resampler_) < 0) {
        swr_free(&resampler_);
        return false;
    }
    inRate_ = rate;
    inChannels_ = channels;
    return true;
}

// A null `in` with a count of 0 flushes the samples the filter still holds.
bool AudioEncoder::Resample(const uint8_t *in, int count) {
    const int room = swr_get_out_samples(resampler_, count);
    if (room < 0) return false;
    if (room == 0) return true;
    if (room > scratchSamples_) {
        if (scratch_) av_freep(&scratch_[0]);
        av_freep(&scratch_);
        // Cleared before allocating, so a failure cannot leave a size that no buffer backs.
        scratchSamples_ = 0;
        if (av_samples_alloc_array_and_samples(&scratch_, nullptr, channels_, room, context_->sample_fmt, 0) < 0)
            return false;
        scratchSamples_ = room;
    }
    const uint8_t *planes[1] = {in};
    const int got = swr_convert(resampler_, scratch_, room, in ? planes : nullptr, count);
    if (got < 0) return false;
    return av_audio_fifo_write(fifo_, reinterpret_cast<void **>(scratch_), got) == got;
}

// With a frame size of 1024, 2500 waiting samples make two frames and leave 452 in the fifo;
// `final` sends those as a last short frame.
bool AudioEncoder::EncodeFrames(bool final) {
    const int frameSize = context_->frame_size;
    while (av_audio_fifo_size(fifo_) >= frameSize)
        if (!SendFrame(frameSize)) return false;
    const int rest = av_audio_fifo_size(fifo_);
    return !final || rest == 0 || SendFrame(rest);
}

bool AudioEncoder::SendFrame(int count) {
    const int frameSize = context_->frame_size;
    frame_->nb_samples = frameSize;
    // The encoder may still hold a reference to the previous frame's buffer; this gives the frame
    // its own before it is overwritten.
    if (av_frame_make_writable(frame_) < 0) return false;
    if (av_audio_fifo_read(fifo_, reinterpret_cast<void **>(frame_->data), count) != count) return false;
    if (count < frameSize) {
        if (codec_->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) {
            frame_->nb_samples = count;
        } else {
            // The padded frame keeps its full length, so nextPts_ moves on by frameSize.
            av_samples_set_silence(frame_->data, count, frameSize - count, channels_, context_->sample_fmt);
        }
    }
    frame_->pts = nextPts_;
    nextPts_ += frame_->nb_samples;
    if (avcodec_send_frame(context_, frame_) < 0) return false;
    return ReceivePackets();
}

// Takes packets until the encoder wants more input (EAGAIN) or has ended (EOF); both count as
// success.
bool AudioEncoder::ReceivePackets() {
    for (;;) {
        AVPacket *p = queue_.Spare();
        if (!p) return false;
        const int r = avcodec_receive_packet(context_, p);
        if (r < 0) {
            queue_.Recycle(p);
            return r == AVERROR(EAGAIN) || r == AVERROR_EOF;
        }
        queue_.Push(p);
    }
}

// The order matters: the resampler's tail, then the last partial frame, then the null frame that
// makes the encoder release what it holds back.
bool AudioEncoder::Drain() {
    if (resampler_) {
        if (!Resample(nullptr, 0)) return false;
        swr_free(&resampler_);
    }
    if (!EncodeFrames(true)) return false;
    drained_ = true;
    if (avcodec_send_frame(context_, nullptr) < 0) return false;
    return ReceivePackets();
}

// Hands out whole packets only. With three of 400 bytes and room for 1000, `several` gives 800
// bytes and leaves the third. If even the first does not fit, it fails with the queue untouched;
// an empty queue succeeds with 0 bytes.
bool AudioEncoder::HandOut(bool several, uint8_t *out, int room, int *written, int *samplesOut) {
    int total = 0;
    int64_t samples = 0;
    if (!queue_.empty() && queue_.front()->size > room) return false;
    while (!queue_.empty() && queue_.front()->size <= room - total) {
        const AVPacket *p = queue_.front();
        std::memcpy(out + total, p->data, static_cast<size_t>(p->size));
        total += p->size;
        samples += p->duration;
        queue_.PopFront();
        if (!several) break;
    }
    *written = total;
    if (samplesOut) *samplesOut = static_cast<int>(samples);
    return true;
}

// At most how many whole frames `count` samples at `rate` and `channels` make
// together with what already waits in the resampler and the fifo; the encoder
// hands out no more packets than it is given frames.
int64_t AudioEncoder::FramesFrom(int count, int rate, int channels) const {
    // After a drain the fifo counts as empty, since Restart resets it before the next block goes
    // in.
    int64_t samples = drained_ ? 0 : av_audio_fifo_size(fifo_);
    const int64_t converted = av_rescale_rnd(count, sampleRate_, rate, AV_ROUND_UP);
    if (!drained_ && resampler_) {
        // The old filter's tail goes into the fifo first when the input changes.
        const bool same = rate == inRate_ && channels == inChannels_;
        const int out = swr_get_out_samples(resampler_, same ? count : 0);
        samples += out < 0 ? converted : out;
        if (!same) samples += converted;
    } else {
        samples += converted;
    }
    return samples / context_->frame_size;
}

// A block is refused only while frames wait: one block on an empty queue is
// always taken, however long, or a host with long blocks could never go on.
bool AudioEncoder::WouldOverfill(int count, int rate, int channels) const {
    if (queue_.empty()) return false;
    // One second in frames, rounded up: 44100 samples at 1024 a frame give 44, so 40 queued
    // packets and 5 new frames are refused.
    const int64_t bound = (static_cast<int64_t>(sampleRate_) * kQueueSeconds + context_->frame_size - 1) /
                          context_->frame_size;
    return static_cast<int64_t>(queue_.size()) + FramesFrom(count, rate, channels) > bound;
}

bool AudioEncoder::Encode(const void *samples, int bytes, int rate, int channels, uint8_t *out, int room,
                          int *written, int *samplesOut) {
    if (bytes < 0 || room < 0) return false;
    if (bytes == 0) {
        // Draining waits until the queue is empty, so a host can make room with calls without
        // samples and then go on feeding the same stream. Once drained, further such calls succeed
        // with 0 bytes.
        if (queue_.empty() && !drained_ && !Drain()) return false;
        return HandOut(false, out, room, written, samplesOut);
    }
    if (!samples || (channels != 1 && channels != 2) || rate < kMinInputRate || rate > kMaxInputRate ||
        bytes % (kPcmBytes * channels) != 0)
        return false;
    // Comes before anything changes state, so a refused block can be offered again as it was.
    if (WouldOverfill(bytes / (kPcmBytes * channels), rate, channels)) return false;
    // Has to precede UseInput, which reads the sample format and layout from context_.
    if (drained_ && !Restart()) return false;
    if (!UseInput(rate, channels)) return false;
    if (!Resample(static_cast<const uint8_t *>(samples), bytes / (kPcmBytes * channels))) return false;
    if (!EncodeFrames(false)) return false;
    // MP3 frames carry their own headers, so several can share a buffer; the raw AAC packets have
    // no such marks and go out one per call.
    return HandOut(codecId_ == VANTOR_CODEC_MP3, out, room, written, samplesOut);
}

}  // namespace vantor
