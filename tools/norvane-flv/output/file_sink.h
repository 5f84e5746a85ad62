// SPDX-License-Identifier: LGPL-2.1-or-later
// The sink for a regular file, and the words of a failed system call.
#ifndef NORVANE_FLV_OUTPUT_FILE_SINK_H
#define NORVANE_FLV_OUTPUT_FILE_SINK_H

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>

#include "output/output.h"

namespace nflv {

inline std::string Errno(int e = errno) { return std::strerror(e); }

// `name`, or the file a chain of symbolic links from it ends at, as OpenOutput says.
std::unique_ptr<Sink> OpenFileSink(const std::string &name, const volatile std::sig_atomic_t *cancel, bool anonymous,
                                   std::string &error);

}  // namespace nflv

#endif
