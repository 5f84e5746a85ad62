// SPDX-License-Identifier: LGPL-2.1-or-later
#include "media.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

namespace media {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Limits the value before the cast, because an out-of-range number would wrap in uint8_t: 260
// would become 4. Here it gives 255, -3.2 gives 0 and 127.5 gives 128.
uint8_t Clamp(double v) { return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v)))); }

// Unsigned arithmetic wraps by definition and there is no random state, so a busy picture comes
// out the same on each call and encoder runs over it can be compared byte by byte.
uint32_t Hash(uint32_t x, uint32_t y, uint32_t f) {
    uint32_t h = x * 0x9E3779B1u ^ y * 0x85EBCA77u ^ f * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// BT.601, limited range (ITU-R BT.601 coefficients for 8-bit Y'CbCr).
double Luma(double r, double g, double b) { return 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255; }
double Cb(double r, double g, double b) { return 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255; }
double Cr(double r, double g, double b) { return 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255; }

// Drops the padding of rows that lie `stride` bytes apart. With width 48 and stride 64, row 2 is
// read from byte 128 and written at byte 96.
void CopyPlane(const uint8_t *src, int stride, int width, int height, std::vector<uint8_t> *dst) {
    dst->resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        std::copy(src + static_cast<ptrdiff_t>(y) * stride, src + static_cast<ptrdiff_t>(y) * stride + width,
                  dst->begin() + static_cast<ptrdiff_t>(y) * width);
}

}  // namespace

Bytes MovingPicture(int width, int height, int frame, bool busy) {
    Bytes p(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double r = 128 + 90 * std::sin(2 * kPi * (x + 2 * frame) / (width / 2.0));
            double g = 128 + 90 * std::cos(2 * kPi * (y + frame) / (height / 2.0));
            double b = 128 + 60 * std::sin(2 * kPi * (x + y + 3 * frame) / width);
            if (busy) {
                // The remainder becomes a double before 24 is taken off, since an unsigned result
                // would wrap below zero. The noise runs from -24 to 23, so red and green stay
                // between 14 and 241 and Clamp() cuts nothing off.
                const double n = static_cast<double>(Hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                                                          static_cast<uint32_t>(frame)) %
                                                     48) -
                                 24;
                // One offset for the three colours changes the brightness but hardly the chroma,
                // whose weights add up to zero.
                r += n;
                g += n;
                b += n;
            }
            uint8_t *px = &p[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
            px[0] = Clamp(b);
            px[1] = Clamp(g);
            px[2] = Clamp(r);
            px[3] = 255;
        }
    }
    return p;
}

Bytes Flipped(const Bytes &picture, int width, int height) {
    Bytes out(picture.size());
    const size_t row = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y)
        std::copy_n(picture.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(y) * row), row,
                    out.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(height - 1 - y) * row));
    return out;
}

Yuv ReferenceYuv(const Bytes &picture, int width, int height) {
    Yuv out;
    out.width = width;
    out.height = height;
    out.y.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    // For even sizes a quarter of the luma count is exactly (width / 2) * (height / 2): 96 x 64
    // gives 6144 luma samples and 48 * 32 = 1536 in each chroma plane.
    out.u.resize(out.y.size() / 4);
    out.v.resize(out.y.size() / 4);
    auto px = [&](int x, int y) { return &picture[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4]; };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t *p = px(x, y);
            out.y[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = Clamp(Luma(p[2], p[1], p[0]));
        }
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x) {
            // The 2 x 2 block is averaged in RGB and converted once, so chroma is rounded a single
            // time.
            double r = 0, g = 0, b = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const uint8_t *p = px(2 * x + dx, 2 * y + dy);
                    r += p[2] / 4.0;
                    g += p[1] / 4.0;
                    b += p[0] / 4.0;
                }
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width / 2) + static_cast<size_t>(x);
            out.u[i] = Clamp(Cb(r, g, b));
            out.v[i] = Clamp(Cr(r, g, b));
        }
    return out;
}

// Pools the squared errors of the three planes, so in 4:2:0 luma counts four times as much as
// either chroma plane. Unequal sizes or empty pictures give 0, which fails a quality threshold. A
// mean squared error of 1 gives about 48.1 dB, one of 20.6 about 35.
double Psnr(const Yuv &a, const Yuv &b) {
    if (a.y.size() != b.y.size() || a.u.size() != b.u.size() || a.v.size() != b.v.size() || a.y.empty()) return 0;
    double sum = 0;
    size_t n = 0;
    for (const auto *planes : {&a.y, &a.u, &a.v}) {
        const auto &pa = *planes;
        const auto &pb = planes == &a.y ? b.y : planes == &a.u ? b.u : b.v;
        for (size_t i = 0; i < pa.size(); ++i) {
            const double d = static_cast<double>(pa[i]) - static_cast<double>(pb[i]);
            sum += d * d;
        }
        n += pa.size();
    }
    // Identical pictures would divide by zero below. At 96 x 64 the smallest difference, one step
    // in one of 9216 samples, gives about 87.8 dB, so 99 there means equal planes.
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(n)));
}

Decoder::Decoder(const char *name, const Bytes &extraData) {
    const AVCodec *codec = avcodec_find_decoder_by_name(name);
    if (!codec) return;
    context_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!context_ || !frame_ || !packet_) return;
    // Frame threading would hold pictures back, and callers expect the picture of a payload from
    // the same call.
    context_->thread_count = 1;
    context_->log_level_offset = 64;  // MP3 payloads of several frames make the decoder talk
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (!extraData.empty()) {
        // The context frees this buffer itself, so it must come from FFmpeg's allocator. Bit
        // readers may run past the end of the data, hence the zeroed padding.
        context_->extradata = static_cast<uint8_t *>(av_mallocz(extraData.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::copy(extraData.begin(), extraData.end(), context_->extradata);
        context_->extradata_size = static_cast<int>(extraData.size());
    }
    // Freeing also sets context_ to null, so ok() and Send() treat a decoder that failed to open
    // like one that was not found.
    if (avcodec_open2(context_, codec, nullptr) < 0) avcodec_free_context(&context_);
}

Decoder::~Decoder() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
}

bool Decoder::Send(const Bytes &payload) {
    if (!context_) return false;
    // A null packet starts draining: the decoder gives back what it still holds and takes no
    // further payloads.
    if (payload.empty()) return avcodec_send_packet(context_, nullptr) >= 0;
    if (av_new_packet(packet_, static_cast<int>(payload.size())) < 0) return false;
    std::copy(payload.begin(), payload.end(), packet_->data);
    const int r = avcodec_send_packet(context_, packet_);
    av_packet_unref(packet_);
    return r >= 0;
}

std::vector<Yuv> Decoder::DecodeVideo(const Bytes &payload, std::vector<bool> *isKey) {
    std::vector<Yuv> out;
    if (!Send(payload)) return out;
    // Runs until the decoder wants more input, is at its end or fails. These look alike here, and
    // the pictures got so far are returned.
    while (avcodec_receive_frame(context_, frame_) >= 0) {
        if (frame_->format == AV_PIX_FMT_YUV420P) {
            Yuv y;
            y.width = frame_->width;
            y.height = frame_->height;
            CopyPlane(frame_->data[0], frame_->linesize[0], y.width, y.height, &y.y);
            CopyPlane(frame_->data[1], frame_->linesize[1], y.width / 2, y.height / 2, &y.u);
            CopyPlane(frame_->data[2], frame_->linesize[2], y.width / 2, y.height / 2, &y.v);
            out.push_back(std::move(y));
            // Appends without clearing, so the caller's vector must start empty if its indexes are
            // to match the pictures returned.
            if (isKey) isKey->push_back(frame_->pict_type == AV_PICTURE_TYPE_I);
        }
        av_frame_unref(frame_);
    }
    return out;
}

std::vector<float> Decoder::DecodeAudio(const Bytes &payload, int *frames) {
    std::vector<float> out;
    if (frames) *frames = 0;
    if (!Send(payload)) return out;
    while (avcodec_receive_frame(context_, frame_) >= 0) {
        const auto *s = reinterpret_cast<const float *>(frame_->data[0]);
        // Planar audio has the first channel alone in data[0]; interleaved stereo needs a step of
        // 2 to read values 0, 2, 4 and so on.
        const int step = frame_->format == AV_SAMPLE_FMT_FLT ? frame_->ch_layout.nb_channels : 1;
        if (frame_->format == AV_SAMPLE_FMT_FLTP || frame_->format == AV_SAMPLE_FMT_FLT)
            for (int i = 0; i < frame_->nb_samples; ++i) out.push_back(s[i * step]);
        if (frames) ++*frames;
        av_frame_unref(frame_);
    }
    return out;
}

int Decoder::sampleRate() const { return context_ ? context_->sample_rate : 0; }
int Decoder::channels() const { return context_ ? context_->ch_layout.nb_channels : 0; }

std::vector<int16_t> Tone(double hz, int rate, int channels, int64_t first, int count) {
    std::vector<int16_t> pcm(static_cast<size_t>(count) * static_cast<size_t>(channels));
    for (int i = 0; i < count; ++i) {
        // Time counts from sample 0 of the whole stream, so a block starting at 1500 goes on in
        // phase where the one ending at 1499 stopped.
        const double t = static_cast<double>(first + i) / rate;
        const auto v = static_cast<int16_t>(std::lround(16000 * std::sin(2 * kPi * hz * t)));
        for (int c = 0; c < channels; ++c) pcm[static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(c)] = v;
    }
    return pcm;
}

ToneMeasure MeasureTone(const std::vector<float> &samples, int rate) {
    ToneMeasure m;
    constexpr float kThreshold = 0.1f;
    const auto loud = [](float s) { return std::fabs(s) > kThreshold; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    if (first == samples.end()) return m;
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
    m.begin = first - samples.begin();
    // The distance from a reverse iterator to rend() is the index plus one, so `end` is one past
    // the last loud sample: index 6 of 10 gives 7.
    m.end = samples.rend() - last;
    // Pitch from the steady middle, away from onset and end.
    const int64_t from = m.begin + rate / 20, to = m.end - rate / 20;
    int64_t crossings = 0, firstCross = -1, lastCross = -1;
    for (int64_t i = from + 1; i < to; ++i) {
        if (samples[static_cast<size_t>(i - 1)] < 0 && samples[static_cast<size_t>(i)] >= 0) {
            if (firstCross < 0) firstCross = i;
            lastCross = i;
            ++crossings;
        }
    }
    // N upward crossings enclose N - 1 periods. At 44100 Hz, 11 crossings spread over 1002 samples
    // give 10 * 44100 / 1002, about 440.1 Hz. Fewer than two leave hz at 0.
    if (crossings > 1)
        m.hz = static_cast<double>(crossings - 1) * rate / static_cast<double>(lastCross - firstCross);
    return m;
}

std::vector<Nal> NalUnits(const Bytes &s) {
    std::vector<Nal> out;
    for (size_t i = 0; i + 3 < s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            // In the bytes 00 00 00 01 67 the match is at index 1, the zero before it marks the
            // long form, and 0x67 & 0x1F gives type 7.
            out.push_back(Nal{s[i + 3] & 0x1F, i > 0 && s[i - 1] == 0});
            i += 2;
        }
    }
    return out;
}

StderrCapture::StderrCapture() {
    std::fflush(stderr);
    saved_ = dup(2);
    FILE *f = std::tmpfile();
    if (f) file_ = dup(fileno(f));
    // Closing the stream leaves the duplicated descriptor open, and that keeps the temporary file
    // usable.
    if (f) std::fclose(f);
    if (saved_ >= 0 && file_ >= 0) dup2(file_, 2);
}

StderrCapture::~StderrCapture() { Take(); }

std::string StderrCapture::Take() {
    std::string text;
    // The first call resets saved_ to -1, so a later one returns an empty string. The destructor
    // relies on this when a test has already taken the text.
    if (saved_ < 0) return text;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
    if (file_ >= 0) {
        // Descriptor 2 and file_ share one file offset, which the captured writes have moved to
        // the end.
        lseek(file_, 0, SEEK_SET);
        char buf[4096];
        ssize_t n;
        while ((n = read(file_, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
        close(file_);
        file_ = -1;
    }
    return text;
}

}  // namespace media
