// SPDX-License-Identifier: LGPL-2.1-or-later
// Picture planes with a replicated border, so that motion compensation can
// read past the edges the way the decoder's edge emulation does (every read
// clamped to the plane).
#ifndef NORVANE_VP6_COMMON_PICTURE_H
#define NORVANE_VP6_COMMON_PICTURE_H

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <vector>

#include "dsp.h"

namespace vp6 {

struct Plane {
    int width = 0, height = 0;  // coded size
    int border = 0;
    ptrdiff_t stride = 0;
    uint8_t *data = nullptr;  // top-left pixel of the coded area

    uint8_t *row(int y) { return data + y * stride; }
    const uint8_t *row(int y) const { return data + y * stride; }
    // Copies the outermost pixels into the border.
    void extend_edges();
};

// Y, U, V of one coded picture (4:2:0), owning their storage.
class Picture {
public:
    void allocate(int coded_width, int coded_height, int luma_border);
    Plane plane[3];

    void extend_edges() {
        for (auto &p : plane) p.extend_edges();
    }
    // Every pixel, borders included, of a picture allocated alike.
    void copy_pixels(const Picture &o) { std::copy(o.storage_.begin(), o.storage_.end(), storage_.begin()); }

private:
    std::vector<uint8_t> storage_;
};

// Colour conversion, BT.601 limited range ("studio swing"), the matrix that
// libswscale applies by default between yuv420p and RGB. The source area
// (width x height) is converted; the rest of the coded area repeats the last
// column and row.
void bgra_to_yuv420(const Dsp &dsp, const uint8_t *bgra, ptrdiff_t src_stride, int width, int height, Picture &out);
// Luma of packed Y0 U Y1 V, chroma planes set to 128.
void yuy2_to_yuv420(const uint8_t *yuy2, ptrdiff_t src_stride, int width, int height, Picture &out);

void picture_init_c(Dsp &dsp);

}  // namespace vp6

#endif
