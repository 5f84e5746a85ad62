// The main job: one input (a media file or the test source) through the library's
// encoders into one FLV file.
#ifndef NORVANE_FLV_ENCODE_H
#define NORVANE_FLV_ENCODE_H

#include <csignal>
#include <string>

#include "options.h"

namespace nflv {

// `stop` is polled between frames; once set, the run ends as a failure and writes nothing.
bool RunEncode(const EncodeOptions &options, const volatile std::sig_atomic_t &stop, std::string &error);

}  // namespace nflv

#endif
