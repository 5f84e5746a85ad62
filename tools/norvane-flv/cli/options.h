// SPDX-License-Identifier: LGPL-2.1-or-later
// The command line: ffmpeg's spellings where ffmpeg has one, long names beside them.
#ifndef NORVANE_FLV_OPTIONS_H
#define NORVANE_FLV_OPTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "common/media.h"
#include "decode/decode.h"
#include "encode/options.h"

namespace nflv {

enum class Command { kEncode, kDecode, kHelp, kVersion, kEncoders };

struct CommandLine {
    Command command = Command::kEncode;
    EncodeOptions encode;
    DecodeOptions decode;
};

// Fills `out` from argv[1..]; on a mistake returns false with a message naming the option.
bool ParseCommandLine(const std::vector<std::string> &args, CommandLine &out, std::string &error);

// Values as ffmpeg spells them.
bool ParseBitRate(const std::string &text, uint32_t &bitsPerSecond);  // 800k, 1.5M, 128000
bool ParseSize(const std::string &text, int &width, int &height);      // 640x480
bool ParseFrameRate(const std::string &text, Rational &rate);         // 25, 29.97, 30000/1001
bool ParseTime(const std::string &text, double &seconds);            // 90, 1.5, 1:30, 00:01:30.5, 250ms

std::string Usage();

}  // namespace nflv

#endif
