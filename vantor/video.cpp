// SPDX-License-Identifier: LGPL-2.1-or-later
#include "video.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include "annexb.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/rational.h>
#include <libswscale/swscale.h>
}

namespace vantor {

namespace {

constexpr int kMaxSide = 16384;
constexpr double kMaxFrameRate = 1000.0;
constexpr int kMaxPreset = 9;
constexpr int kDefaultPreset = 6;
constexpr int kMaxThreads = 64;
constexpr int kMaxBufferMs = 60000;
// libx264 takes the rate in kbit/s, so a lower one is 0, which x264 refuses
// only after allocating what its failed open then loses.
constexpr uint32_t kMinH264BitRate = 1000;
constexpr int kPlaneAlign = 64;
constexpr AVPixelFormat kCodedFormat = AV_PIX_FMT_YUV420P;

// x264's own names for the speed presets 1 to 9; 6 is x264's default.
const char *const kX264Presets[kMaxPreset + 1] = {
    nullptr, "ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow", "slower", "veryslow",
};

void ConfigureH263(AVCodecContext *c, const VideoConfig &config) {
    c->max_b_frames = 0;
    // FFmpeg's default tolerance is a fixed 4 Mbit, which lets low rates
    // drift far above the target.
    c->bit_rate_tolerance = static_cast<int>(config.bitRate > INT32_MAX ? INT32_MAX : config.bitRate);
    if (config.preset >= 7) {
        c->mb_decision = FF_MB_DECISION_RD;
        c->trellis = 1;
    } else if (config.preset >= 4) {
        c->mb_decision = FF_MB_DECISION_BITS;
    }
    // Without this FFmpeg's motion estimation adds key frames at scene cuts.
    if (config.keyFrameInterval >= 0) av_opt_set_int(c->priv_data, "sc_threshold", 1000000000, 0);
}

bool ConfigureH264(AVCodecContext *c, const VideoConfig &config) {
    // zerolatency: no B-frames, no lookahead, sliced threads: every picture
    // comes out of the call that gave it.
    if (av_opt_set(c->priv_data, "preset", kX264Presets[config.preset], 0) < 0 ||
        av_opt_set(c->priv_data, "tune", "zerolatency", 0) < 0)
        return false;
    c->max_b_frames = 0;
    // FFmpeg's default thread type would turn x264's sliced threads into
    // frame threads, which hold pictures back.
    c->thread_type = FF_THREAD_SLICE;
    c->thread_count = config.threads;
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // A distance given by the caller is kept exactly: no extra key frames
    // at scene cuts.
    if (config.keyFrameInterval >= 0) av_opt_set_int(c->priv_data, "sc_threshold", 0, 0);
    // Key frames, periodic or forced after a lost frame, are IDR pictures.
    c->flags |= AV_CODEC_FLAG_CLOSED_GOP;
    av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
    // The stream says what the converter makes: BT.601, limited range. Players
    // told nothing take BT.709 for H.264 and shift every colour.
    c->color_primaries = AVCOL_PRI_SMPTE170M;
    c->color_trc = AVCOL_TRC_SMPTE170M;
    c->colorspace = AVCOL_SPC_SMPTE170M;
    c->color_range = AVCOL_RANGE_MPEG;
    return true;
}

// x264 cannot fail its open cleanly: past its first allocations a failure
// returns without freeing what it made or stopping the slice threads it
// started (the x264 of Debian 12 leaves some 30 threads and a gigabyte
// behind). So H.264 is opened only when the address space it will take is
// there. Upper bounds measured at presets 1 to 9 with x264 0.164: about 18
// bytes a pixel and some 5 MB on one thread, and about 4.5 bytes a pixel
// and 20 MB (stack and heap) for every further slice thread, with the
// first further thread's heap arena (64 MB) on top.
int64_t X264Threads(const VideoConfig &config) {
    const int64_t mbRows = (config.height + 15) / 16;
    const int64_t most = std::max<int64_t>(1, mbRows / 4);  // x264's least slice height
    int64_t threads = config.threads;
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    return std::min(threads, most);
}

int64_t X264OpenBytes(const VideoConfig &config) {
    constexpr int64_t kMiB = 1 << 20;
    const int64_t pixels = static_cast<int64_t>(config.width) * config.height;
    const int64_t threads = X264Threads(config);
    int64_t bytes = 16 * kMiB + pixels * 20;
    if (threads > 1) bytes += 80 * kMiB + (threads - 1) * (pixels * 5 + 24 * kMiB);
    return bytes;
}

// Whether `bytes` of address space can be had now, asked for in pieces so
// that a fragmented space counts what it holds; nothing is kept.
void *ReservePiece(size_t bytes) {
#if defined(_WIN32)
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
#else
    void *p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
#endif
}

void ReleasePiece(void *p, size_t bytes) {
#if defined(_WIN32)
    (void)bytes;
    VirtualFree(p, 0, MEM_RELEASE);
#else
    munmap(p, bytes);
#endif
}

bool AddressSpaceFree(int64_t bytes) {
    constexpr size_t kPiece = size_t{16} << 20;
    std::vector<void *> pieces;
    bool enough = true;
    for (int64_t got = 0; got < bytes; got += static_cast<int64_t>(kPiece)) {
        void *p = ReservePiece(kPiece);
        if (!p) {
            enough = false;
            break;
        }
        pieces.push_back(p);
    }
    for (void *p : pieces) ReleasePiece(p, kPiece);
    return enough;
}

}  // namespace

bool MakeVideoConfig(int codecId, int width, int height, double frameRate, uint32_t bitRate, int32_t preset,
                     int keyFrameInterval, int32_t threads, int32_t bufferMs, VideoConfig *config) {
    if (codecId != VANTOR_CODEC_H263 && codecId != VANTOR_CODEC_H264) return false;
    // 4:2:0 needs even sides.
    const int64_t rows = std::llabs(static_cast<int64_t>(height));
    if (width <= 0 || width > kMaxSide || width % 2 != 0 || rows == 0 || rows > kMaxSide || rows % 2 != 0)
        return false;
    // libavcodec would refuse the size too, but would say so on stderr.
    if (av_image_check_size2(static_cast<unsigned>(width), static_cast<unsigned>(rows), INT64_MAX, AV_PIX_FMT_NONE,
                             kQuietLogOffset, nullptr) < 0)
        return false;
    if (!std::isfinite(frameRate) || frameRate <= 0 || frameRate > kMaxFrameRate) return false;
    const AVRational fps = av_d2q(frameRate, 65535);
    if (fps.num <= 0 || fps.den <= 0) return false;
    if (bitRate == 0 || (codecId == VANTOR_CODEC_H264 && bitRate < kMinH264BitRate)) return false;
    if (preset < 0 || preset > kMaxPreset) return false;
    if (keyFrameInterval < -1) return false;
    if (threads < 0 || threads > kMaxThreads) return false;
    if (bufferMs < 0 || bufferMs > kMaxBufferMs) return false;

    VideoConfig c;
    c.codecId = codecId;
    c.width = width;
    c.height = static_cast<int>(rows);
    c.bottomUp = height > 0;
    c.fpsNum = fps.num;
    c.fpsDen = fps.den;
    c.bitRate = bitRate;
    c.preset = preset == 0 ? kDefaultPreset : preset;
    c.keyFrameInterval = keyFrameInterval == 0 ? 1 : keyFrameInterval;
    c.threads = threads;
    c.bufferMs = bufferMs;
    *config = c;
    return true;
}

AVCodecContext *OpenVideoCodec(const VideoConfig &config) {
    if (config.codecId == VANTOR_CODEC_H264 && !AddressSpaceFree(X264OpenBytes(config))) return nullptr;
    const AVCodec *codec =
        avcodec_find_encoder_by_name(config.codecId == VANTOR_CODEC_H264 ? "libx264" : "flv");
    if (!codec) return nullptr;
    AVCodecContext *c = avcodec_alloc_context3(codec);
    if (!c) return nullptr;
    c->log_level_offset = kQuietLogOffset;
    c->width = config.width;
    c->height = config.height;
    c->pix_fmt = kCodedFormat;
    c->framerate = AVRational{config.fpsNum, config.fpsDen};
    c->time_base = AVRational{config.fpsDen, config.fpsNum};
    c->bit_rate = config.bitRate;
    if (config.keyFrameInterval >= 0) c->gop_size = config.keyFrameInterval;
    if (config.bufferMs > 0) {
        const int64_t bits = config.bitRate * config.bufferMs / 1000;
        c->rc_max_rate = config.bitRate;
        c->rc_buffer_size = bits > INT32_MAX ? INT32_MAX : static_cast<int>(bits);
    }
    bool ok = true;
    if (config.codecId == VANTOR_CODEC_H264) {
        ok = ConfigureH264(c, config);
    } else {
        ConfigureH263(c, config);
    }
    if (!ok || avcodec_open2(c, codec, nullptr) < 0) avcodec_free_context(&c);
    return c;
}

SwsContext *OpenVideoConverter(const VideoConfig &config) {
    // The encoder's thread count also spreads the colour conversion (0: one a core).
    SwsContext *c = sws_alloc_context();
    if (!c) return nullptr;
    const bool set = av_opt_set_int(c, "srcw", config.width, 0) >= 0 && av_opt_set_int(c, "srch", config.height, 0) >= 0 &&
                     av_opt_set_int(c, "src_format", AV_PIX_FMT_BGRA, 0) >= 0 &&
                     av_opt_set_int(c, "dstw", config.width, 0) >= 0 && av_opt_set_int(c, "dsth", config.height, 0) >= 0 &&
                     av_opt_set_int(c, "dst_format", kCodedFormat, 0) >= 0 &&
                     av_opt_set_int(c, "sws_flags", SWS_BICUBIC, 0) >= 0 &&
                     av_opt_set_int(c, "threads", config.threads, 0) >= 0;
    if (!set || sws_init_context(c, nullptr, nullptr) < 0) {
        sws_freeContext(c);
        return nullptr;
    }
    return c;
}

static void LendBuffer(void *, uint8_t *) {}

void BgraRowsTopDown(const VideoConfig &config, const void *picture, const uint8_t *data[1], int stride[1]) {
    const auto *bytes = static_cast<const uint8_t *>(picture);
    const int rowBytes = config.width * 4;
    if (config.bottomUp) {
        data[0] = bytes + static_cast<size_t>(config.height - 1) * static_cast<size_t>(rowBytes);
        stride[0] = -rowBytes;
    } else {
        data[0] = bytes;
        stride[0] = rowBytes;
    }
}

VideoEncoder::VideoEncoder(const VideoConfig &config) : VantorEncoder(Kind::Video), config_(config) {}

VideoEncoder::~VideoEncoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    av_frame_free(&source_);
    av_buffer_pool_uninit(&pool_);
    sws_freeContext(converter_);
    avcodec_free_context(&codec_);
}

VideoEncoder *VideoEncoder::Open(const VideoConfig &config) {
    auto *encoder = new (std::nothrow) VideoEncoder(config);
    if (encoder && !encoder->Init()) {
        delete encoder;
        encoder = nullptr;
    }
    return encoder;
}

bool VideoEncoder::Init() {
    codec_ = OpenVideoCodec(config_);
    // The converter starts threads of its own: only for an encoder that opened.
    if (!codec_) return false;
    converter_ = OpenVideoConverter(config_);
    frame_ = av_frame_alloc();
    source_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    poolBufferSize_ = av_image_get_buffer_size(kCodedFormat, config_.width, config_.height, kPlaneAlign);
    if (!codec_ || !converter_ || !frame_ || !source_ || !packet_ || poolBufferSize_ <= 0) return false;
    // Pictures still referenced by the encoder keep their buffer; the pool
    // hands out another, so steady encoding allocates nothing.
    pool_ = av_buffer_pool_init(static_cast<size_t>(poolBufferSize_), av_buffer_alloc);
    if (!pool_) return false;
    if (codec_->extradata_size > 0) {
        const size_t size = LongStartCodeSize(codec_->extradata, static_cast<size_t>(codec_->extradata_size));
        extraData_.resize(size);
        WriteLongStartCodes(codec_->extradata, static_cast<size_t>(codec_->extradata_size), extraData_.data());
    }
    return true;
}

bool VideoEncoder::Convert(const void *picture) {
    frame_->buf[0] = av_buffer_pool_get(pool_);
    if (!frame_->buf[0]) return false;
    if (av_image_fill_arrays(frame_->data, frame_->linesize, frame_->buf[0]->data, kCodedFormat, config_.width,
                             config_.height, kPlaneAlign) < 0)
        return false;
    frame_->format = kCodedFormat;
    frame_->width = config_.width;
    frame_->height = config_.height;
    const uint8_t *src[1];
    int srcStride[1];
    BgraRowsTopDown(config_, picture, src, srcStride);
    // Only the frame call runs the converter's threads. The caller's picture is
    // lent, never freed or written.
    source_->buf[0] = av_buffer_create(const_cast<uint8_t *>(static_cast<const uint8_t *>(picture)),
                                       static_cast<size_t>(config_.width) * config_.height * 4, LendBuffer, nullptr,
                                       AV_BUFFER_FLAG_READONLY);
    if (!source_->buf[0]) return false;
    source_->data[0] = const_cast<uint8_t *>(src[0]);
    source_->linesize[0] = srcStride[0];
    source_->format = AV_PIX_FMT_BGRA;
    source_->width = config_.width;
    source_->height = config_.height;
    const int scaled = sws_scale_frame(converter_, frame_, source_);
    av_frame_unref(source_);
    return scaled >= 0;
}

bool VideoEncoder::Encode(const void *picture, uint8_t *out, int room, int *written, int *isKey) {
    // Both encoders run without delay, so nothing is held back that a null
    // picture could flush.
    if (!picture) {
        *written = 0;
        *isKey = 0;
        return true;
    }
    const bool converted = Convert(picture);
    if (converted) {
        frame_->pts = nextPts_;
        frame_->pict_type = forceKey_ ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    }
    const int sent = converted ? avcodec_send_frame(codec_, frame_) : -1;
    av_frame_unref(frame_);
    if (sent < 0) return false;
    ++nextPts_;
    forceKey_ = false;

    const int received = avcodec_receive_packet(codec_, packet_);
    if (received == AVERROR(EAGAIN)) {
        *written = 0;
        *isKey = 0;
        return true;
    }
    if (received < 0) return false;
    const bool h264 = config_.codecId == VANTOR_CODEC_H264;
    const size_t size = h264 ? LongStartCodeSize(packet_->data, static_cast<size_t>(packet_->size))
                             : static_cast<size_t>(packet_->size);
    if (size > static_cast<size_t>(room)) {
        // The frame is lost; a key frame next lets decoding go on.
        av_packet_unref(packet_);
        forceKey_ = true;
        return false;
    }
    if (h264) {
        WriteLongStartCodes(packet_->data, static_cast<size_t>(packet_->size), out);
    } else if (size > 0) {
        std::memcpy(out, packet_->data, size);
    }
    *written = static_cast<int>(size);
    *isKey = (packet_->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
    av_packet_unref(packet_);
    return true;
}

}  // namespace vantor
