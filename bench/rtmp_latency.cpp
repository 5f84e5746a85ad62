// SPDX-License-Identifier: LGPL-2.1-or-later
// Latency of live publishing: the time from a picture entering the library to its
// frame coming out of a player's decoder, through an RTMP server on this machine.
// Each picture carries the moment it was handed to the encoder as a row of black
// and white blocks; the player reads it back from the decoded picture, on the same
// clock. Printed beside the frame interval, the time one picture waits at most for
// the next.
//
// Usage: norvane_bench_rtmp_latency rtmp://127.0.0.1:PORT/live [SECONDS]
// bench/rtmp_latency.sh starts a private server and runs it.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "library/codec_table.h"
#include "library/video_encoder.h"
#include "flv/writer.h"
#include "output/publish.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 640, kHeight = 480, kFps = 25;
constexpr int kBits = 32, kBlock = 16;  // a 32-bit microsecond stamp, one 16x16 block a bit
const Clock::time_point g_epoch = Clock::now();

uint32_t Micros(Clock::time_point t) {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(t - g_epoch).count());
}

// Moving bands under the stamp, so the encoder has real work to do.
void Draw(std::vector<uint8_t> &bgra, long long frame, uint32_t stamp) {
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t *p = &bgra[(static_cast<size_t>(y) * kWidth + x) * 4];
            const int v = (x + y + static_cast<int>(frame) * 4) & 255;
            p[0] = static_cast<uint8_t>(v);
            p[1] = static_cast<uint8_t>(255 - v);
            p[2] = static_cast<uint8_t>((x * 2 + static_cast<int>(frame)) & 255);
            p[3] = 255;
        }
    }
    for (int b = 0; b < kBits; ++b) {
        const uint8_t level = (stamp >> (kBits - 1 - b)) & 1 ? 255 : 0;
        for (int y = 0; y < kBlock; ++y)
            for (int x = 0; x < kBlock; ++x) {
                uint8_t *p = &bgra[(static_cast<size_t>(y) * kWidth + b * kBlock + x) * 4];
                p[0] = p[1] = p[2] = level;
            }
    }
}

// The stamp from a decoded picture's luma: the middle of each block, light or dark.
uint32_t ReadStamp(const AVFrame *f) {
    uint32_t stamp = 0;
    for (int b = 0; b < kBits; ++b) {
        const uint8_t luma = f->data[0][static_cast<size_t>(kBlock / 2) * f->linesize[0] + b * kBlock + kBlock / 2];
        stamp = stamp << 1 | (luma > 128 ? 1u : 0u);
    }
    return stamp;
}

struct Result {
    std::vector<double> latencies;  // milliseconds
    std::string error;
};

// Plays the stream and measures each decoded frame against its stamp.
void Pull(const std::string &url, const std::atomic<bool> &done, Result &r) {
    AVFormatContext *fmt = nullptr;
    AVDictionary *opts = nullptr;
    av_dict_set(&opts, "fflags", "nobuffer", 0);
    // The stream's end is a second without data.
    av_dict_set(&opts, "rw_timeout", "1000000", 0);
    int ret = avformat_open_input(&fmt, url.c_str(), nullptr, &opts);
    av_dict_free(&opts);
    if (ret < 0) {
        r.error = "the player could not open the stream";
        return;
    }
    AVCodecContext *dec = nullptr;
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    int index = -1;
    while (!done || index >= 0) {
        if (av_read_frame(fmt, pkt) < 0) break;
        if (index < 0) {
            for (unsigned i = 0; i < fmt->nb_streams; ++i) {
                if (fmt->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
                const AVCodec *codec = avcodec_find_decoder(fmt->streams[i]->codecpar->codec_id);
                if (!codec) break;
                dec = avcodec_alloc_context3(codec);
                avcodec_parameters_to_context(dec, fmt->streams[i]->codecpar);
                dec->flags |= AV_CODEC_FLAG_LOW_DELAY;
                dec->thread_count = 1;
                if (avcodec_open2(dec, codec, nullptr) < 0) avcodec_free_context(&dec);
                else index = static_cast<int>(i);
                break;
            }
        }
        if (dec && pkt->stream_index == index && avcodec_send_packet(dec, pkt) >= 0) {
            while (avcodec_receive_frame(dec, frame) == 0) {
                const uint32_t now = Micros(Clock::now());
                r.latencies.push_back((now - ReadStamp(frame)) / 1000.0);
                av_frame_unref(frame);
            }
        }
        av_packet_unref(pkt);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
}

bool Publish(const std::string &url, nflv::VideoCodec codec, double seconds, std::string &error) {
    static volatile std::sig_atomic_t never = 0;
    nflv::VideoSetup s;
    s.codec = codec;
    s.width = kWidth;
    s.height = kHeight;
    s.bitRate = 1500000;
    s.frameRate = {kFps, 1};
    s.keyFrameInterval = kFps * 2;
    nflv::VideoEncoder enc;
    if (!enc.Open(s, error)) return false;
    flv::StreamInfo info;
    info.hasVideo = true;
    info.videoCodec = static_cast<uint8_t>(nflv::Row(codec).flvId);
    info.width = kWidth;
    info.height = kHeight;
    info.frameRate = kFps;
    auto sink = nflv::OpenPublish(url, never, 5, s.bitRate, error);
    flv::Writer writer;
    if (!sink || !writer.Open(std::move(sink), info, error) || !writer.WriteHeaders(enc.SequenceHeader(), {}, error))
        return false;
    std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * kHeight * 4);
    const long long frames = static_cast<long long>(seconds * kFps);
    const Clock::time_point start = Clock::now();
    for (long long n = 0; n < frames; ++n) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(n * 1000000 / kFps));
        // Drawn first: the stamp is the moment the picture goes into the library.
        Draw(picture, n, 0);
        Draw(picture, n, Micros(Clock::now()));
        const unsigned char *payload;
        int size;
        bool key;
        if (!enc.Encode(picture.data(), payload, size, key, error)) return false;
        if (size > 0 &&
            !writer.WriteVideo(static_cast<uint32_t>(n * 1000 / kFps), key, payload, static_cast<size_t>(size), error))
            return false;
    }
    return writer.Close(seconds, error);
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s rtmp://HOST:PORT/APP [SECONDS]\n", argv[0]);
        return 2;
    }
    const std::string base = argv[1];
    const double seconds = argc > 2 ? std::atof(argv[2]) : 4;
    av_log_set_level(AV_LOG_ERROR);
    std::printf("%-6s %8s %8s %8s %8s %16s\n", "codec", "frames", "median", "p90", "max", "frame interval");
    const struct { const char *name; nflv::VideoCodec codec; } codecs[] = {{"h264", nflv::VideoCodec::kH264},
                                                                          {"vp6", nflv::VideoCodec::kVp6}};
    int status = 0;
    for (const auto &c : codecs) {
        if (!nflv::HasEncoder(c.codec)) {
            std::printf("%-6s (no encoder in this library)\n", c.name);
            continue;
        }
        const std::string url = base + "/latency-" + c.name;
        std::atomic<bool> done{false};
        Result r;
        std::thread player(Pull, url, std::cref(done), std::ref(r));
        // The player waits at the server for the stream to begin.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::string error;
        const bool ok = Publish(url, c.codec, seconds, error);
        done = true;
        player.join();
        if (!ok || r.latencies.empty()) {
            std::printf("%-6s failed: %s\n", c.name, ok ? r.error.c_str() : error.c_str());
            status = 1;
            continue;
        }
        std::printf("%-6s %8zu %6.1fms %6.1fms %6.1fms %14.1fms\n", c.name, r.latencies.size(),
                    Percentile(r.latencies, 0.5), Percentile(r.latencies, 0.9), Percentile(r.latencies, 1.0),
                    1000.0 / kFps);
    }
    return status;
}
