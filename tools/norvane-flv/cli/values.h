// SPDX-License-Identifier: LGPL-2.1-or-later
// Values as ffmpeg spells them on its command line.
#ifndef NORVANE_FLV_CLI_VALUES_H
#define NORVANE_FLV_CLI_VALUES_H

#include <cstdint>
#include <string>

#include "common/media.h"

namespace nflv {

bool ParseBitRate(const std::string &text, uint32_t &bitsPerSecond);  // 800k, 1.5M, 128000
bool ParseSize(const std::string &text, int &width, int &height);      // 640x480
bool ParseFrameRate(const std::string &text, Rational &rate);         // 25, 29.97, 30000/1001
bool ParseTime(const std::string &text, double &seconds);            // 90, 1.5, 1:30, 00:01:30.5, 250ms
// A whole number from `lo` to `hi`, in decimal.
bool ParseInt(const std::string &text, long lo, long hi, int &out);
// A plain decimal number: no sign, no exponent, no hex, no "inf".
bool ParseDecimal(const std::string &text, double &out);

}  // namespace nflv

#endif
