// Our VP6 encoder against FFmpeg's flv (H.263) encoder on the same moving
// sequence: frames a second, luma PSNR and bit rate of each, the flv encoder
// run at the bit rate we measured. Our stream is decoded by libavcodec's
// vp6f (or vp6a for the alpha stream) and must match our reconstruction.
//
//   vp6_bench [--size WxH] [--kbps K] [--frames N] [--key N] [--fps F] [--alpha] [--speed S]
//             [--q MIN..MAX] [--verbose]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

#include "encoder/encoder.h"
#include "ffdecode.h"
#include "synthetic.h"
#include "vp6_codec.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int width = 640, height = 480, kbps = 1000, frames = 250, key = 360, fps = 25, speed = 1, q_min = 0, q_max = 63;
    bool alpha = false, verbose = false;
};

// Takes the summed squared error, not the mean, so the sample count moves into the numerator: a
// sum of 307200 over 640x480 samples is a mean of 1 and gives 48.13 dB. Identical pictures give 99
// instead of infinity, which keeps the averages finite.
double psnr_of(double se, double samples) { return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * samples / se); }

// The picture both encoders see: Y, U, V of frame n at the coded layout of vp6::Picture.
struct Source {
    // bgra is filled for every frame, yuy2 only for the alpha stream, where convert() reads it
    // instead.
    std::vector<uint8_t> bgra, yuy2;
    // Borrowed: it must be set before generate() and outlive this object.
    const Options *o = nullptr;
    // Frame n, in the form the encoder is handed (BGRA, or YUY2 for alpha).
    void generate(int n) {
        synthetic_frame(o->width, o->height, n, bgra);
        if (!o->alpha) return;
        // The alpha stream: the alpha channel as the luma of a YUY2 picture.
        yuy2.resize(static_cast<size_t>(o->width) * o->height * 2);
        // Both layouts are packed without row gaps, so one index serves: pixel 5 takes its alpha
        // from bgra[23] and puts it in yuy2[10], with neutral chroma 128 in yuy2[11].
        for (size_t i = 0; i < static_cast<size_t>(o->width) * o->height; ++i) {
            yuy2[2 * i] = bgra[4 * i + 3];
            yuy2[2 * i + 1] = 128;
        }
    }
    // Kept apart from generate() so that run_vp6 can time the conversion without the cost of
    // synthesising the frame.
    void convert(vp6::Picture &pic) const {
        if (o->alpha)
            vp6::yuy2_to_yuv420(yuy2.data(), o->width * 2, o->width, o->height, pic);
        else
            vp6::bgra_to_yuv420(bgra.data(), o->width * 4, o->width, o->height, pic);
    }
    void make(int n, vp6::Picture &pic) {
        generate(n);
        convert(pic);
    }
};

// Works on any 8-bit plane; the drift check uses it for chroma too. Strides may exceed w, and
// whatever lies beyond w and h is left out of the sum.
double luma_se(const uint8_t *a, ptrdiff_t as, const uint8_t *b, ptrdiff_t bs, int w, int h) {
    double se = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = a[y * as + x] - b[y * bs + x];
            se += d * d;
        }
    return se;
}

// Totals of one run. drift is the first frame whose decoded picture differs from the
// reconstruction, -1 for none. q_min and q_max start outside 0..63 so that the first frame
// replaces both.
struct Result {
    double seconds = 0, bits = 0, psnr_sum = 0;
    int frames = 0, drift = -1, undecoded = 0, keys = 0, q_min = 99, q_max = -1;
    double fps() const { return frames / seconds; }
    // The rate over playing time, not encoding time: 10,000,000 bits in 250 frames at 25 fps are
    // 1000 kbit/s.
    double kbps(int fps) const { return bits * fps / frames / 1000.0; }
    double psnr() const { return psnr_sum / frames; }
};

// Encodes, decodes and compares one frame at a time. If the encoder refuses the settings, the
// result comes back with frames still 0.
Result run_vp6(const Options &o) {
    vp6::EncoderSettings s;
    s.width = o.width;
    s.height = o.height;
    s.luma_only = o.alpha;
    s.target_kbps = o.kbps;
    s.fps_num = o.fps;
    s.key_interval = o.key;
    s.speed = o.speed;
    s.q_min = o.q_min;
    s.q_max = o.q_max;
    vp6::Encoder enc;
    Result r;
    if (!enc.begin(s)) return r;
    // The adjustment byte tells how far whole macroblocks exceed the picture: 0 for 640x480, 0x60
    // for 650x480, whose width is padded by 6 columns to 656.
    FfVp6Decoder dec(false, vp6codec::SizeAdjustment(o.width, o.height));
    std::vector<uint8_t> out(vp6::Encoder::max_frame_bytes((o.width + 15) / 16, (o.height + 15) / 16));
    vp6::Picture src;
    src.allocate((o.width + 15) & ~15, (o.height + 15) & ~15, 16);
    Source source{{}, {}, &o};
    for (int n = 0; n < o.frames; ++n) {
        source.make(n, src);
        // The clock starts after the frame is synthesised and converted into src, the reference
        // for PSNR; the encoder's own input is then filled by a second, timed conversion.
        const auto t0 = Clock::now();
        // Colour conversion is part of what a caller pays for.
        source.convert(enc.input());
        bool key = false;
        const size_t size = enc.encode(false, out.data(), out.size(), &key);
        r.seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        ++r.frames;
        r.bits += 8.0 * size;
        r.keys += key;
        r.q_min = std::min(r.q_min, enc.last_quantiser());
        r.q_max = std::max(r.q_max, enc.last_quantiser());
        // An empty frame counts as undecoded without reaching the decoder. Its time and bytes are
        // already in the totals; PSNR and drift are skipped.
        if (!size || !dec.decode(out.data(), size)) {
            ++r.undecoded;
            continue;
        }
        const vp6::Plane &rec = enc.reconstruction().plane[0];
        // Measures what a viewer would get, the decoder's output, against the source, within the
        // real picture size and without the macroblock padding.
        const double p = psnr_of(
            luma_se(dec.plane(0), dec.stride(0), src.plane[0].data, src.plane[0].stride, o.width, o.height),
            static_cast<double>(o.width) * o.height);
        r.psnr_sum += p;
        if (o.verbose) std::printf("%4d %c q %2d %7zu bytes %.2f dB\n", n, key ? 'K' : 'P', enc.last_quantiser(), size, p);
        // Later frames are predicted from earlier ones, so one mismatch can spread; only the first
        // is recorded and the comparison then stops.
        if (r.drift < 0) {
            const int cw = (o.width + 1) / 2, ch = (o.height + 1) / 2;
            // A squared error of exactly 0 means every sample matches; no tolerance is allowed.
            bool same = luma_se(dec.plane(0), dec.stride(0), rec.data, rec.stride, o.width, o.height) == 0;
            // Chroma is checked only while the planes before it match, and not at all for the
            // alpha stream, which is coded as luma only.
            for (int i = 1; i < 3 && same && !o.alpha; ++i)
                same = luma_se(dec.plane(i), dec.stride(i), enc.reconstruction().plane[i].data,
                               enc.reconstruction().plane[i].stride, cw, ch) == 0;
            if (!same) r.drift = n;
        }
    }
    return r;
}

// The flv encoder, timed around its own calls only; its packets are decoded
// outside the clock and compared with the same source frames.
Result run_flv(const Options &o, double kbps) {
    Result r;
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_FLV1);
    const AVCodec *dcodec = avcodec_find_decoder(AV_CODEC_ID_FLV1);
    if (!codec || !dcodec) return r;
    AVCodecContext *c = avcodec_alloc_context3(codec);
    c->width = o.width;
    c->height = o.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick per frame, so the frame number serves directly as pts.
    c->time_base = AVRational{1, o.fps};
    c->framerate = AVRational{o.fps, 1};
    c->bit_rate = static_cast<int64_t>(kbps * 1000);
    c->gop_size = o.key;
    c->thread_count = 1;
    AVCodecContext *d = avcodec_alloc_context3(dcodec);
    d->thread_count = 1;
    AVFrame *f = av_frame_alloc(), *out = av_frame_alloc();
    AVPacket *pkt = av_packet_alloc();
    if (avcodec_open2(c, codec, nullptr) < 0 || avcodec_open2(d, dcodec, nullptr) < 0) {
        av_packet_free(&pkt);
        av_frame_free(&f);
        av_frame_free(&out);
        avcodec_free_context(&c);
        avcodec_free_context(&d);
        return r;
    }
    f->width = o.width;
    f->height = o.height;
    f->format = AV_PIX_FMT_YUV420P;
    // The buffer is laid out from the width, height and format set just above, so they must come
    // first.
    av_frame_get_buffer(f, 0);
    vp6::Picture src, ref;
    src.allocate((o.width + 15) & ~15, (o.height + 15) & ~15, 16);
    ref.allocate((o.width + 15) & ~15, (o.height + 15) & ~15, 16);
    // Two generators, because a decoded picture may belong to an earlier frame than the one being
    // encoded; again rebuilds the matching source by number, so no frames need storing.
    Source source{{}, {}, &o}, again{{}, {}, &o};
    std::vector<AVPacket *> packets;
    int decoded = 0;
    auto decode_all = [&]() {
        for (AVPacket *p : packets) {
            r.bits += 8.0 * p->size;
            avcodec_send_packet(d, p);
            av_packet_free(&p);
            while (avcodec_receive_frame(d, out) == 0) {
                // No B-frames: pictures come out in source order.
                again.make(decoded++, ref);
                r.psnr_sum += psnr_of(luma_se(out->data[0], out->linesize[0], ref.plane[0].data,
                                              ref.plane[0].stride, o.width, o.height),
                                      static_cast<double>(o.width) * o.height);
            }
        }
        // av_packet_free cleared only the loop's copy of each pointer. The vector must be emptied
        // here, or the next call would use freed packets.
        packets.clear();
    };
    // One round more than there are frames: the last sends a null frame, which makes the encoder
    // hand out what it still holds.
    for (int n = 0; n <= o.frames; ++n) {
        AVFrame *in = nullptr;
        if (n < o.frames) {
            source.make(n, src);
            // The encoder may still hold a reference to the previous picture's buffer; this gives
            // f a buffer of its own before it is overwritten.
            av_frame_make_writable(f);
            for (int i = 0; i < 3; ++i) {
                const int w = i ? o.width / 2 : o.width, h = i ? o.height / 2 : o.height;
                // Copied row by row because the two strides can differ.
                for (int y = 0; y < h; ++y) std::memcpy(f->data[i] + y * f->linesize[i], src.plane[i].row(y), w);
            }
            f->pts = n;
            in = f;
        }
        const auto t0 = Clock::now();
        avcodec_send_frame(c, in);
        while (avcodec_receive_packet(c, pkt) == 0) {
            // The clone holds its own reference to the data, so pkt can be reused at once while
            // decoding waits until the clock has stopped.
            packets.push_back(av_packet_clone(pkt));
            av_packet_unref(pkt);
        }
        r.seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        decode_all();
    }
    r.frames = decoded;
    r.undecoded = o.frames - decoded;
    av_packet_free(&pkt);
    av_frame_free(&f);
    av_frame_free(&out);
    avcodec_free_context(&c);
    avcodec_free_context(&d);
    return r;
}

bool parse(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Null for the last argument, so an option that needs a value but ends the line falls
        // through to the final else and is refused.
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "--alpha") {
            o.alpha = true;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--size" && v) {
            if (std::sscanf(v, "%dx%d", &o.width, &o.height) != 2) return false;
            ++i;
        } else if (a == "--q" && v) {
            if (std::sscanf(v, "%d..%d", &o.q_min, &o.q_max) != 2) return false;
            ++i;
        } else if (v && (a == "--kbps" || a == "--frames" || a == "--key" || a == "--fps" || a == "--speed")) {
            // Text that is not a number becomes 0, which the final check refuses for --kbps,
            // --frames and --fps; --key and --speed accept 0.
            const int n = std::atoi(v);
            (a == "--kbps" ? o.kbps : a == "--frames" ? o.frames : a == "--key" ? o.key : a == "--fps" ? o.fps : o.speed) = n;
            ++i;
        } else {
            return false;
        }
    }
    return o.width >= 16 && o.height >= 16 && o.frames > 0 && o.fps > 0 && o.kbps > 0;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: vp6_bench [--size WxH] [--kbps K] [--frames N] [--key N] [--fps F] [--alpha] [--speed S] [--q MIN..MAX] [--verbose]\n");
        return 2;
    }
    std::printf("sequence: %dx%d, %d frames at %d fps, %s, key-frame distance %d, target %d kbit/s\n", o.width,
                o.height, o.frames, o.fps, o.alpha ? "alpha (luma only)" : "colour", o.key, o.kbps);
    // Runs first because its measured bit rate, not --kbps, is what the flv encoder has to match.
    const Result v = run_vp6(o);
    std::printf("vp6: %.1f frames/s, luma PSNR %.2f dB, %.1f kbit/s (%+.1f %% of target), %d key frames, q %d..%d, "
                "%s, %d undecoded\n",
                v.fps(), v.psnr(), v.kbps(o.fps), 100.0 * (v.kbps(o.fps) / o.kbps - 1), v.keys, v.q_min, v.q_max,
                v.drift < 0 ? "no drift" : ("drift from frame " + std::to_string(v.drift)).c_str(), v.undecoded);
    // The flv encoder's rate control lands near, not on, its target: aim again until it is within 2 %.
    double target = v.kbps(o.fps);
    Result f;
    // At most four passes; the last result is used even if it is still outside the 2 %.
    for (int pass = 0; pass < 4; ++pass) {
        f = run_flv(o, target);
        if (f.frames == 0 || f.bits == 0) break;
        const double got = f.kbps(o.fps);
        if (std::fabs(got / v.kbps(o.fps) - 1) < 0.02) break;
        // Corrects in proportion: if vp6 took 1000 kbit/s and flv produced 1100 when asked for
        // 1000, the next pass asks for about 909.
        target *= v.kbps(o.fps) / got;
    }
    if (f.frames == 0 || f.bits == 0) {
        std::printf("flv: encoder unavailable\n");
        return 1;
    }
    std::printf("flv: %.1f frames/s, luma PSNR %.2f dB, %.1f kbit/s\n", f.fps(), f.psnr(), f.kbps(o.fps));
    std::printf("ratio vp6/flv: speed %.2f, PSNR %+.2f dB\n", v.fps() / f.fps(), v.psnr() - f.psnr());
    // Success depends on the VP6 stream alone: every frame decoded and no drift. Speed and PSNR do
    // not affect the exit code.
    return v.drift < 0 && v.undecoded == 0 ? 0 : 1;
}
