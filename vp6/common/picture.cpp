// SPDX-License-Identifier: LGPL-2.1-or-later
#include "picture.h"

#include <algorithm>
#include <cstring>


namespace vp6 {

// Lays out the three planes of a 4:2:0 picture in one buffer, replicates their edges into the
// borders, and fills them from BGRA or YUY2 pixels. The conversions write the source area first
// and pad to the coded size afterwards, because padding copies converted pixels. They leave the
// borders alone, so the edges have to be extended once the pixels are final.
void Plane::extend_edges() {
    for (int y = 0; y < height; ++y) {
        uint8_t *r = row(y);
        std::memset(r - border, r[0], border);
        std::memset(r + width, r[width - 1], border);
    }
    // Whole rows are copied with their side borders, which fills the corners too; the left and
    // right borders must therefore be done first.
    const size_t span = static_cast<size_t>(width + 2 * border);
    for (int y = 1; y <= border; ++y) {
        std::memcpy(row(-y) - border, row(0) - border, span);
        std::memcpy(row(height - 1 + y) - border, row(height - 1) - border, span);
    }
}

void Picture::allocate(int coded_width, int coded_height, int luma_border) {
    const int cb = luma_border / 2;
    const size_t luma = static_cast<size_t>(coded_width + 2 * luma_border) * (coded_height + 2 * luma_border);
    const size_t chroma = static_cast<size_t>(coded_width / 2 + 2 * cb) * (coded_height / 2 + 2 * cb);
    // Assigning may move the buffer, so the plane pointers are set again below.
    storage_.assign(luma + 2 * chroma + 64, 0);
    uint8_t *base = storage_.data();
    for (int i = 0; i < 3; ++i) {
        Plane &p = plane[i];
        p.width = i ? coded_width / 2 : coded_width;
        p.height = i ? coded_height / 2 : coded_height;
        p.border = i ? cb : luma_border;
        p.stride = p.width + 2 * p.border;
        // Skips the top border rows and the left border: width 64 and border 32 give stride 128
        // and an offset of 32 * 128 + 32 = 4128.
        p.data = base + p.border * p.stride + p.border;
        base += static_cast<size_t>(p.stride) * (p.height + 2 * p.border);
    }
}

namespace {

// Fills the coded area beyond the source with the last column and row.
void pad_plane(Plane &p, int used_w, int used_h) {
    // Both used sizes must be at least 1, as the last used column and row are read as the source
    // of the fill.
    for (int y = 0; y < used_h; ++y) {
        uint8_t *r = p.row(y);
        if (used_w < p.width) std::memset(r + used_w, r[used_w - 1], p.width - used_w);
    }
    // The last used row was widened above, so its copies fill the bottom right corner as well.
    for (int y = used_h; y < p.height; ++y) std::memcpy(p.row(y), p.row(used_h - 1), p.width);
}

}  // namespace

namespace {

// Fixed point: luma in 1/16384 (weights that fit 16-bit lanes), chroma in
// 1/65536 of sums of four pixels (the coefficients / 4). Y = 16 + 0.257R +
// 0.504G + 0.098B and so on; the weights keep every result inside 16..240, so
// nothing needs clipping.
constexpr int kYR = 4207, kYG = 8260, kYB = 1604, kYBias = (16 << 14) + 8192;
// The U weights sum to 0 and so do the V weights, so any grey gives exactly 128. The bias adds one
// half for rounding.
constexpr int kUR = -2428, kUG = -4768, kUB = 7196, kVR = 7196, kVG = -6026, kVB = -1170,
              kCBias = (128 << 16) + 32768;

void bgra_to_luma_c(const uint8_t *s, uint8_t *d, int width) {
    // White gives (14071 * 255 + 270336) >> 14 = 235 and black gives 16.
    for (int x = 0; x < width; ++x)
        d[x] = static_cast<uint8_t>((kYR * s[4 * x + 2] + kYG * s[4 * x + 1] + kYB * s[4 * x] + kYBias) >> 14);
}

// Takes b, g and r as sums of four pixels, 0..1020; the division by 4 is already in the weights.
inline void put_chroma(uint8_t *u, uint8_t *v, int b, int g, int r) {
    *u = static_cast<uint8_t>((kUR * r + kUG * g + kUB * b + kCBias) >> 16);
    *v = static_cast<uint8_t>((kVR * r + kVG * g + kVB * b + kCBias) >> 16);
}

void bgra_to_chroma_c(const uint8_t *s0, const uint8_t *s1, uint8_t *u, uint8_t *v, int pairs) {
    for (int x = 0; x < pairs; ++x) {
        const uint8_t *a = s0 + 8 * x, *c = s1 + 8 * x;
        put_chroma(u + x, v + x, a[0] + a[4] + c[0] + c[4], a[1] + a[5] + c[1] + c[5], a[2] + a[6] + c[2] + c[6]);
    }
}

}  // namespace

void picture_init_c(Dsp &dsp) {
    dsp.bgra_to_luma = bgra_to_luma_c;
    dsp.bgra_to_chroma = bgra_to_chroma_c;
}

void bgra_to_yuv420(const Dsp &dsp, const uint8_t *bgra, ptrdiff_t src_stride, int width, int height, Picture &out) {
    Plane &Y = out.plane[0], &U = out.plane[1], &V = out.plane[2];
    for (int y = 0; y < height; ++y) dsp.bgra_to_luma(bgra + y * src_stride, Y.row(y), width);
    // Chroma sizes round up: width 5 gives 3 chroma columns, of which 2 have two source pixels.
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    const int full = width / 2;  // columns with two source pixels
    for (int y = 0; y < ch; ++y) {
        const uint8_t *s0 = bgra + 2 * y * src_stride;
        // With an odd height the last row is paired with itself, which avoids reading below the
        // source.
        const uint8_t *s1 = 2 * y + 1 < height ? s0 + src_stride : s0;
        uint8_t *du = U.row(y), *dv = V.row(y);
        dsp.bgra_to_chroma(s0, s1, du, dv, full);
        if (full < cw) {
            const uint8_t *a = s0 + 8 * full, *c = s1 + 8 * full;
            // The lone last column counts twice, so the sum still stands for four pixels.
            put_chroma(du + full, dv + full, 2 * (a[0] + c[0]), 2 * (a[1] + c[1]), 2 * (a[2] + c[2]));
        }
    }
    pad_plane(Y, width, height);
    pad_plane(U, cw, ch);
    pad_plane(V, cw, ch);
}

void yuy2_to_yuv420(const uint8_t *yuy2, ptrdiff_t src_stride, int width, int height, Picture &out) {
    Plane &Y = out.plane[0];
    for (int y = 0; y < height; ++y) {
        const uint8_t *s = yuy2 + y * src_stride;
        uint8_t *d = Y.row(y);
        for (int x = 0; x < width; ++x) d[x] = s[2 * x];
    }
    // Only luma needs padding, since the chroma fill below covers the full coded size.
    pad_plane(Y, width, height);
    for (int i = 1; i < 3; ++i)
        for (int y = 0; y < out.plane[i].height; ++y) std::memset(out.plane[i].row(y), 128, out.plane[i].width);
}

}  // namespace vp6
