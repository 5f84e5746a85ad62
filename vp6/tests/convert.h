// SPDX-License-Identifier: LGPL-2.1-or-later
// A decoded picture converted by libswscale the way the decompressor does.
#ifndef NORVANE_VP6_TESTS_CONVERT_H
#define NORVANE_VP6_TESTS_CONVERT_H

#include <cstdint>
#include <vector>

#include "ffdecode.h"

// The decoder's last picture as 32-bit BGRA (bottom row first when bottom_up)
// or YUY2, width x height, rows without gaps.
std::vector<uint8_t> converted_picture(const FfVp6Decoder &d, bool yuy2, bool bottom_up);

#endif
