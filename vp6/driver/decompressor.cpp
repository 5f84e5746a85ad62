// SPDX-License-Identifier: LGPL-2.1-or-later
// The decompressor driver function: 'VP62' frames (FLV's VP6 payload without
// its size-adjustment byte) decoded by libavcodec's FLV flavour of VP6 and
// converted by libswscale.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include "include/norvane_vp6.h"
#include "answer.h"
#include "common/tables.h"
#include "lifecycle.h"
#include "vp6_codec.h"

namespace vp6 {
namespace {

using vp6codec::kFccVp62;
using vp6codec::kFccYuy2;

struct Decompressor {
    AVCodecContext *ctx = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *pkt = nullptr;
    SwsContext *sws = nullptr;
    // libswscale's fast converters write whole groups of pixels past the end of a
    // row, so they convert into rows of our own and only the picture is copied out.
    std::vector<uint8_t> rows;
    int row_stride = 0;
    int width = 0, height = 0;      // the opened size: the picture the caller sees
    bool yuy2 = false, top_down = false;
    bool damaged = false;  // a frame failed since the last fresh start

    void stop() {
        rows.clear();
        rows.shrink_to_fit();
        sws_freeContext(sws);
        sws = nullptr;
        av_packet_free(&pkt);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
    }
    ~Decompressor() { stop(); }
};

// In 64 bits, so that the most negative height has one.
int64_t abs_height(const BITMAPINFOHEADER *bi) {
    return bi->biHeight < 0 ? -static_cast<int64_t>(bi->biHeight) : bi->biHeight;
}

bool input_ok(const BITMAPINFOHEADER *in) {
    return in && in->biCompression == kFccVp62 && in->biWidth >= 1 && in->biWidth <= kMaxSide &&
           abs_height(in) >= 1 && abs_height(in) <= kMaxSide;
}

bool output_ok(const BITMAPINFOHEADER *in, const BITMAPINFOHEADER *out) {
    if (out->biWidth != in->biWidth || abs_height(out) != abs_height(in)) return false;
    if (out->biCompression == BI_RGB && out->biBitCount == 32) return true;
    // YUY2 rows run top to bottom whatever the sign; pixels come in pairs, so an odd width would
    // have the converter write past the end of each row.
    return out->biCompression == kFccYuy2 && out->biBitCount == 16 && (out->biWidth & 1) == 0;
}

LRESULT query(const BITMAPINFOHEADER *in, const BITMAPINFOHEADER *out) {
    if (!input_ok(in)) return ICERR_BADFORMAT;
    if (out && !output_ok(in, out)) return ICERR_BADFORMAT;
    return ICERR_OK;
}

DWORD image_size(const BITMAPINFOHEADER *out) {
    return static_cast<DWORD>(out->biWidth) * static_cast<DWORD>(abs_height(out)) * out->biBitCount / 8;
}

LRESULT get_format(const BITMAPINFOHEADER *in, BITMAPINFOHEADER *out) {
    if (!out) return sizeof(BITMAPINFOHEADER);
    if (!input_ok(in)) return ICERR_BADFORMAT;
    *out = *in;
    out->biHeight = static_cast<LONG>(abs_height(in));
    out->biBitCount = 32;
    out->biCompression = BI_RGB;
    out->biSizeImage = image_size(out);
    return ICERR_OK;
}

LRESULT open_codec(Decompressor &d) {
    avcodec_free_context(&d.ctx);
    d.damaged = false;
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_VP6F);
    if (!codec) return ICERR_INTERNAL;
    d.ctx = avcodec_alloc_context3(codec);
    if (!d.ctx) return ICERR_MEMORY;
    // The frames come without the FLV size adjustment; the coded size is the
    // opened size rounded up to 16, so the adjustment follows from it.
    d.ctx->extradata = static_cast<uint8_t *>(av_mallocz(1 + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!d.ctx->extradata) return avcodec_free_context(&d.ctx), ICERR_MEMORY;
    d.ctx->extradata[0] = vp6codec::SizeAdjustment(d.width, d.height);
    d.ctx->extradata_size = 1;
    d.ctx->thread_count = 1;
    if (avcodec_open2(d.ctx, codec, nullptr) < 0) return avcodec_free_context(&d.ctx), ICERR_INTERNAL;
    return ICERR_OK;
}

LRESULT begin(Decompressor &d, const BITMAPINFOHEADER *in, const BITMAPINFOHEADER *out) {
    if (!out || query(in, out) != ICERR_OK) return ICERR_BADFORMAT;
    d.stop();
    d.width = in->biWidth;
    d.height = static_cast<int>(abs_height(in));
    d.yuy2 = out->biCompression == kFccYuy2;
    d.top_down = out->biHeight < 0;
    d.frame = av_frame_alloc();
    d.pkt = av_packet_alloc();
    if (!d.frame || !d.pkt) return d.stop(), ICERR_MEMORY;
    if (const LRESULT r = open_codec(d); r != ICERR_OK) return d.stop(), r;
    d.sws = sws_getContext(d.width, d.height, AV_PIX_FMT_YUV420P, d.width, d.height,
                           d.yuy2 ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!d.sws) return d.stop(), ICERR_MEMORY;
    const int bpp = d.yuy2 ? 2 : 4;
    d.row_stride = (d.width * bpp + 63) / 64 * 64 + 64;
    try {
        d.rows.assign(static_cast<size_t>(d.row_stride) * d.height, 0);
    } catch (const std::bad_alloc &) {
        return d.stop(), ICERR_MEMORY;
    }
    return ICERR_OK;
}

LRESULT decompress(Decompressor &d, const ICDECOMPRESS *ic) {
    if (!d.ctx) return ICERR_ERROR;
    if (!ic || !ic->lpbiInput || !ic->lpbiOutput || !ic->lpInput || !ic->lpOutput) return ICERR_BADPARAM;
    BITMAPINFOHEADER *out = ic->lpbiOutput;
    if (out->biWidth != d.width || abs_height(out) != d.height) return ICERR_BADFORMAT;
    const DWORD need = image_size(out);
    if (out->biSizeImage && out->biSizeImage < need) return ICERR_BADSIZE;
    const DWORD size = ic->lpbiInput->biSizeImage;
    if (size == 0 || size > (1u << 28)) return ICERR_BADFORMAT;
    const auto *data = static_cast<const uint8_t *>(ic->lpInput);
    const bool key = (data[0] & 0x80) == 0;
    // libavcodec's VP6 decoder can stay stuck after some damaged frames (it keeps
    // the half-decoded picture and then refuses every new one), so a key frame
    // after a failure starts from a fresh decoder.
    if (key && d.damaged) {
        if (const LRESULT r = open_codec(d); r != ICERR_OK) return r;
    }
    av_packet_unref(d.pkt);
    if (av_new_packet(d.pkt, static_cast<int>(size)) < 0) return ICERR_MEMORY;
    std::copy_n(data, size, d.pkt->data);
    if (avcodec_send_packet(d.ctx, d.pkt) < 0 || avcodec_receive_frame(d.ctx, d.frame) < 0) {
        d.damaged = true;
        return ICERR_ERROR;
    }
    // A stream of another size than the opened one is not what we were asked to decode.
    if (d.frame->width != d.width || d.frame->height != d.height || d.frame->format != AV_PIX_FMT_YUV420P) {
        av_frame_unref(d.frame);
        d.damaged = true;
        return ICERR_ERROR;
    }
    uint8_t *planes[4] = {d.rows.data(), nullptr, nullptr, nullptr};
    int strides[4] = {d.row_stride, 0, 0, 0};
    sws_scale(d.sws, d.frame->data, d.frame->linesize, 0, d.height, planes, strides);
    av_frame_unref(d.frame);
    auto *dst = static_cast<uint8_t *>(ic->lpOutput);
    const size_t row = static_cast<size_t>(d.width) * (d.yuy2 ? 2 : 4);
    // Bottom-up RGB for a positive height: the last row first.
    const bool flip = !d.yuy2 && !d.top_down;
    for (int y = 0; y < d.height; ++y)
        std::memcpy(dst + row * static_cast<size_t>(flip ? d.height - 1 - y : y),
                    d.rows.data() + static_cast<size_t>(y) * static_cast<size_t>(d.row_stride), row);
    out->biSizeImage = need;
    return ICERR_OK;
}

LRESULT decompressor_message(DWORD_PTR id, UINT msg, LPARAM p1, LPARAM p2) {
    auto *d = reinterpret_cast<Decompressor *>(id);
    LRESULT answer = 0;
    if (answer_lifecycle(d, msg, p2, [](DWORD mode) { return mode == ICMODE_COMPRESS; }, &answer)) return answer;
    if (!d) return ICERR_BADHANDLE;
    auto *in = reinterpret_cast<BITMAPINFOHEADER *>(p1);
    auto *out = reinterpret_cast<BITMAPINFOHEADER *>(p2);
    switch (msg) {
    case ICM_DECOMPRESS_QUERY: return query(in, out);
    case ICM_DECOMPRESS_GET_FORMAT: return get_format(in, out);
    case ICM_DECOMPRESS_BEGIN: return begin(*d, in, out);
    case ICM_DECOMPRESS: return decompress(*d, reinterpret_cast<const ICDECOMPRESS *>(p1));
    case ICM_DECOMPRESS_END:
        d->stop();
        return ICERR_OK;
    default:
        return ICERR_UNSUPPORTED;
    }
}

}  // namespace
}  // namespace vp6

extern "C" LRESULT CALLBACK NorvaneVp6_DecompressorProc(DWORD_PTR id, HDRVR, UINT msg, LPARAM p1, LPARAM p2) {
    return vp6::answer(msg, [&] { return vp6::decompressor_message(id, msg, p1, p2); });
}
