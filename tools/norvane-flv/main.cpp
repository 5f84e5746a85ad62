// SPDX-License-Identifier: LGPL-2.1-or-later
// norvane-flv: any input, or a built-in test source, to a playable FLV file.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <exception>
#include <new>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/usage.h"
#include "common/memory.h"
#include "decode/decode.h"
#include "encode/encode.h"

#ifndef NORVANE_FLV_VERSION
#define NORVANE_FLV_VERSION "0"
#endif

namespace {

volatile std::sig_atomic_t g_stop = 0;

pthread_t g_main;

// Both signals are held while one is handled, so a second one that came with it
// shows as pending here and counts at once. Only the watcher takes them, so one
// cannot wait on another thread while the main loop finishes and renames the file.
extern "C" void OnSignal(int) {
    sigset_t pending;
    const bool another = sigpending(&pending) == 0 &&
                         (sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1);
    if (g_stop < 2) g_stop = another ? 2 : g_stop + 1;
    // No SA_RESTART: a read or write the main thread waits in (a pipe) returns.
    pthread_kill(g_main, SIGUSR2);
}

extern "C" void OnWake(int) {}

extern "C" void *WatchSignals(void *) {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    for (;;) pause();
}

// Every thread started from here on, ours or FFmpeg's, inherits the two signals blocked.
bool CatchStops() {
    g_main = pthread_self();
    struct sigaction action = {};
    action.sa_handler = OnWake;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR2, &action, nullptr);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    action.sa_handler = OnSignal;
    action.sa_mask = stops;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    pthread_t watcher;
    const int failed = pthread_create(&watcher, nullptr, WatchSignals, nullptr);
    if (failed != 0) {
        std::fprintf(stderr, "norvane-flv: cannot start a thread: %s\n", nflv::ThreadFailure(failed).c_str());
        return false;
    }
    pthread_detach(watcher);
    return true;
}

// FFmpeg's own line on a failure (whether stderr is a terminal) would leave another
// errno than the failure's, which tells a want of memory.
extern "C" __attribute__((format(printf, 3, 0))) void LogKeepingErrno(void *avcl, int level, const char *fmt,
                                                                       va_list vl) {
    const int saved = errno;
    av_log_default_callback(avcl, level, fmt, vl);
    errno = saved;
}

void PrintVersion() {
    const unsigned f = avformat_version(), c = avcodec_version();
    std::printf("norvane-flv " NORVANE_FLV_VERSION "\nlibavformat %u.%u.%u, libavcodec %u.%u.%u\n", f >> 16,
                f >> 8 & 0xFF, f & 0xFF, c >> 16, c >> 8 & 0xFF, c & 0xFF);
}

int Main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    nflv::CommandLine cl;
    std::string error;
    if (!nflv::ParseCommandLine(args, cl, error)) {
        std::fprintf(stderr, "norvane-flv: %s\nTry 'norvane-flv --help'.\n", error.c_str());
        return 2;
    }
    switch (cl.command) {
    case nflv::Command::kHelp:
        std::fputs(nflv::Usage().c_str(), stdout);
        return 0;
    case nflv::Command::kVersion:
        PrintVersion();
        return 0;
    case nflv::Command::kEncoders:
        std::fputs(nflv::EncodersText().c_str(), stdout);
        return 0;
    case nflv::Command::kEncode:
    case nflv::Command::kDecode:
        break;
    }
    // FFmpeg's own notes would mix with ours; its errors still show.
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(LogKeepingErrno);
    if (!CatchStops()) return 1;
    // A reader that goes away (a closed pipe) is an error we report, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    const bool ok = cl.command == nflv::Command::kEncode ? nflv::RunEncode(cl.encode, g_stop, error)
                                                         : nflv::RunDecode(cl.decode, g_stop, error);
    if (!ok) {
        std::fprintf(stderr, "norvane-flv: %s\n", error.c_str());
        return g_stop ? 130 : 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // What the jobs do not catch themselves, before any output was made.
    try {
        return Main(argc, argv);
    } catch (const std::bad_alloc &) {
        std::fputs("norvane-flv: not enough memory\n", stderr);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "norvane-flv: %s\n", e.what());
    }
    return 1;
}
