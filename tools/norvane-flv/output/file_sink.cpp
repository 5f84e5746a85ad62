// SPDX-License-Identifier: LGPL-2.1-or-later
// A regular file as OUTPUT: written without a name and linked in whole, the head
// put in front at the end.
#include "output/file_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <random>

namespace nflv {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on a path's symbolic links
constexpr size_t kBuffer = 1 << 20;
// What moving the tags reads and writes at once.
constexpr off_t kMoveChunk = kBuffer;

// "a/b.flv" -> "a/", "b.flv" -> "".
std::string Folder(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file a chain of symbolic links ends at; it need not exist yet.
bool Resolve(const std::string &name, std::string &target, std::string &error) {
    std::string p = name;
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
        p = link[0] == '/' ? link : Folder(p) + link;
    }
    error = "cannot write '" + name + "': " + Errno(ELOOP);
    return false;
}

// "a/b.flv" -> "b.flv".
std::string Base(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name beside `target` for a file of ours: the target's name, cut where the name
// would grow past what a folder holds (at a whole UTF-8 character), and a random tail.
std::string ScratchName(const std::string &target) {
    static std::mt19937_64 random{std::random_device{}() ^ static_cast<uint64_t>(getpid())};
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr size_t kTail = 13;  // ".tmp-" and 8 letters
    std::string base = Base(target);
    if (base.size() + kTail > NAME_MAX) {
        size_t keep = NAME_MAX - kTail;
        while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
        base.resize(keep);
    }
    std::string name = Folder(target) + base + ".tmp-";
    for (int i = 0; i < 8; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    return name;
}

// A new file beside `target` with a name no other process holds: created exclusively
// and never through a link someone planted under that name.
int CreateBeside(const std::string &target, mode_t mode, std::string &name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = ScratchName(target);
        const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool PwriteAll(int fd, const uint8_t *p, size_t n, off_t at) {
    while (n > 0) {
        const ssize_t w = pwrite(fd, p, n, at);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        at += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool PreadAll(int fd, uint8_t *p, size_t n, off_t at) {
    while (n > 0) {
        const ssize_t r = pread(fd, p, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = EIO;  // the file is ours alone: it cannot have shrunk
            return false;
        }
        p += r;
        at += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Moves `length` bytes at `from` to `to` within the file, in pieces, so that it
// needs no room but the distance moved; the file ends where they end.
template <typename Cancelled>
bool MoveWithin(int fd, off_t from, off_t to, off_t length, const Cancelled &cancelled, int &why) {
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<off_t>(length, kMoveChunk)));
    const auto piece = [&](off_t at, off_t n) {
        if (PreadAll(fd, chunk.data(), static_cast<size_t>(n), from + at) &&
            PwriteAll(fd, chunk.data(), static_cast<size_t>(n), to + at))
            return true;
        why = errno;
        return false;
    };
    // Forward from the back, backward from the front: no piece overwrites one still to move.
    const off_t step = static_cast<off_t>(chunk.size());
    if (to > from) {
        for (off_t at = length; at > 0;) {
            const off_t n = std::min(step, at);
            at -= n;
            if (cancelled() || !piece(at, n)) return false;
        }
    } else {
        for (off_t at = 0; at < length; at += step) {
            if (cancelled() || !piece(at, std::min(step, length - at))) return false;
        }
        if (ftruncate(fd, to + length) != 0) {
            why = errno;
            return false;
        }
    }
    return true;
}

// Through /proc, which any user may do; AT_EMPTY_PATH needs a privilege.
int Link(int fd, const std::string &to) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return errno;
    return linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Gives the whole file its name: linked straight in where none is there yet;
// otherwise linked beside it under a name of our own and renamed onto it.
bool LinkIn(int fd, std::string &scratch, const std::string &target, bool replacing, int &why) {
    if (!scratch.empty()) {
        if (std::rename(scratch.c_str(), target.c_str()) != 0) {
            why = errno;
            return false;
        }
        scratch.clear();
        return true;
    }
    if (!replacing) {
        why = Link(fd, target);
        if (why != EEXIST) return why == 0;
    }
    std::string aside;
    for (int attempt = 0; attempt < 100; ++attempt) {
        aside = ScratchName(target);
        why = Link(fd, aside);
        if (why != EEXIST) break;
    }
    if (why != 0) return false;
    if (std::rename(aside.c_str(), target.c_str()) == 0) return true;
    why = errno;
    unlink(aside.c_str());
    return false;
}

class FileSink final : public Sink {
public:
    explicit FileSink(const volatile std::sig_atomic_t *cancel) : cancel_(cancel) {}
    ~FileSink() override {
        if (fd_ >= 0) close(fd_);
        if (!scratch_.empty()) unlink(scratch_.c_str());
    }

    bool Open(const std::string &name, const std::string &target, bool anonymous, std::string &error) {
        name_ = name;
        target_ = target;
        const std::string folder = Folder(target_);
        // A file with no name until it is whole: a run that dies leaves nothing.
        fd_ = anonymous ? open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666) : -1;
        // EISDIR: a kernel without O_TMPFILE; EOPNOTSUPP: a file system without it.
        if (fd_ < 0 && (!anonymous || errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
            fd_ = CreateBeside(target_, 0666, scratch_);
        if (fd_ < 0) {
            scratch_.clear();
            error = "cannot write beside '" + name_ + "': " + Errno();
            return false;
        }
        buffer_.reserve(kBuffer);
        return true;
    }

    bool Seekable() const override { return true; }

    void Reserve(size_t bytes) override {
        room_ = static_cast<off_t>(bytes);
        end_ = room_;
    }

    bool Write(const uint8_t *data, size_t size, std::string &error) override {
        if (buffer_.size() + size > kBuffer && !Flush(error)) return false;
        if (size >= kBuffer) {
            if (!PwriteAll(fd_, data, size, end_)) return Fail(error);
            end_ += static_cast<off_t>(size);
            return true;
        }
        buffer_.insert(buffer_.end(), data, data + size);
        return true;
    }

    bool Commit(const std::vector<uint8_t> &head, std::string &error) override {
        if (!Flush(error)) return false;
        const std::sig_atomic_t seen = cancel_ ? *cancel_ : 0;
        const auto cancelled = [&] { return cancel_ && *cancel_ != seen; };
        int why = 0;
        const off_t headSize = static_cast<off_t>(head.size());
        if (headSize != room_ && !MoveWithin(fd_, room_, headSize, end_ - room_, cancelled, why)) {
            if (why == 0) return GaveUp(error);
            return Fail(error, why);
        }
        if (!PwriteAll(fd_, head.data(), head.size(), 0)) return Fail(error);
        // On the disk before the name moves, so a crash leaves the old file or the whole new one.
        if (cancelled()) return GaveUp(error);
        if (fsync(fd_) != 0 && errno != EINVAL) return Fail(error);
        // A file we replace keeps its permissions, and its owner where we may set it (root's
        // run on a user's file); a new one gets what the umask allows.
        struct stat old;
        const bool replacing = stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode);
        if (replacing) {
            if (fchown(fd_, old.st_uid, old.st_gid) != 0) errno = 0;
            fchmod(fd_, old.st_mode & 07777);
        }
        if (cancelled()) return GaveUp(error);
        if (!LinkIn(fd_, scratch_, target_, replacing, why)) return Fail(error, why);
        close(fd_);
        fd_ = -1;
        return true;
    }

private:

    bool Flush(std::string &error) {
        if (!PwriteAll(fd_, buffer_.data(), buffer_.size(), end_)) return Fail(error);
        end_ += static_cast<off_t>(buffer_.size());
        buffer_.clear();
        return true;
    }

    bool Fail(std::string &error, int why = errno) {
        error = "cannot write '" + name_ + "': " + Errno(why);
        return false;
    }
    bool GaveUp(std::string &error) {
        error = "interrupted; '" + name_ + "' is left as it was";
        return false;
    }

    const volatile std::sig_atomic_t *cancel_;
    std::string name_, target_;
    std::string scratch_;  // the file's own name where it has one: a file system without O_TMPFILE
    int fd_ = -1;
    off_t room_ = 0;  // kept for the head
    off_t end_ = 0;   // of what is written
    std::vector<uint8_t> buffer_;
};

}  // namespace

std::unique_ptr<Sink> OpenFileSink(const std::string &name, const volatile std::sig_atomic_t *cancel, bool anonymous,
                                   std::string &error) {
    std::string target;
    if (!Resolve(name, target, error)) return nullptr;
    auto file = std::make_unique<FileSink>(cancel);
    if (!file->Open(name, target, anonymous, error)) return nullptr;
    return file;
}

}  // namespace nflv
