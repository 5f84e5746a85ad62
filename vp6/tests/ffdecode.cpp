// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ffdecode.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

// Wraps one libavcodec decoder with the single packet and frame it reuses: the constructor opens
// the codec, decode() sends one packet and takes one picture, and the accessors read what frame_
// last received.
FfVp6Decoder::FfVp6Decoder(bool with_alpha, uint8_t adjust) {
    const AVCodec *codec = avcodec_find_decoder(with_alpha ? AV_CODEC_ID_VP6A : AV_CODEC_ID_VP6F);
    ctx_ = avcodec_alloc_context3(codec);
    // avcodec_free_context() frees this buffer, so it must come from libavutil's allocator, with
    // zeroed padding behind the byte.
    ctx_->extradata = static_cast<uint8_t *>(av_mallocz(1 + AV_INPUT_BUFFER_PADDING_SIZE));
    ctx_->extradata[0] = adjust;
    ctx_->extradata_size = 1;
    ctx_->thread_count = 1;
    avcodec_open2(ctx_, codec, nullptr);
    frame_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
}

FfVp6Decoder::~FfVp6Decoder() {
    av_packet_free(&pkt_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
}

bool FfVp6Decoder::decode(const uint8_t *data, size_t size) {
    av_packet_unref(pkt_);
    if (av_new_packet(pkt_, static_cast<int>(size)) < 0) return false;
    std::memcpy(pkt_->data, data, size);
    if (avcodec_send_packet(ctx_, pkt_) < 0) return false;
    // Receiving drops the frame's previous contents, so pointers from plane() last only until the
    // next decode().
    return avcodec_receive_frame(ctx_, frame_) == 0;
}

int FfVp6Decoder::width() const { return frame_->width; }
int FfVp6Decoder::height() const { return frame_->height; }
bool FfVp6Decoder::key_frame() const { return frame_->key_frame != 0; }
const uint8_t *FfVp6Decoder::plane(int i) const { return frame_->data[i]; }
int FfVp6Decoder::stride(int i) const { return frame_->linesize[i]; }
