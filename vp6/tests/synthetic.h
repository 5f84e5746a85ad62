// SPDX-License-Identifier: LGPL-2.1-or-later
// A deterministic moving test sequence: textured background panning, moving
// shapes, and an alpha channel with a moving soft edge.
#ifndef NORVANE_VP6_TESTS_SYNTHETIC_H
#define NORVANE_VP6_TESTS_SYNTHETIC_H

#include <cstdint>
#include <vector>

// Frame n as BGRA, top row first, width * 4 bytes a row.
void synthetic_frame(int width, int height, int n, std::vector<uint8_t> &bgra);

#endif
