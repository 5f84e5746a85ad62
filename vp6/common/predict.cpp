// SPDX-License-Identifier: LGPL-2.1-or-later
#include "predict.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tables.h"

namespace vp6 {

namespace {

// Builds a motion-compensated block by splitting the vector into a whole-pel offset and a
// fraction, then copying or interpolating through the routine table. The filtered variants first
// copy a 12x12 window of the reference, smooth it across the 8-pixel boundaries it straddles, and
// interpolate from that window with the fraction alone. When the vector crosses no such boundary
// they take the plain path directly. Reads go beyond the block, so the reference needs filled
// borders wherever a vector can point past the plane.
inline uint8_t clip8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

void copy(const uint8_t *src, ptrdiff_t stride, int size, uint8_t *dst, ptrdiff_t dst_stride) {
    for (int y = 0; y < size; ++y) std::memcpy(dst + y * dst_stride, src + y * stride, static_cast<size_t>(size));
}

void filter4_c(const uint8_t *src, ptrdiff_t stride, ptrdiff_t step, const int16_t *w, int width, int rows,
               uint8_t *dst, ptrdiff_t dst_stride) {
    for (int y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * stride;
        for (int x = 0; x < width; ++x)
            dst[y * dst_stride + x] =
                clip8((s[x - step] * w[0] + s[x] * w[1] + s[x + step] * w[2] + s[x + 2 * step] * w[3] + 64) >> 7);
    }
}

void filter4_2d_c(const uint8_t *src, ptrdiff_t stride, const int16_t *wh, const int16_t *wv, int width,
                  uint8_t *dst, ptrdiff_t dst_stride) {
    // Room for 16 + 3 rows: the vertical taps need one row above the block and two below it.
    uint8_t tmp[19 * 16];
    filter4_c(src - stride, stride, 1, wh, width, width + 3, tmp, 16);
    // Skips the row above the block, which the tap at -1 then reads.
    filter4_c(tmp + 16, 16, 16, wv, width, width, dst, dst_stride);
}

void bilinear_c(const uint8_t *src, ptrdiff_t stride, ptrdiff_t step, int f, int width, int rows, uint8_t *dst,
                ptrdiff_t dst_stride) {
    // The weights sum to 64, so the result needs no clipping. With f = 3 they are 40 and 24, and
    // pixels 10 and 20 give (400 + 480 + 32) >> 6 = 14.
    const int a = 8 * (8 - f), b = 8 * f;
    for (int y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * stride;
        for (int x = 0; x < width; ++x)
            dst[y * dst_stride + x] = static_cast<uint8_t>((a * s[x] + b * s[x + step] + 32) >> 6);
    }
}

// Two rounded passes, not one 2-D weighting.
void bilinear2d(const Dsp &dsp, const uint8_t *src, ptrdiff_t stride, int fx, int fy, int size, uint8_t *dst,
                ptrdiff_t dst_stride) {
    // A zero fraction would leave the pixels unchanged in its direction, so one pass gives the
    // same result as two.
    if (!fy) return dsp.bilinear(src, stride, 1, fx, size, size, dst, dst_stride);
    if (!fx) return dsp.bilinear(src, stride, stride, fy, size, size, dst, dst_stride);
    uint8_t tmp[17 * 16];
    // One extra row, because the vertical pass also reads the row below each pixel.
    dsp.bilinear(src, stride, 1, fx, size, size + 1, tmp, 16);
    dsp.bilinear(tmp, 16, 16, fy, size, size, dst, dst_stride);
}

}  // namespace

// Twelve pixels along an edge between p[-pix] and p[0]. Differences up to
// the limit are evened out, larger ones less and less, and from twice the
// limit on (a real edge, not a block boundary) not at all.
void edge_filter12_c(uint8_t *p, ptrdiff_t pix, ptrdiff_t line, int limit) {
    for (int i = 0; i < 12; ++i, p += line) {
        // A step from a flat 100 to a flat 108 gives (100 + 24 - 108 + 4) >> 3 = 2; with a limit
        // of 2 or more the edge pixels become 102 and 106.
        int v = (p[-2 * pix] + 3 * (p[0] - p[-pix]) - p[pix] + 4) >> 3;
        const int a = std::abs(v);
        if (a >= 2 * limit) continue;
        // Folds the correction back toward zero, keeping its sign: with limit 10, 14 becomes 6 and
        // -14 becomes -6.
        if (a > limit) v = v < 0 ? a - 2 * limit : 2 * limit - a;
        if (!v) continue;
        p[-pix] = clip8(p[-pix] + v);
        p[0] = clip8(p[0] - v);
    }
}

namespace {

// The block's 12x12 reference window, filtered where its whole-pel offset
// (rounded toward zero, as the decoders take it) is not a multiple of 8.
// Returns the window's top-left. Rows are copied 16 pixels at a time (one
// load each): the reads reach 4 pixels further right, inside the border.
constexpr ptrdiff_t kWindowStride = 16;
const uint8_t *filtered_window(const Dsp &dsp, const uint8_t *src, ptrdiff_t stride, int ix, int iy, int tx, int ty,
                               int limit, uint8_t *win) {
    constexpr ptrdiff_t kW = kWindowStride;
    // Two pixels of margin above and to the left give the edge filter its outer pixels and the
    // interpolation its tap at -1.
    const uint8_t *s = src + (iy - 2) * stride + (ix - 2);
    for (int y = 0; y < 12; ++y) std::memcpy(win + y * kW, s + y * stride, kW);
    // The edge lies at the first multiple of 8 after the truncated offset.
    if (tx & 7) dsp.edge_filter12(win + 2 + 8 - (tx & 7) + (tx - ix), 1, kW, limit);
    // ty - iy is 1 when a negative vector has a fraction, otherwise 0. For mvy = -5 in quarter
    // pels, ty is -1 and iy is -2, so the edge lies at window row 2 + 8 - 7 + 1 = 4, which is
    // offset 0. This pass works on pixels the vertical edge may have changed, so the order of the
    // two matters.
    if (ty & 7) dsp.edge_filter12(win + (2 + 8 - (ty & 7) + (ty - iy)) * kW, kW, 1, limit);
    return win + 2 * kW + 2;
}

}  // namespace

void predict_luma8_filtered(const Dsp &dsp, const uint8_t *src, ptrdiff_t stride, int mvx, int mvy, int selection,
                            int limit, uint8_t *dst, ptrdiff_t dst_stride) {
    const int tx = mvx / 4, ty = mvy / 4;
    if (!(tx & 7) && !(ty & 7)) return predict_luma8(dsp, src, stride, mvx, mvy, selection, dst, dst_stride);
    uint8_t win[12 * kWindowStride];
    const uint8_t *w = filtered_window(dsp, src, stride, mvx >> 2, mvy >> 2, tx, ty, limit, win);
    predict_luma8(dsp, w, kWindowStride, mvx & 3, mvy & 3, selection, dst, dst_stride);
}

void predict_chroma8_filtered(const Dsp &dsp, const uint8_t *src, ptrdiff_t stride, int mvx, int mvy, int limit,
                              uint8_t *dst, ptrdiff_t dst_stride) {
    const int tx = mvx / 8, ty = mvy / 8;
    if (!(tx & 7) && !(ty & 7)) return predict_chroma8(dsp, src, stride, mvx, mvy, dst, dst_stride);
    uint8_t win[12 * kWindowStride];
    const uint8_t *w = filtered_window(dsp, src, stride, mvx >> 3, mvy >> 3, tx, ty, limit, win);
    predict_chroma8(dsp, w, kWindowStride, mvx & 7, mvy & 7, dst, dst_stride);
}

void predict_luma(const Dsp &dsp, const uint8_t *src, ptrdiff_t stride, int mvx, int mvy, int selection, int size,
                  uint8_t *dst, ptrdiff_t dst_stride) {
    src += (mvy >> 2) * stride + (mvx >> 2);
    const int fx = (mvx & 3) * 2, fy = (mvy & 3) * 2;
    if (!fx && !fy) return copy(src, stride, size, dst, dst_stride);
    const int16_t(*w)[4] = kBicubic[selection];
    if (!fy) return dsp.filter4(src, stride, 1, w[fx], size, size, dst, dst_stride);
    if (!fx) return dsp.filter4(src, stride, stride, w[fy], size, size, dst, dst_stride);
    dsp.filter4_2d(src, stride, w[fx], w[fy], size, dst, dst_stride);
}

void predict_chroma8(const Dsp &dsp, const uint8_t *src, ptrdiff_t stride, int mvx, int mvy, uint8_t *dst,
                     ptrdiff_t dst_stride) {
    // The shift rounds down, so the fraction is never negative: mvx = -3 gives offset -1 and
    // fraction 5, and -1 + 5/8 = -3/8.
    src += (mvy >> 3) * stride + (mvx >> 3);
    const int fx = mvx & 7, fy = mvy & 7;
    if (!fx && !fy) return copy(src, stride, 8, dst, dst_stride);
    bilinear2d(dsp, src, stride, fx, fy, 8, dst, dst_stride);
}

void predict_init_c(Dsp &dsp) {
    dsp.filter4 = filter4_c;
    dsp.filter4_2d = filter4_2d_c;
    dsp.edge_filter12 = edge_filter12_c;
    dsp.bilinear = bilinear_c;
}

}  // namespace vp6
