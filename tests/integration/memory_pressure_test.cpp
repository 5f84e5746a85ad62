// SPDX-License-Identifier: LGPL-2.1-or-later
// Opens under an address-space limit, each in a child process of its own:
// whatever runs out, the library answers 0 or 1, and a failed Open leaves no
// thread and no memory behind, so that the next Open succeeds.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "norvane.h"

#include "../support/sanitizers.h"

namespace {

constexpr int64_t kMiB = 1 << 20;

// A field of /proc/self/status ("VmSize", "Threads"), in its own unit.
int64_t Status(const char *field) {
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    int64_t value = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') value = std::atoll(line + n + 1);
    std::fclose(f);
    return value;
}

int64_t AddressSpace() { return Status("VmSize") * 1024; }

bool LimitAddressSpace(rlim_t bytes) {
    rlimit r{};
    if (getrlimit(RLIMIT_AS, &r) != 0) return false;
    r.rlim_cur = bytes;  // the hard limit stays, so that the limit can be lifted again
    return setrlimit(RLIMIT_AS, &r) == 0;
}

// Runs `body` in a child; the child's report (empty: all well) comes back
// through a pipe. A child killed by a signal is reported as such.
std::string InChild(const std::function<std::string()> &body) {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid < 0) return "no fork";
    if (pid == 0) {
        close(fds[0]);
        std::string report;
        try {
            report = body();
        } catch (...) {
            report = "an exception came out of the library";
        }
        if (!report.empty() && write(fds[1], report.data(), report.size()) < 0) _exit(3);
        _exit(0);
    }
    close(fds[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return report + "killed by signal " + std::to_string(WTERMSIG(status));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return report + "exited with " + std::to_string(status);
    return report;
}

FlvEncoderSettings Video(int codec, int width, int height, int threads) {
    FlvEncoderSettings s{};
    s.codec = codec;
    s.bitRate = 2000000;
    s.width = width;
    s.height = height;
    s.keyFrameInterval = -1;
    s.bridgeParam2 = threads;
    return s;
}

FlvEncoderSettings Audio(int codec) {
    FlvEncoderSettings s{};
    s.codec = codec;
    s.bitRate = 64000;
    s.soundRate = 3;
    s.soundType = 1;
    return s;
}

// Takes the heap's free memory in small blocks until none is left, chained
// through the blocks themselves so that keeping them needs nothing more.
struct HeapFiller {
    void *first = nullptr;
    void Fill() {
        for (int i = 0; i < (1 << 22); ++i) {
            void *block = std::malloc(4096);
            if (!block) return;
            *static_cast<void **>(block) = first;
            first = block;
        }
    }
    void Release() {
        while (first) {
            void *next = *static_cast<void **>(first);
            std::free(first);
            first = next;
        }
    }
};

int Open(int isVideo, const FlvEncoderSettings &s) {
    FlvEncoderHandle h = FlvEncoder_Create(isVideo, s.codec);
    if (!h) return -1;
    const int opened = FlvEncoder_Open(h, &s);
    FlvEncoder_Free(h);
    return opened;
}

#if defined(NORVANE_ASAN)
#define SKIP_UNDER_ASAN() GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves"
#else
#define SKIP_UNDER_ASAN() (void)0
#endif

TEST(MemoryPressure, LargeVideoOpensAnswerUnderEveryAddressSpaceLimit) {
    SKIP_UNDER_ASAN();
    struct Case {
        const char *name;
        FlvEncoderSettings settings;
    } cases[] = {
        {"H.263 4080x4080", Video(NORVANE_VIDEO_H263, 4080, 4080, 0)},
        {"VP6 4080x4080", Video(NORVANE_VIDEO_VP6, 4080, 4080, 0)},
        {"VP6 alpha 4080x4080", Video(NORVANE_VIDEO_VP6_ALPHA, 4080, -4080, 0)},
        {"H.264 3840x2160", Video(NORVANE_VIDEO_H264, 3840, 2160, 0)},
        {"H.264 4080x4080, 8 threads", Video(NORVANE_VIDEO_H264, 4080, 4080, 8)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // From what the process holds already up to where every Open succeeds.
        for (int64_t extra = 0; extra <= 2400 * kMiB; extra += 150 * kMiB) {
            const std::string report = InChild([&] {
                if (!LimitAddressSpace(static_cast<rlim_t>(AddressSpace() + extra))) return std::string("no limit");
                const int opened = Open(1, c.settings);
                return opened == 0 || opened == 1 ? std::string() : "answered " + std::to_string(opened);
            });
            EXPECT_EQ(report, "") << "limit " << extra / kMiB << " MB above what the process holds";
        }
        EXPECT_EQ(Open(1, c.settings), 1) << "does not open without a limit";
    }
}

TEST(MemoryPressure, LargeDecoderOpensAnswerUnderEveryAddressSpaceLimit) {
    SKIP_UNDER_ASAN();
    auto open = [] {
        FlvDecoderHandle d = FlvDecoder_Create(1, NORVANE_VIDEO_VP6);
        if (!d) return -1;
        const int opened = FlvDecoder_Open(d, 0, 4080, 4080);
        FlvDecoder_Free(d);
        return opened;
    };
    for (int64_t extra = 0; extra <= 600 * kMiB; extra += 50 * kMiB) {
        const std::string report = InChild([&] {
            if (!LimitAddressSpace(static_cast<rlim_t>(AddressSpace() + extra))) return std::string("no limit");
            const int opened = open();
            return opened == 0 || opened == 1 ? std::string() : "answered " + std::to_string(opened);
        });
        EXPECT_EQ(report, "") << "limit " << extra / kMiB << " MB above what the process holds";
    }
    EXPECT_EQ(open(), 1) << "does not open without a limit";
}

TEST(MemoryPressure, AFailedOpenLeavesNoThreadNorMemoryAndTheNextOpenSucceeds) {
    SKIP_UNDER_ASAN();
    struct Case {
        const char *name;
        int isVideo;
        FlvEncoderSettings settings;
        int64_t room;   // address space left above what the process holds
        bool fillHeap;  // and none of it left in the heap either
    } cases[] = {
        {"H.264 3840x2160, 8 threads", 1, Video(NORVANE_VIDEO_H264, 3840, 2160, 8), 300 * kMiB, false},
        {"VP6 4080x4080", 1, Video(NORVANE_VIDEO_VP6, 4080, 4080, 0), 64 * kMiB, false},
        {"AAC", 0, Audio(NORVANE_AUDIO_AAC), 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string report = InChild([&]() -> std::string {
            const int64_t threads = Status("Threads");
            const int64_t held = AddressSpace();
            if (!LimitAddressSpace(static_cast<rlim_t>(held + c.room))) return "no limit";
            HeapFiller heap;
            if (c.fillHeap) heap.Fill();
            int opened = 0;
            for (int i = 0; i < 3; ++i) opened |= Open(c.isVideo, c.settings);
            heap.Release();
            if (!LimitAddressSpace(RLIM_INFINITY)) return "the limit stays";
            if (opened) return "opened under the limit";
            std::string out;
            if (Status("Threads") != threads)
                out += std::to_string(Status("Threads") - threads) + " threads left behind; ";
            const int64_t grown = AddressSpace() - held;
            if (grown > 32 * kMiB) out += std::to_string(grown / kMiB) + " MB of address space left behind; ";
            if (Open(c.isVideo, c.settings) != 1) out += "the next Open fails; ";
            return out;
        });
        EXPECT_EQ(report, "");
    }
}

}  // namespace
