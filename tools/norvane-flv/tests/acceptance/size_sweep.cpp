// SPDX-License-Identifier: LGPL-2.1-or-later
// Pictures of many sizes through every video codec, norvane-flv's command line
// run for each in this one process (loading the program for each would cost
// more than the encoding): FFmpeg decodes each file again, and each picture
// must match its source sample by sample within what the codec loses. The first
// of two pictures is flat and shows a lost or black column or row; the second
// has bands that differ on every row and column, and shows a shifted or repeated
// one. VP6 files go through norvane-flv's decode too, which must give what
// FFmpeg's decoder gives. Each run is named on standard output before it starts,
// so that whatever comes on standard error (sizes.sh wants nothing) or a crash
// can be told apart.
//
// Usage: size_sweep widths FIRST LAST HEIGHT   every even width from FIRST to LAST
//        size_sweep WxH...                     the sizes named
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <csignal>
#include <cstdarg>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/temp_dir.h"
#include "decode/decode.h"
#include "encode/encode.h"
#include "cli/options.h"

namespace {

constexpr int kPictures = 2;
constexpr double kPi = 3.14159265358979323846;

struct Codec {
    const char *name;
    bool alpha;
    int flat, pattern;  // the largest difference the codec leaves on each picture
    int lastChromaRow = -1;  // on the last row of chroma, when it differs from `pattern`
};
// H.263's coarser transform loses a little more of the bands.
const Codec kCodecs[] = {{"h263", false, 3, 12}, {"vp6", false, 3, 8}, {"vp6a", true, 3, 8}, {"h264", false, 3, 8}};

// 4:2:0 planes, one after another, as FFmpeg's rawvideo has them; with alpha last.
struct Size {
    int width = 0, height = 0;
    size_t Luma() const { return static_cast<size_t>(width) * height; }
    int ChromaWidth() const { return (width + 1) / 2; }
    int ChromaHeight() const { return (height + 1) / 2; }
    size_t Chroma() const { return static_cast<size_t>(ChromaWidth()) * ChromaHeight(); }
    size_t Picture(bool alpha) const { return Luma() * (alpha ? 2 : 1) + 2 * Chroma(); }
    std::string Text() const { return std::to_string(width) + "x" + std::to_string(height); }
};

// The sizes each codec takes: VP6 from 16 up, and only VP6 with alpha odd ones.
bool Takes(const Codec &c, const Size &s) {
    if (s.width % 2 || s.height % 2) return c.alpha;
    const bool vp6 = c.name[0] == 'v';
    return !vp6 || (s.width >= 16 && s.height >= 16);
}

// What is wrong, the first hundred times: a sweep that fails everywhere still ends readable.
__attribute__((format(printf, 1, 2))) void Fail(const char *format, ...) {
    constexpr int kShown = 100;
    static int failures = 0;
    if (++failures > kShown) return;
    std::va_list args;
    va_start(args, format);
    std::fputs("FAIL: ", stdout);
    std::vprintf(format, args);
    va_end(args);
    if (failures == kShown) std::puts("(further failures not shown)");
}

uint8_t Clip(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

// Luma with detail that differs on every row and column, chroma in smooth bands
// (filters that place chroma samples a little apart agree on them), all well
// inside the colours RGB holds.
uint8_t Band(int which, int x, int y) {
    switch (which) {
    case 0: return Clip(125 + 40 * std::sin(2 * kPi * (x / 17.0 + y / 29.0)) + 25 * std::cos(2 * kPi * (y / 11.0 - x / 37.0)));
    case 1: return Clip(128 + 24 * std::sin(2 * kPi * (x / 40.0 + y / 27.0)));
    default: return Clip(128 + 24 * std::cos(2 * kPi * (x + y) / 53.0));
    }
}

std::vector<uint8_t> MakePicture(const Size &s, bool flat) {
    std::vector<uint8_t> out(s.Picture(false));
    const struct {
        size_t at;
        int w, h;
        uint8_t flat;
    } planes[] = {{0, s.width, s.height, 150}, {s.Luma(), s.ChromaWidth(), s.ChromaHeight(), 90},
                  {s.Luma() + s.Chroma(), s.ChromaWidth(), s.ChromaHeight(), 170}};
    for (int i = 0; i < 3; ++i) {
        uint8_t *p = out.data() + planes[i].at;
        for (int y = 0; y < planes[i].h; ++y) {
            for (int x = 0; x < planes[i].w; ++x) *p++ = flat ? planes[i].flat : Band(i, x, y);
        }
    }
    return out;
}

bool WriteY4m(const std::string &path, const Size &s, const std::vector<std::vector<uint8_t>> &pictures) {
    std::ofstream out(path, std::ios::binary);
    out << "YUV4MPEG2 W" << s.width << " H" << s.height << " F25:1 Ip A1:1 C420mpeg2\n";
    for (const auto &p : pictures) {
        out << "FRAME\n";
        out.write(reinterpret_cast<const char *>(p.data()), static_cast<std::streamsize>(p.size()));
    }
    return static_cast<bool>(out);
}

// The pictures FFmpeg decodes from `path`, in the layout of Size::Picture.
bool Decode(const std::string &path, const Size &s, bool alpha, std::vector<std::vector<uint8_t>> &pictures,
            std::string &error) {
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0 || avformat_find_stream_info(fmt, nullptr) < 0) {
        avformat_close_input(&fmt);
        error = "FFmpeg cannot read the file";
        return false;
    }
    const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec *codec = index >= 0 ? avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id) : nullptr;
    AVCodecContext *ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    bool ok = ctx && packet && frame && avcodec_parameters_to_context(ctx, fmt->streams[index]->codecpar) >= 0 &&
              avcodec_open2(ctx, codec, nullptr) >= 0;
    if (!ok) error = "FFmpeg cannot decode the video";
    const AVPixelFormat want = alpha ? AV_PIX_FMT_YUVA420P : AV_PIX_FMT_YUV420P;
    bool flushing = false;
    while (ok) {
        int ret = avcodec_receive_frame(ctx, frame);
        if (ret == 0) {
            if (frame->width != s.width || frame->height != s.height || frame->format != want) {
                error = "FFmpeg decodes " + std::to_string(frame->width) + "x" + std::to_string(frame->height) + " " +
                        av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
                ok = false;
                break;
            }
            std::vector<uint8_t> p;
            p.reserve(s.Picture(alpha));
            const int planes = alpha ? 4 : 3;
            for (int i = 0; i < planes; ++i) {
                const bool chroma = i == 1 || i == 2;
                const int w = chroma ? s.ChromaWidth() : s.width, h = chroma ? s.ChromaHeight() : s.height;
                for (int y = 0; y < h; ++y) {
                    const uint8_t *row = frame->data[i] + static_cast<ptrdiff_t>(y) * frame->linesize[i];
                    p.insert(p.end(), row, row + w);
                }
            }
            pictures.push_back(std::move(p));
            av_frame_unref(frame);
            continue;
        }
        if (ret == AVERROR_EOF) break;
        if (ret != AVERROR(EAGAIN) || flushing) {
            error = "FFmpeg's decoder fails";
            ok = false;
            break;
        }
        ret = av_read_frame(fmt, packet);
        if (ret < 0) {
            flushing = true;
            avcodec_send_packet(ctx, nullptr);
            continue;
        }
        if (packet->stream_index == index && avcodec_send_packet(ctx, packet) < 0) {
            error = "FFmpeg's decoder refuses a packet";
            ok = false;
        }
        av_packet_unref(packet);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return ok;
}

// Says where one plane differs from its source by more than `tolerance` (on the
// last row, `lastRow`).
bool ComparePlane(const std::string &what, const uint8_t *want, const uint8_t *got, int w, int h, int tolerance,
                  int lastRow) {
    long long bad = 0;
    int worst = 0, wx = 0, wy = 0, x0 = w, x1 = -1, y0 = h, y1 = -1;
    for (int y = 0; y < h; ++y) {
        const int allowed = y == h - 1 ? lastRow : tolerance;
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const int diff = std::abs(static_cast<int>(got[i]) - want[i]);
            if (diff > worst) {
                worst = diff;
                wx = x;
                wy = y;
            }
            if (diff <= allowed) continue;
            ++bad;
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y);
        }
    }
    if (bad == 0) return true;
    const size_t at = static_cast<size_t>(wy) * w + wx;
    Fail("%s: %lld samples off by more than %d, in columns %d-%d of %d and rows %d-%d of %d; the worst at (%d,%d) "
         "is %d, the source's %d\n",
         what.c_str(), bad, tolerance, x0, x1, w, y0, y1, h, wx, wy, got[at], want[at]);
    return false;
}

bool ComparePictures(const std::string &name, const Size &s, const Codec &c,
                     const std::vector<std::vector<uint8_t>> &source, const std::vector<std::vector<uint8_t>> &got) {
    if (got.size() != source.size()) {
        Fail("%s: %zu pictures decoded of %zu\n", name.c_str(), got.size(), source.size());
        return false;
    }
    bool ok = true;
    const std::vector<uint8_t> opaque(s.Luma(), 255);
    for (size_t n = 0; n < got.size(); ++n) {
        const std::string what = name + (n == 0 ? ", flat picture, " : ", patterned picture, ");
        const int tolerance = n == 0 ? c.flat : c.pattern;
        const int last = n == 0 || c.lastChromaRow < 0 ? tolerance : c.lastChromaRow;
        const uint8_t *want = source[n].data(), *have = got[n].data();
        const size_t u = s.Luma(), v = u + s.Chroma(), a = v + s.Chroma();
        const int cw = s.ChromaWidth(), ch = s.ChromaHeight();
        ok &= ComparePlane(what + "Y", want, have, s.width, s.height, tolerance, tolerance);
        ok &= ComparePlane(what + "U", want + u, have + u, cw, ch, tolerance, last);
        ok &= ComparePlane(what + "V", want + v, have + v, cw, ch, tolerance, last);
        if (c.alpha) ok &= ComparePlane(what + "alpha", opaque.data(), have + a, s.width, s.height, c.flat, c.flat);
    }
    return ok;
}

// norvane-flv's command line, as its main runs it.
bool RunProgram(const std::vector<std::string> &args, std::string &error) {
    nflv::CommandLine cl;
    static const volatile std::sig_atomic_t kNoStop = 0;
    if (!nflv::ParseCommandLine(args, cl, error)) return false;
    return cl.command == nflv::Command::kDecode ? nflv::RunDecode(cl.decode, kNoStop, error)
                                                : nflv::RunEncode(cl.encode, kNoStop, error);
}

// The pictures of a 4:2:0 Y4M file of size `s`.
bool ReadY4m(const std::string &path, const Size &s, std::vector<std::vector<uint8_t>> &pictures, std::string &error) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    const auto eol = std::find(bytes.begin(), bytes.end(), '\n');
    const std::string header(bytes.begin(), eol);
    const std::string want = "YUV4MPEG2 W" + std::to_string(s.width) + " H" + std::to_string(s.height) + " ";
    if (header.compare(0, want.size(), want) != 0 || header.find(" C420") == std::string::npos) {
        error = "decode writes '" + header + "'";
        return false;
    }
    const size_t size = s.Picture(false);
    for (auto at = eol + 1; bytes.end() - at >= static_cast<ptrdiff_t>(size + 6); at += static_cast<ptrdiff_t>(size)) {
        at += 6;  // FRAME and its line end
        pictures.emplace_back(at, at + static_cast<ptrdiff_t>(size));
    }
    return true;
}

bool ParseSize(const char *text, Size &s) {
    return std::sscanf(text, "%dx%d", &s.width, &s.height) == 2 && s.width > 0 && s.height > 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<Size> sizes;
    if (argc == 5 && std::string(argv[1]) == "widths") {
        const int first = std::atoi(argv[2]), last = std::atoi(argv[3]), height = std::atoi(argv[4]);
        for (int w = first; w <= last; w += 2) sizes.push_back({w, height});
    } else {
        for (int i = 1; i < argc; ++i) {
            Size s;
            if (!ParseSize(argv[i], s)) {
                std::fprintf(stderr, "usage: size_sweep widths FIRST LAST HEIGHT | WxH...\n");
                return 2;
            }
            sizes.push_back(s);
        }
    }
    if (sizes.empty()) return 2;
    av_log_set_level(AV_LOG_ERROR);  // as norvane-flv's main sets it
    const auto started = std::chrono::steady_clock::now();
    TempDir dir;
    const std::string source = dir / "source.y4m", output = dir / "out.flv", back = dir / "back.y4m";
    int runs = 0, damaged = 0;
    for (const Size &s : sizes) {
        std::vector<std::vector<uint8_t>> pictures;
        for (int n = 0; n < kPictures; ++n) pictures.push_back(MakePicture(s, n == 0));
        if (!WriteY4m(source, s, pictures)) {
            Fail("cannot write %s\n", source.c_str());
            return 1;
        }
        // Enough bits that no codec has to give much of the detail up.
        const std::string rate = std::to_string(std::max<size_t>(2000000, s.Luma() * 25 * 4));
        for (const Codec &c : kCodecs) {
            if (!Takes(c, s)) continue;
            const std::string name = s.Text() + " " + c.name;
            ++runs;
            std::printf("run %s\n", name.c_str());
            std::fflush(stdout);
            std::string error;
            bool ok = RunProgram({"-q", "-y", "--video", c.name, "--audio", "none", "-b:v", rate, source, output}, error);
            if (!ok) Fail("%s: norvane-flv: %s\n", name.c_str(), error.c_str());
            std::vector<std::vector<uint8_t>> decoded;
            if (ok && !Decode(output, s, c.alpha, decoded, error)) {
                Fail("%s: %s\n", name.c_str(), error.c_str());
                ok = false;
            }
            if (ok) ok = ComparePictures(name, s, c, pictures, decoded);
            // VP6 comes back through the library's own decoder too, as FFmpeg decodes it.
            if (ok && c.name[0] == 'v') {
                std::printf("run %s decode\n", name.c_str());
                std::fflush(stdout);
                std::vector<std::vector<uint8_t>> ours;
                ok = RunProgram({"decode", "-q", "-y", output, back}, error) && ReadY4m(back, s, ours, error);
                if (!ok) Fail("%s: norvane-flv decode: %s\n", name.c_str(), error.c_str());
                for (auto &p : decoded) p.resize(s.Picture(false));  // without the alpha
                // The library packs its 4:2:0 pictures into YUY2 with libswscale's bilinear
                // filter, which keeps every row of chroma but the last of a picture that fills
                // its coded height: that one it blends with the row above.
                const Codec library = {c.name, false, 0, 0, 3};
                if (ok) ok = ComparePictures(name + " decode", s, library, decoded, ours);
            }
            if (!ok) ++damaged;
            std::fflush(stdout);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%d runs over %zu sizes (%s to %s) in %.1f s: %d damaged\n", runs, sizes.size(),
                sizes.front().Text().c_str(), sizes.back().Text().c_str(), seconds, damaged);
    return damaged == 0 ? 0 : 1;
}
