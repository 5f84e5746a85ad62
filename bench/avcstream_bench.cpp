// SPDX-License-Identifier: LGPL-2.1-or-later
// The H.264 stream conversion on frames like the bridge's: conversion and
// packaging against memcpy of the same bytes, and the word-at-a-time
// start-code scan against the byte-by-byte reading. Prints the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/avcstream.h"
#include "startcode_reference.h"

namespace {

constexpr double kConvertGoal = 3.0;  // at most this many memcpy times
constexpr double kScanGoal = 4.0;     // at least this many times faster

// Entropy-coded payload: random bytes with emulation prevention (ITU-T
// H.264 7.4.1), so that no start code appears inside a unit.
void AppendPayload(std::vector<uint8_t> &out, size_t size, std::mt19937 &rng) {
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        auto b = static_cast<uint8_t>(rng());
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    if (out.back() == 0) out.push_back(0x80);  // rbsp trailing bits
}

void AppendUnit(std::vector<uint8_t> &out, uint8_t header, size_t size, bool fourByteStartCode, std::mt19937 &rng) {
    if (fourByteStartCode) out.push_back(0);
    out.insert(out.end(), {0, 0, 1, header});
    AppendPayload(out, size, rng);
}

// An access unit of about `size` bytes as an x264-like encoder writes it:
// delimiter, parameter sets and SEI behind four-byte start codes, then
// slices of mixed sizes, the later ones behind three-byte start codes.
std::vector<uint8_t> MakeFrame(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> frame;
    frame.insert(frame.end(), {0, 0, 0, 1, 0x09, 0xF0});
    if (size >= 4096) {
        AppendUnit(frame, 0x67, 8 + rng() % 16, true, rng);
        AppendUnit(frame, 0x68, 3 + rng() % 4, true, rng);
        AppendUnit(frame, 0x06, 20 + rng() % 600, true, rng);
    }
    bool first = true;
    while (frame.size() + 8 < size) {
        const size_t left = size - frame.size() - 8;
        // Log-uniform slice sizes from 40 bytes to the rest of the frame.
        const double span = std::log(static_cast<double>(left < 40 ? 40 : left) / 40.0);
        size_t slice = static_cast<size_t>(40.0 * std::exp(span * std::uniform_real_distribution<double>(0, 1)(rng)));
        if (slice > left) slice = left;
        AppendUnit(frame, first ? 0x65 : 0x41, slice, first || rng() % 4 == 0, rng);
        first = false;
    }
    return frame;
}

struct FrameSet {
    std::map<size_t, std::vector<uint8_t>> frames;
    FrameSet() {
        for (size_t size : {size_t{1} << 10, size_t{16} << 10, size_t{256} << 10, size_t{1} << 20})
            frames[size] = MakeFrame(size, static_cast<uint32_t>(size));
    }
    static const FrameSet &Get() {
        static const FrameSet set;
        return set;
    }
};

const std::vector<uint8_t> &Frame(const benchmark::State &state) {
    return FrameSet::Get().frames.at(static_cast<size_t>(state.range(0)));
}

void Memcpy(benchmark::State &state) {
    const auto &frame = Frame(state);
    std::vector<uint8_t> out(frame.size() + frame.size() / 3 + 4);
    for (auto _ : state) {
        std::memcpy(out.data(), frame.data(), frame.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

// What the H.264 encoder does with the bridge's output: convert into a
// temporary byte string, then the packet header and the units into the
// payload buffer.
void ConvertAndPackage(benchmark::State &state) {
    const auto &frame = Frame(state);
    std::vector<uint8_t> payload(frame.size() + frame.size() / 3 + 4);
    for (auto _ : state) {
        norvane::ByteString nalus;
        if (!norvane::ConvertAnnexBToLengthPrefixed(frame.data(), frame.size(), nalus)) state.SkipWithError("grow");
        payload[0] = 1;
        payload[1] = payload[2] = payload[3] = 0;
        std::memcpy(payload.data() + 4, nalus.data(), nalus.size());
        benchmark::DoNotOptimize(payload.data());
        benchmark::ClobberMemory();
    }
}

template <const uint8_t *(*Find)(const uint8_t *, const uint8_t *)>
size_t CountStartCodes(const std::vector<uint8_t> &frame) {
    const uint8_t *end = frame.data() + frame.size();
    size_t count = 0;
    for (const uint8_t *s = Find(frame.data(), end); s != end; s = Find(s + 3, end)) ++count;
    return count;
}

template <const uint8_t *(*Find)(const uint8_t *, const uint8_t *)>
void Scan(benchmark::State &state) {
    const auto &frame = Frame(state);
    for (auto _ : state) benchmark::DoNotOptimize(CountStartCodes<Find>(frame));
}

// The machine's speed drifts while the benchmarks run: each one runs in
// several interleaved repetitions and the ratios take the fastest of them.
void Sizes(benchmark::internal::Benchmark *b) {
    for (const auto &entry : FrameSet::Get().frames) b->Arg(static_cast<int64_t>(entry.first));
    b->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); });
}

BENCHMARK(Memcpy)->Apply(Sizes);
BENCHMARK(ConvertAndPackage)->Apply(Sizes);
BENCHMARK(Scan<norvane::FindStartCode>)->Name("ScanWords")->Apply(Sizes);
BENCHMARK(Scan<testsupport::FindStartCodeBytewise>)->Name("ScanBytewise")->Apply(Sizes);

// Keeps the time per iteration of every run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        // Single runs when repetitions are turned off, else their fastest.
        std::vector<Run> kept;
        for (const auto &run : runs) {
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool fastest = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
            if (!single && !fastest) continue;
            kept.push_back(run);
            if (!run.error_occurred)
                times_[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(kept);
    }

    // False when a goal is missed.
    bool PrintRatios() const {
        bool met = true;
        std::printf("\n%-10s %28s %30s\n", "frame", "convert+package / memcpy", "bytewise scan / word scan");
        for (const auto &entry : FrameSet::Get().frames) {
            const std::string arg = "/" + std::to_string(entry.first);
            const double convert = Ratio("ConvertAndPackage" + arg, "Memcpy" + arg);
            const double scan = Ratio("ScanBytewise" + arg, "ScanWords" + arg);
            const bool convertMet = convert >= 0 && convert <= kConvertGoal;
            const bool scanMet = scan >= kScanGoal;
            met = met && convertMet && scanMet;
            std::printf("%-10s %s %s\n", (std::to_string(entry.first >> 10) + " KiB").c_str(),
                        Column(convert, convertMet, 28).c_str(), Column(scan, scanMet, 30).c_str());
        }
        std::printf("goals: convert+package <= %.1fx memcpy, word scan >= %.1fx faster than bytewise\n", kConvertGoal,
                    kScanGoal);
        return met;
    }

private:
    static std::string Column(double ratio, bool met, int width) {
        char text[64];
        if (ratio < 0) std::snprintf(text, sizeof text, "%*s", width, "-");
        else std::snprintf(text, sizeof text, "%*.2fx %-6s", width - 8, ratio, met ? "ok" : "MISSED");
        return text;
    }

    double Ratio(const std::string &numerator, const std::string &denominator) const {
        const auto n = times_.find(numerator);
        const auto d = times_.find(denominator);
        if (n == times_.end() || d == times_.end() || d->second <= 0) return -1;
        return n->second / d->second;
    }

    std::map<std::string, double> times_;  // per iteration, all in the default unit
};

// Both scans must find the same start codes, and the conversion must
// keep every byte, before any time means anything.
bool Verify() {
    for (const auto &entry : FrameSet::Get().frames) {
        const auto &frame = entry.second;
        if (CountStartCodes<norvane::FindStartCode>(frame) != CountStartCodes<testsupport::FindStartCodeBytewise>(frame))
            return false;
        norvane::ByteString nalus;
        if (!norvane::ConvertAnnexBToLengthPrefixed(frame.data(), frame.size(), nalus)) return false;
        size_t units = 0;
        for (size_t at = 0; at + 4 <= nalus.size(); at += 4 + nalus.Read32(at)) ++units;
        // Each three-byte start code makes its unit's length one byte longer.
        if (units != CountStartCodes<testsupport::FindStartCodeBytewise>(frame) || nalus.size() < frame.size() ||
            nalus.size() - frame.size() > units)
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    // Defaults that the command line may override.
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_display_aggregates_only=true";
    static char minTime[] = "--benchmark_min_time=0.2";
    std::vector<char *> args = {argv[0], repetitions, interleave, aggregates, minTime};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!Verify()) {
        std::fprintf(stderr, "the scans or the conversion disagree\n");
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
