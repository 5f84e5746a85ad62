// SPDX-License-Identifier: LGPL-2.1-or-later
#include "output/publish.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

#include "common/address.h"

namespace nflv {

namespace {

using Clock = std::chrono::steady_clock;

// Closing after a failure tells the server the stream is over, so the name is free
// for the next run, but waits no longer than this for a server that does not listen.
constexpr double kCloseAfterFailureSeconds = 1;
// The kernel doubles what it is asked for: half a second of the stream asks for about one.
constexpr uint64_t kMinSendBuffer = 16 << 10;
constexpr uint64_t kMaxSendBuffer = 4 << 20;

std::string AvError(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// FFmpeg's RTMP client says why the server refused only through av_log; while one
// of our calls runs, what it says on this thread is kept for our own message.
thread_local std::string *t_said = nullptr;
void (*g_previousLog)(void *, int, const char *, va_list) = av_log_default_callback;

// The format comes from FFmpeg's own av_log calls.
extern "C" __attribute__((format(printf, 3, 0))) void KeepLog(void *avcl, int level, const char *fmt, va_list vl) {
    const int saved = errno;  // a failure's own, which tells a want of memory
    if (!t_said || level > AV_LOG_ERROR) {
        g_previousLog(avcl, level, fmt, vl);
        errno = saved;
        return;
    }
    char line[512];
    std::vsnprintf(line, sizeof line, fmt, vl);
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == ' ')) --n;
    // Nothing may be thrown back into FFmpeg: a line that does not fit in memory is lost.
    try {
        if (n > 0 && !t_said->empty()) *t_said += "; ";
        t_said->append(line, n);
    } catch (const std::bad_alloc &) {
    }
    errno = saved;
}

class KeepingLog {
public:
    explicit KeepingLog(std::string &said) : previous_(t_said) {
        said.clear();
        t_said = &said;
    }
    ~KeepingLog() { t_said = previous_; }
    KeepingLog(const KeepingLog &) = delete;
    KeepingLog &operator=(const KeepingLog &) = delete;

private:
    std::string *previous_;
};

void InstallLogKeeper() {
    static const bool installed = [] {
        av_log_set_callback(KeepLog);
        return true;
    }();
    (void)installed;
}

// Stream sockets this process holds.
std::set<int> StreamSockets() {
    std::set<int> fds;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) return fds;
    while (const dirent *d = readdir(dir)) {
        char *end;
        const long fd = std::strtol(d->d_name, &end, 10);
        struct stat st;
        int type = 0;
        socklen_t len = sizeof type;
        if (*end || fd < 0 || fd == dirfd(dir) || fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode) ||
            getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
            continue;
        fds.insert(static_cast<int>(fd));
    }
    closedir(dir);
    return fds;
}

class PublishSink final : public Sink {
public:
    PublishSink(const std::string &url, const volatile std::sig_atomic_t &stop, double timeout, int sendBuffer)
        : url_(url), shown_(RedactedUrl(url)), stop_(stop), sendBuffer_(sendBuffer),
          timeout_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout))),
          timeoutSeconds_(timeout) {}

    ~PublishSink() override {
        if (!pb_) return;
        // The server learns the stream ended, unless it no longer answers.
        deadline_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(kCloseAfterFailureSeconds));
        std::string said;
        KeepingLog keep(said);
        avio_closep(&pb_);
    }

    bool Open(std::string &error) {
        avformat_network_init();
        InstallLogKeeper();
        const AVIOInterruptCB cb = {&PublishSink::Interrupted, this};
        std::string said;
        Arm();
        int ret;
        const std::set<int> before = sendBuffer_ > 0 ? StreamSockets() : std::set<int>{};
        {
            KeepingLog keep(said);
            // Direct: each tag leaves as soon as the writer hands it over.
            ret = avio_open2(&pb_, url_.c_str(), AVIO_FLAG_WRITE | AVIO_FLAG_DIRECT, &cb, nullptr);
        }
        // nginx, for one, closes the connection on an application it does not serve.
        if (ret == AVERROR(EIO) && said.empty()) said = "the server closed the connection";
        if (ret < 0) return Fail(error, "cannot publish to " + shown_, ret, said);
        if (sendBuffer_ > 0) LimitSendBuffer(before);
        return true;
    }

    bool Seekable() const override { return false; }

    bool Write(const uint8_t *data, size_t size, std::string &error) override {
        if (!pb_) return Fail(error, "cannot publish to " + shown_, AVERROR(EINVAL), {});
        std::string said;
        Arm();
        {
            KeepingLog keep(said);
            while (size > 0 && pb_->error >= 0) {
                const int n = size > (1u << 30) ? 1 << 30 : static_cast<int>(size);
                avio_write(pb_, data, n);
                data += n;
                size -= static_cast<size_t>(n);
            }
            avio_flush(pb_);
        }
        if (pb_->error < 0) return Fail(error, "the stream to " + shown_ + " broke off", pb_->error, said);
        return true;
    }

    bool Commit(const std::vector<uint8_t> &head, std::string &error) override {
        if (!head.empty()) {
            error = "cannot go back to the start of the stream to " + shown_;
            return false;
        }
        std::string said;
        Arm();
        int ret;
        {
            KeepingLog keep(said);
            avio_flush(pb_);
            ret = pb_->error;
            const int closed = avio_closep(&pb_);
            if (ret >= 0) ret = closed;
        }
        if (ret < 0) return Fail(error, "the stream to " + shown_ + " did not end cleanly", ret, said);
        return true;
    }

private:
    // The kernel lets a send buffer grow to megabytes, which a server that stops reading
    // fills for many seconds before a write waits; a buffer of about a second of the
    // stream makes the wait, and so the timeout, come soon. libavformat keeps the socket
    // to itself: it is the one stream socket the connection added.
    void LimitSendBuffer(const std::set<int> &before) {
        const std::set<int> after = StreamSockets();
        std::vector<int> added;
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
        if (added.size() != 1) return;
        sockaddr_storage peer;
        socklen_t len = sizeof peer;
        if (getpeername(added[0], reinterpret_cast<sockaddr *>(&peer), &len) != 0) return;
        setsockopt(added[0], SOL_SOCKET, SO_SNDBUF, &sendBuffer_, sizeof sendBuffer_);
    }

    static int Interrupted(void *opaque) {
        auto *self = static_cast<PublishSink *>(opaque);
        // The first signal lets the stream end cleanly; a second gives up at once.
        if (self->stop_ > 1) return 1;
        if (Clock::now() < self->deadline_) return 0;
        self->timedOut_ = true;
        return 1;
    }

    void Arm() {
        timedOut_ = false;
        deadline_ = Clock::now() + timeout_;
    }

    bool Fail(std::string &error, const std::string &what, int code, const std::string &said) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", timeoutSeconds_);
        if (stop_ > 1) error = what + ": interrupted";
        else if (timedOut_) error = what + ": the server did not answer or take data for " + std::string(seconds) + " s";
        else if (!said.empty()) error = what + ": " + said.substr(0, said.find("; ")) + " (" + AvError(code) + ")";
        else error = what + ": " + AvError(code);
        return false;
    }

    std::string url_, shown_;
    const volatile std::sig_atomic_t &stop_;
    int sendBuffer_;
    Clock::duration timeout_;
    double timeoutSeconds_;
    Clock::time_point deadline_;
    bool timedOut_ = false;
    AVIOContext *pb_ = nullptr;
};

}  // namespace

std::unique_ptr<Sink> OpenPublish(const std::string &url, const volatile std::sig_atomic_t &stop,
                                  double timeoutSeconds, uint64_t bitRate, std::string &error) {
    const uint64_t second = bitRate / 8;
    const int buffer = static_cast<int>(std::clamp<uint64_t>(second / 2, kMinSendBuffer, kMaxSendBuffer));
    auto sink = std::make_unique<PublishSink>(url, stop, timeoutSeconds, buffer);
    if (!sink->Open(error)) return nullptr;
    return sink;
}

}  // namespace nflv
