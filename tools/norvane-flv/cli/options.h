// SPDX-License-Identifier: LGPL-2.1-or-later
// The command line: ffmpeg's spellings where ffmpeg has one, long names beside them.
#ifndef NORVANE_FLV_CLI_OPTIONS_H
#define NORVANE_FLV_CLI_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "cli/values.h"
#include "decode/decode.h"
#include "encode/encode.h"

namespace nflv {

enum class Command { kEncode, kDecode, kHelp, kVersion, kEncoders };

struct CommandLine {
    Command command = Command::kEncode;
    EncodeOptions encode;
    DecodeOptions decode;
};

// Fills `out` from argv[1..]; on a mistake returns false with a message naming the option.
bool ParseCommandLine(const std::vector<std::string> &args, CommandLine &out, std::string &error);

}  // namespace nflv

#endif
