// SPDX-License-Identifier: LGPL-2.1-or-later
#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>

namespace nflv {

namespace {

// Opens an output by name as one of two sinks. Standard output, a FIFO or a device gets each write
// straight on its descriptor, while a regular or not yet existing path gathers its writes in a
// scratch file that has no name. Commit then builds the result in a second file beside the target,
// head first and scratch after it, and renames it over the target, so the old file stands until
// that last step. CheckOutput only decides whether a run may go ahead, and has to come before
// OpenOutput, which never asks about overwriting.
constexpr int kMaxLinks = 40;  // as the kernel's own limit on a path's symbolic links

std::string Errno(int e = errno) { return std::strerror(e); }

// Loops because write may take only part: with 10 bytes asked and 4 taken, p moves on by 4 and 6
// remain. An interrupted call is repeated. On false, errno still holds the cause, so callers must
// read it before any other call.
bool WriteAll(int fd, const uint8_t *p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// "a/b.flv" -> "a/", "b.flv" -> "".
std::string Folder(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file a chain of symbolic links ends at; it need not exist yet.
bool Resolve(const std::string &name, std::string &target, std::string &error) {
    std::string p = name;
    // Each pass reads one link, and the last must find something that is not a link, so a chain of
    // 40 links resolves and one of 41, or a loop, ends in the error below.
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = p;
            return true;
        }
        std::vector<char> buf(PATH_MAX + 1);
        const ssize_t n = readlink(p.c_str(), buf.data(), buf.size());
        if (n < 0 || static_cast<size_t>(n) >= buf.size()) break;
        const std::string link(buf.data(), static_cast<size_t>(n));
        // A relative link counts from the folder of the link itself: "out/cur.flv" pointing to
        // "../x.flv" becomes "out/../x.flv".
        p = link[0] == '/' ? link : Folder(p) + link;
    }
    error = "cannot write '" + name + "': " + Errno(ELOOP);
    return false;
}

// A new file beside `target` with a name no other process holds: created exclusively
// and never through a link someone planted under that name.
int CreateBeside(const std::string &target, mode_t mode, std::string &name) {
    static std::mt19937_64 random{std::random_device{}() ^ static_cast<uint64_t>(getpid())};
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = target + ".tmp-";
        // The -1 leaves out the string's closing NUL, which must not get into a name.
        for (int i = 0; i < 8; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
        const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // Only a name already taken is worth another try; other errors would come back with each
        // new name. After 100 collisions errno is still EEXIST for the caller's message.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Writes unbuffered to a descriptor, which it closes only when owned_ is set; standard output is
// left open for the rest of the process.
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
        // Cleared before close, so that the destructor does not close the same number again. The
        // result of close counts, as some file systems report a failed write only there.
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

// Holds the body until Commit because the head goes in front of it and is known only at the end.
// Destroying the sink without Commit just closes the scratch, and the target is never touched.
class FileSink final : public Sink {
public:
    explicit FileSink(const volatile std::sig_atomic_t *cancel) : cancel_(cancel) {}
    ~FileSink() override {
        if (body_ >= 0) close(body_);
    }

    bool Open(const std::string &name, const std::string &target, std::string &error) {
        name_ = name;
        target_ = target;
        std::string scratch;
        body_ = CreateBeside(target_, 0600, scratch);
        if (body_ < 0) {
            error = "cannot write beside '" + name_ + "': " + Errno();
            return false;
        }
        // Unnamed at once: nothing of it outlives the process.
        unlink(scratch.c_str());
        // Write never lets the buffer grow past kBuffer, so this one allocation lasts.
        buffer_.reserve(kBuffer);
        return true;
    }

    bool Seekable() const override { return true; }

    bool Write(const uint8_t *data, size_t size, std::string &error) override {
        // Flushing first keeps the bytes in order: 1,000,000 buffered and 100,000 more would pass
        // 1,048,576, so the old bytes go out and the new ones start an empty buffer. A block of
        // kBuffer or more always finds the buffer empty below and skips it.
        if (buffer_.size() + size > kBuffer && !Flush(error)) return false;
        if (size >= kBuffer) return WriteAll(body_, data, size) || Fail(error);
        buffer_.insert(buffer_.end(), data, data + size);
        return true;
    }

    bool Commit(const std::vector<uint8_t> &head, std::string &error) override {
        if (!Flush(error)) return false;
        // Only a change from here on cancels. If the flag is already 1 on entry and stays 1, the
        // result is still put in place; if it turns to 2 during the copy, the file is given up.
        const std::sig_atomic_t seen = cancel_ ? *cancel_ : 0;
        const auto cancelled = [&] { return cancel_ && *cancel_ != seen; };
        // A file we replace keeps its permissions; a new one gets what the umask allows.
        struct stat old;
        const bool replacing = stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode);
        std::string aside;
        // Beside the target, so both names are on one file system and rename can swap them in a
        // single step.
        const int out = CreateBeside(target_, 0666, aside);
        if (out < 0) {
            error = "cannot write beside '" + name_ + "': " + Errno();
            return false;
        }
        // Holds the first errno that matters; once it is not 0, the steps below are skipped,
        // except closing and cleaning up.
        int why = 0;
        if (replacing) {
            // Its owner too where we may set it (root's run on a user's file); elsewhere ours is the only choice.
            if (fchown(out, old.st_uid, old.st_gid) != 0) errno = 0;
            // Comes after fchown, since a change of owner may clear the set-user-ID and
            // set-group-ID bits.
            fchmod(out, old.st_mode & 07777);
        }
        if (!WriteAll(out, head.data(), head.size())) why = errno;
        std::vector<uint8_t> chunk(kBuffer);
        // pread takes its own offset, as the descriptor's position stands at the end after the
        // writes. A body of 2.5 MiB takes reads of 1, 1 and 0.5 MiB, then one of 0 that ends the
        // loop.
        for (off_t at = 0; why == 0 && !cancelled();) {
            const ssize_t n = pread(body_, chunk.data(), chunk.size(), at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n < 0) why = errno;
                break;
            }
            if (!WriteAll(out, chunk.data(), static_cast<size_t>(n))) why = errno;
            at += n;
        }
        // On the disk before the name moves, so a crash leaves the old file or the whole new one.
        if (why == 0 && !cancelled() && fsync(out) != 0 && errno != EINVAL) why = errno;
        if (close(out) != 0 && why == 0) why = errno;
        // The last look at the flag: after the rename there is no going back. A real error takes
        // precedence over an interruption in the message.
        const bool gaveUp = why == 0 && cancelled();
        if (why == 0 && !gaveUp && std::rename(aside.c_str(), target_.c_str()) != 0) why = errno;
        if (why != 0 || gaveUp) {
            unlink(aside.c_str());
            error = gaveUp ? "interrupted; '" + name_ + "' is left as it was" : "cannot write '" + name_ + "': " + Errno(why);
            return false;
        }
        close(body_);
        body_ = -1;
        return true;
    }

private:
    static constexpr size_t kBuffer = 1 << 20;

    bool Flush(std::string &error) {
        if (!WriteAll(body_, buffer_.data(), buffer_.size())) return Fail(error);
        buffer_.clear();
        return true;
    }
    bool Fail(std::string &error) {
        error = "cannot write '" + name_ + "': " + Errno();
        return false;
    }

    const volatile std::sig_atomic_t *cancel_;
    std::string name_, target_;
    int body_ = -1;
    std::vector<uint8_t> buffer_;
};

}  // namespace

// /dev/stdout too: it may be a file the shell opened, which must not be replaced under it.
bool IsStandardOutput(const std::string &name) { return name == "-" || name == "pipe:1" || name == "/dev/stdout"; }
bool IsStandardInput(const std::string &name) { return name == "-" || name == "pipe:0"; }

std::unique_ptr<Sink> OpenOutput(const std::string &name, std::string &error,
                                 const volatile std::sig_atomic_t *cancel) {
    if (IsStandardOutput(name)) return std::make_unique<StreamSink>(STDOUT_FILENO, false, "standard output");
    // The kernel follows the links here, /proc's (/dev/fd/1 to a pipe) included.
    struct stat st;
    // A failing stat is no error here: the name may be new, or a link to a file that does not
    // exist yet, which Resolve follows so that the link itself survives the rename.
    if (stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            error = "cannot write '" + name + "': it is a folder";
            return nullptr;
        }
        // A FIFO or a device is written to as it is, never replaced.
        const int fd = open(name.c_str(), O_WRONLY | O_CLOEXEC);
        // Opening a FIFO for writing waits until some process has it open for reading.
        if (fd < 0) {
            error = "cannot write '" + name + "': " + Errno();
            return nullptr;
        }
        return std::make_unique<StreamSink>(fd, true, "'" + name + "'");
    }
    std::string target;
    if (!Resolve(name, target, error)) return nullptr;
    auto file = std::make_unique<FileSink>(cancel);
    if (!file->Open(name, target, error)) return nullptr;
    return file;
}

bool CheckOutput(const std::string &output, const std::string &input, Overwrite overwrite, std::string &error) {
    if (IsStandardOutput(output)) return true;
    struct stat out;
    // Nothing to lose if the path is missing or not a regular file; whether it can be written
    // shows in OpenOutput.
    if (stat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return true;
    struct stat in;
    const bool fromStdin = IsStandardInput(input);
    // Device and inode together identify a file, so hard links and other spellings of the path are
    // caught too. This stands before the overwrite choice, so not even -y lets a run replace its
    // own input. An empty input has nothing to compare.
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
    // When the input comes from standard input, an answer read there would eat the media data, so
    // the question is left out and the file refused.
    if (!fromStdin && isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "File '%s' already exists. Overwrite? [y/N] ", output.c_str());
        std::fflush(stderr);
        char answer[16];
        // End of input, an empty line or anything not starting with y or Y counts as no.
        if (std::fgets(answer, sizeof answer, stdin) && (answer[0] == 'y' || answer[0] == 'Y')) return true;
    }
    error = "'" + output + "' already exists; -y overwrites it";
    return false;
}

}  // namespace nflv
