// SPDX-License-Identifier: LGPL-2.1-or-later
// Where the program's results go. A regular file is written aside and put in place
// only when the result is whole, so a failed run leaves the old one as it was; a
// stream (standard output, a pipe, a device, or a connection another sink makes)
// gets the bytes as they come and cannot go back.
#ifndef NORVANE_FLV_OUTPUT_H
#define NORVANE_FLV_OUTPUT_H

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "options.h"

namespace nflv {

class Sink {
public:
    virtual ~Sink() = default;  // without Commit: a file stays as it was
    // A seekable sink takes a head at Commit, to go in front of everything written.
    virtual bool Seekable() const = 0;
    virtual bool Write(const uint8_t *data, size_t size, std::string &error) = 0;
    // Ends the output; `head` must be empty for a sink that is not seekable.
    virtual bool Commit(const std::vector<uint8_t> &head, std::string &error) = 0;
};

// "-", "pipe:1" and "/dev/stdout" name standard output (as an input, "-" and "pipe:0"
// name standard input).
bool IsStandardOutput(const std::string &name);
bool IsStandardInput(const std::string &name);

// Opens what `name` names: standard output and anything that is not a regular file
// (a FIFO, a device) as a stream written in place; a regular file, or one a symbolic
// link leads to, as a seekable sink whose scratch and result files are created beside
// the file with names of their own and renamed onto it at Commit. A change of
// `cancel` while Commit copies gives the file up: a long copy can be stopped.
std::unique_ptr<Sink> OpenOutput(const std::string &name, std::string &error,
                                 const volatile std::sig_atomic_t *cancel = nullptr);

// Before any work, as ffmpeg does: an OUTPUT that is the input (the same file by any
// path) is refused; an existing regular file only with kYes, or when the user answers
// yes on a terminal with kAsk. Streams and devices are written to, never refused.
bool CheckOutput(const std::string &output, const std::string &input, Overwrite overwrite, std::string &error);

}  // namespace nflv

#endif
