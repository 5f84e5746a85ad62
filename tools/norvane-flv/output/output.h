// SPDX-License-Identifier: LGPL-2.1-or-later
// Where the program's results go. A regular file is written as a file without a
// name and given OUTPUT's name only when the result is whole, so a failed or killed
// run leaves the old one as it was and nothing beside it; a stream (standard output,
// a pipe, a device, or a connection another sink makes) gets the bytes as they come
// and cannot go back.
#ifndef NORVANE_FLV_OUTPUT_OUTPUT_H
#define NORVANE_FLV_OUTPUT_OUTPUT_H

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>


namespace nflv {

// An OUTPUT that exists: ask on a terminal (ffmpeg's default), overwrite (-y), refuse (-n).
enum class Overwrite { kAsk, kYes, kNo };

class Sink {
public:
    virtual ~Sink() = default;  // without Commit: a file stays as it was
    // A seekable sink takes a head at Commit, to go in front of everything written.
    virtual bool Seekable() const = 0;
    // Before the first Write, on a seekable sink: room for the head kept in front of
    // what is written, so that a head of that size goes in without moving anything.
    virtual void Reserve(size_t) {}
    virtual bool Write(const uint8_t *data, size_t size, std::string &error) = 0;
    // Ends the output; `head` must be empty for a sink that is not seekable. A head
    // of another size than the room kept moves what was written, within the file.
    virtual bool Commit(const std::vector<uint8_t> &head, std::string &error) = 0;
};

// Opens what `name` names: standard output and anything that is not a regular file
// (a FIFO, a device) as a stream written in place; a regular file, or one a symbolic
// link leads to, as a seekable sink: a file without a name in the same folder
// (O_TMPFILE), linked in at Commit (a file that exists is replaced in one rename).
// Where the file system has no such files (`anonymous` false does the same) it is
// written under a name of its own beside the file, which only a killed run leaves
// behind. A change of `cancel` while Commit moves the tags gives the file up.
std::unique_ptr<Sink> OpenOutput(const std::string &name, std::string &error,
                                 const volatile std::sig_atomic_t *cancel = nullptr, bool anonymous = true);

// Before any work, as ffmpeg does: an OUTPUT that is the input (the same file by any
// path) is refused; an existing regular file only with kYes, or when the user answers
// yes on a terminal with kAsk. Streams and devices are written to, never refused.
bool CheckOutput(const std::string &output, const std::string &input, Overwrite overwrite, std::string &error);

}  // namespace nflv

#endif
