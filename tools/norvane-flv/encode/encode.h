// SPDX-License-Identifier: LGPL-2.1-or-later
// The main job: one input (a media file or the test source) through the library's
// encoders into one FLV file.
#ifndef NORVANE_FLV_ENCODE_H
#define NORVANE_FLV_ENCODE_H

#include <csignal>
#include <string>

#include "encode/options.h"

namespace nflv {

// `stop` counts signals and is polled between frames: at 1 the input ends there and
// OUTPUT is finished with what was encoded (the run still fails, saying so); at 2 the
// run gives up and OUTPUT is left as it was.
bool RunEncode(const EncodeOptions &options, const volatile std::sig_atomic_t &stop, std::string &error);

}  // namespace nflv

#endif
