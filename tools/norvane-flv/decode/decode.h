// SPDX-License-Identifier: LGPL-2.1-or-later
// The decode subcommand: the VP6 video of an FLV file, through the library's
// decoder, into a Y4M file or a PNG sequence.
#ifndef NORVANE_FLV_DECODE_DECODE_H
#define NORVANE_FLV_DECODE_DECODE_H

#include <csignal>
#include <string>

#include "output/output.h"

namespace nflv {

// What the command line asks of a decode.
struct DecodeOptions {
    std::string input;
    std::string output;  // .y4m, or a .png name or pattern
    bool yuv422 = false;  // -pix_fmt yuv422p: Y4M with 4:2:2 chroma; else 4:2:0 (yuv420p)
    bool quiet = false;
    Overwrite overwrite = Overwrite::kAsk;
};

bool RunDecode(const DecodeOptions &options, const volatile std::sig_atomic_t &stop, std::string &error);

}  // namespace nflv

#endif
