// What the bridge costs per frame over using libavcodec directly: the same
// encoder settings and the same colour conversion, called without the
// bridge. Prints, for H.263 and H.264, the bridge's time over the direct
// time (goal: at most 1.03).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "vantor.h"
#include "video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr double kFrameRate = 25.0;
constexpr uint32_t kBitRate = 800000;
constexpr int kKeyFrameInterval = 25;
constexpr int32_t kPreset = 0;   // the bridge's default
constexpr int32_t kThreads = 1;  // one thread: steadier figures on a shared machine
constexpr int32_t kBufferMs = 0;
constexpr int kPictures = 50;

// Top-row-first BGRA pictures that move and carry texture, so that both
// encoders work as on real video.
const std::vector<std::vector<uint8_t>> &Pictures() {
    static const std::vector<std::vector<uint8_t>> pictures = [] {
        std::vector<std::vector<uint8_t>> all;
        for (int n = 0; n < kPictures; ++n) {
            std::vector<uint8_t> p(static_cast<size_t>(kWidth) * kHeight * 4);
            uint32_t noise = 12345u + static_cast<uint32_t>(n);
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    noise = noise * 1103515245u + 12345u;
                    uint8_t *px = &p[(static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 4];
                    const int sx = x + 3 * n, sy = y + 2 * n;
                    px[0] = static_cast<uint8_t>(sx * 255 / kWidth + ((noise >> 24) & 15));
                    px[1] = static_cast<uint8_t>(((sx / 32 + sy / 32) & 1) ? 200 : 40);
                    px[2] = static_cast<uint8_t>(sy * 255 / kHeight);
                    px[3] = 255;
                }
            }
            all.push_back(std::move(p));
        }
        return all;
    }();
    return pictures;
}

int CodecId(const benchmark::State &state) { return static_cast<int>(state.range(0)); }

void Bridge(benchmark::State &state) {
    const auto &pictures = Pictures();
    VantorHandle h = VideoEncoder_Open(CodecId(state), kWidth, -kHeight, kFrameRate, kBitRate, kPreset,
                                       kKeyFrameInterval, kThreads, kBufferMs);
    if (!h) {
        state.SkipWithError("VideoEncoder_Open failed");
        return;
    }
    std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 4);
    size_t n = 0;
    for (auto _ : state) {
        int size = static_cast<int>(out.size());
        int key = 0;
        if (!VideoEncoder_Encode(h, pictures[n++ % pictures.size()].data(), VANTOR_PIX_BGRA32, out.data(), &size,
                                 &key)) {
            state.SkipWithError("VideoEncoder_Encode failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    VideoEncoder_Close(h);
}

// The same work as a program would write it against libavcodec, with the
// bridge's own settings and converter.
void Direct(benchmark::State &state) {
    const auto &pictures = Pictures();
    vantor::VideoConfig config;
    if (!vantor::MakeVideoConfig(CodecId(state), kWidth, -kHeight, kFrameRate, kBitRate, kPreset, kKeyFrameInterval,
                                 kThreads, kBufferMs, &config)) {
        state.SkipWithError("settings refused");
        return;
    }
    AVCodecContext *codec = vantor::OpenVideoCodec(config);
    SwsContext *converter = vantor::OpenVideoConverter(config);
    AVFrame *frame = av_frame_alloc();
    AVPacket *packet = av_packet_alloc();
    bool ok = codec && converter && frame && packet;
    if (ok) {
        frame->format = codec->pix_fmt;
        frame->width = kWidth;
        frame->height = kHeight;
        ok = av_frame_get_buffer(frame, 0) == 0;
    }
    if (!ok) state.SkipWithError("could not set up libavcodec");
    int64_t pts = 0;
    size_t n = 0;
    for (auto _ : state) {
        if (!ok) break;
        // The encoder may still hold the last picture.
        if (av_frame_make_writable(frame) < 0) {
            state.SkipWithError("av_frame_make_writable failed");
            break;
        }
        const uint8_t *src[1];
        int stride[1];
        vantor::BgraRowsTopDown(config, pictures[n++ % pictures.size()].data(), src, stride);
        sws_scale(converter, src, stride, 0, kHeight, frame->data, frame->linesize);
        frame->pts = pts++;
        if (avcodec_send_frame(codec, frame) < 0 || avcodec_receive_packet(codec, packet) < 0) {
            state.SkipWithError("encoding failed");
            break;
        }
        benchmark::DoNotOptimize(packet->data);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    sws_freeContext(converter);
    avcodec_free_context(&codec);
}

// Both sides encode the same frames: a fixed count, whole key-frame periods.
BENCHMARK(Direct)->Name("H263/direct")->Arg(VANTOR_CODEC_H263)->Iterations(250)->Unit(benchmark::kMillisecond);
BENCHMARK(Bridge)->Name("H263/bridge")->Arg(VANTOR_CODEC_H263)->Iterations(250)->Unit(benchmark::kMillisecond);
BENCHMARK(Direct)->Name("H264/direct")->Arg(VANTOR_CODEC_H264)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(Bridge)->Name("H264/bridge")->Arg(VANTOR_CODEC_H264)->Iterations(100)->Unit(benchmark::kMillisecond);

// Keeps the fastest repetition of each benchmark, the one least disturbed
// by other work on the machine, and prints the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // A program of its own reporter chooses the colours itself.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            const std::string name = run.run_name.function_name;
            const double perFrame = run.GetAdjustedCPUTime();
            auto it = best_.find(name);
            if (it == best_.end() || perFrame < it->second) best_[name] = perFrame;
        }
    }

    void PrintRatios() const {
        for (const char *codec : {"H263", "H264"}) {
            const auto direct = best_.find(std::string(codec) + "/direct");
            const auto bridge = best_.find(std::string(codec) + "/bridge");
            if (direct == best_.end() || bridge == best_.end() || direct->second <= 0) continue;
            const double ratio = bridge->second / direct->second;
            std::printf("%s per frame: bridge / direct libavcodec = %.4f (%+.2f %%, goal <= +3 %%)\n", codec, ratio,
                        (ratio - 1) * 100);
        }
    }

private:
    std::map<std::string, double> best_;
};

}  // namespace

int main(int argc, char **argv) {
    // Repetitions in random order, so that a slow spell of the machine does
    // not fall on one side only; command-line flags still override these.
    char repetitions[] = "--benchmark_repetitions=5";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char *> args;
    args.reserve(static_cast<size_t>(argc) + 2);
    args.push_back(argv[0]);
    args.push_back(repetitions);
    args.push_back(interleave);
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
