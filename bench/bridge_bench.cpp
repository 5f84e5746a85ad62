// SPDX-License-Identifier: LGPL-2.1-or-later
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

#include <time.h>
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

// CPU time of the calling thread, in seconds: both encoders run on it
// (one thread each), and time the machine gives to other programs is left
// out.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

class BridgeSide {
public:
    explicit BridgeSide(int codecId)
        : handle_(VideoEncoder_Open(codecId, kWidth, -kHeight, kFrameRate, kBitRate, kPreset, kKeyFrameInterval,
                                    kThreads, kBufferMs)),
          out_(static_cast<size_t>(kWidth) * kHeight * 4) {}
    ~BridgeSide() { VideoEncoder_Close(handle_); }
    BridgeSide(const BridgeSide &) = delete;
    BridgeSide &operator=(const BridgeSide &) = delete;

    bool ok() const { return handle_ != nullptr; }
    bool Encode(const std::vector<uint8_t> &picture) {
        int size = static_cast<int>(out_.size());
        int key = 0;
        const int r = VideoEncoder_Encode(handle_, picture.data(), VANTOR_PIX_BGRA32, out_.data(), &size, &key);
        benchmark::DoNotOptimize(out_.data());
        return r != 0;
    }

private:
    VantorHandle handle_;
    std::vector<uint8_t> out_;
};

// The same work as a program would write it against libavcodec, with the
// bridge's own settings and converter.
class DirectSide {
public:
    explicit DirectSide(int codecId) {
        if (!vantor::MakeVideoConfig(codecId, kWidth, -kHeight, kFrameRate, kBitRate, kPreset, kKeyFrameInterval,
                                     kThreads, kBufferMs, &config_))
            return;
        codec_ = vantor::OpenVideoCodec(config_);
        converter_ = vantor::OpenVideoConverter(config_);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!codec_ || !converter_ || !frame_ || !packet_) return;
        frame_->format = codec_->pix_fmt;
        frame_->width = kWidth;
        frame_->height = kHeight;
        ok_ = av_frame_get_buffer(frame_, 0) == 0;
    }
    ~DirectSide() {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        sws_freeContext(converter_);
        avcodec_free_context(&codec_);
    }
    DirectSide(const DirectSide &) = delete;
    DirectSide &operator=(const DirectSide &) = delete;

    bool ok() const { return ok_; }
    bool Encode(const std::vector<uint8_t> &picture) {
        // The encoder may still hold the last picture.
        if (av_frame_make_writable(frame_) < 0) return false;
        const uint8_t *src[1];
        int stride[1];
        vantor::BgraRowsTopDown(config_, picture.data(), src, stride);
        sws_scale(converter_, src, stride, 0, kHeight, frame_->data, frame_->linesize);
        frame_->pts = pts_++;
        if (avcodec_send_frame(codec_, frame_) < 0 || avcodec_receive_packet(codec_, packet_) < 0) return false;
        benchmark::DoNotOptimize(packet_->data);
        av_packet_unref(packet_);
        return true;
    }

private:
    vantor::VideoConfig config_;
    AVCodecContext *codec_ = nullptr;
    SwsContext *converter_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *packet_ = nullptr;
    int64_t pts_ = 0;
    bool ok_ = false;
};

// Each iteration encodes the same picture on both sides, in turns, so that
// a slow spell of the machine falls on both alike. The time Google
// Benchmark reports is that of the pair; the counters give each side's.
void BridgeOverDirect(benchmark::State &state) {
    const int codecId = static_cast<int>(state.range(0));
    const auto &pictures = Pictures();
    DirectSide direct(codecId);
    BridgeSide bridge(codecId);
    if (!direct.ok() || !bridge.ok()) {
        state.SkipWithError("could not open the encoders");
        return;
    }
    double directSeconds = 0, bridgeSeconds = 0;
    size_t n = 0;
    for (auto _ : state) {
        const auto &picture = pictures[n++ % pictures.size()];
        const bool bridgeFirst = n % 2 == 0;
        const double t0 = ThreadSeconds();
        const bool first = bridgeFirst ? bridge.Encode(picture) : direct.Encode(picture);
        const double t1 = ThreadSeconds();
        const bool second = bridgeFirst ? direct.Encode(picture) : bridge.Encode(picture);
        const double t2 = ThreadSeconds();
        if (!first || !second) {
            state.SkipWithError("encoding failed");
            break;
        }
        (bridgeFirst ? bridgeSeconds : directSeconds) += t1 - t0;
        (bridgeFirst ? directSeconds : bridgeSeconds) += t2 - t1;
    }
    const double frames = static_cast<double>(n);
    if (frames == 0 || directSeconds <= 0) return;
    state.counters["direct_ms"] = directSeconds * 1000 / frames;
    state.counters["bridge_ms"] = bridgeSeconds * 1000 / frames;
    state.counters["ratio"] = bridgeSeconds / directSeconds;
}

// A fixed count of whole key-frame periods, so that every repetition
// encodes the same frames.
BENCHMARK(BridgeOverDirect)->Name("H263")->Arg(VANTOR_CODEC_H263)->Iterations(250)->Unit(benchmark::kMillisecond);
BENCHMARK(BridgeOverDirect)->Name("H264")->Arg(VANTOR_CODEC_H264)->Iterations(100)->Unit(benchmark::kMillisecond);

// Prints, for each codec, the median over the repetitions of the bridge's
// time over the direct time.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // A program of its own reporter chooses the colours itself.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const auto ratio = run.counters.find("ratio");
            if (ratio != run.counters.end()) ratios_[run.run_name.function_name].push_back(ratio->second.value);
        }
    }

    void PrintRatios() {
        for (auto &[codec, ratios] : ratios_) {
            std::sort(ratios.begin(), ratios.end());
            const double median = ratios[ratios.size() / 2];
            std::printf("%s per frame: bridge / direct libavcodec = %.4f (%+.2f %%, goal <= +3 %%; %zu runs, %.4f to "
                        "%.4f)\n",
                        codec.c_str(), median, (median - 1) * 100, ratios.size(), ratios.front(), ratios.back());
        }
    }

private:
    std::map<std::string, std::vector<double>> ratios_;
};

}  // namespace

int main(int argc, char **argv) {
    // Command-line flags still override this.
    char repetitions[] = "--benchmark_repetitions=5";
    std::vector<char *> args;
    args.reserve(static_cast<size_t>(argc) + 1);
    args.push_back(argv[0]);
    args.push_back(repetitions);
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
