// SPDX-License-Identifier: LGPL-2.1-or-later
#include "output/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/address.h"
#include "output/file_sink.h"

namespace nflv {

namespace {

// Checks whether an output may be written and opens it as a stream or a file. CheckOutput only
// looks and asks; OpenOutput gives standard output and existing things that are not regular files
// to a StreamSink, and other names, new ones included, to OpenFileSink. A StreamSink passes its
// bytes straight to the descriptor through WriteAll, so what went out before a failure stays out.
// Failures come back as false or null, with the reason in `error`.
bool WriteAll(int fd, const uint8_t *p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0) {
            // A signal came before any byte was taken, so the same bytes are tried again.
            if (errno == EINTR) continue;
            return false;
        }
        // A pipe may take less than it was offered: of 10 bytes with 4 taken, the next round
        // offers the other 6.
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

class StreamSink final : public Sink {
public:
    StreamSink(int fd, bool owned, std::string what) : fd_(fd), owned_(owned), what_(std::move(what)) {}
    ~StreamSink() override {
        if (owned_ && fd_ >= 0) close(fd_);
    }
    bool Seekable() const override { return false; }
    bool Write(const uint8_t *data, size_t size, std::string &error) override {
        if (WriteAll(fd_, data, size)) return true;
        error = "cannot write to " + what_ + ": " + Errno();
        return false;
    }
    bool Commit(const std::vector<uint8_t> &head, std::string &error) override {
        if (!head.empty()) {
            error = "cannot go back to the start of " + what_;
            return false;
        }
        if (!owned_) return true;
        const int fd = fd_;
        // Forgotten before the close, whatever that returns, so that the destructor cannot close
        // the same number a second time.
        fd_ = -1;
        if (close(fd) == 0) return true;
        error = "cannot write to " + what_ + ": " + Errno();
        return false;
    }

private:
    int fd_;
    bool owned_;
    std::string what_;
};

}  // namespace

std::unique_ptr<Sink> OpenOutput(const std::string &name, std::string &error,
                                 const volatile std::sig_atomic_t *cancel, bool anonymous) {
    if (IsStandardOutput(name)) return std::make_unique<StreamSink>(STDOUT_FILENO, false, "standard output");
    // The kernel follows the links here, /proc's (/dev/fd/1 to a pipe) included.
    struct stat st;
    if (stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            error = "cannot write '" + name + "': it is a folder";
            return nullptr;
        }
        // A FIFO or a device is written to as it is, never replaced.
        const int fd = open(name.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            error = "cannot write '" + name + "': " + Errno();
            return nullptr;
        }
        return std::make_unique<StreamSink>(fd, true, "'" + name + "'");
    }
    return OpenFileSink(name, cancel, anonymous, error);
}

bool CheckOutput(const std::string &output, const std::string &input, Overwrite overwrite, std::string &error) {
    if (IsStandardOutput(output)) return true;
    struct stat out;
    if (stat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return true;
    struct stat in;
    const bool fromStdin = IsStandardInput(input);
    // Device and inode together name a file, so links and other spellings of the path are caught;
    // this comes before the overwrite choice, so -y does not get past it.
    if (!input.empty() && (fromStdin ? fstat(STDIN_FILENO, &in) : stat(input.c_str(), &in)) == 0 &&
        in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
        error = "'" + output + "' is the input " + (fromStdin ? "on standard input" : "'" + input + "'") +
                "; choose another OUTPUT";
        return false;
    }
    if (overwrite == Overwrite::kYes) return true;
    if (overwrite == Overwrite::kNo) {
        error = "'" + output + "' already exists; not overwriting it (-n)";
        return false;
    }
    // With the input on standard input an answer would be read out of the media, so kAsk then
    // refuses without asking, as it does without a terminal.
    if (!fromStdin && isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "File '%s' already exists. Overwrite? [y/N] ", output.c_str());
        std::fflush(stderr);
        char answer[16];
        // Only the first letter counts; an empty line or the end of input means no.
        if (std::fgets(answer, sizeof answer, stdin) && (answer[0] == 'y' || answer[0] == 'Y')) return true;
    }
    error = "'" + output + "' already exists; -y overwrites it";
    return false;
}

}  // namespace nflv
