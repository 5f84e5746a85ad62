// SPDX-License-Identifier: LGPL-2.1-or-later
// The pixel primitives, reached through a table of function pointers chosen
// at run time for the CPU (as dav1d and x264 do). The C versions are always
// built and define the results: every optimised routine returns exactly what
// its C version does, so the stream never depends on which one ran.
#ifndef NORVANE_VP6_COMMON_DSP_H
#define NORVANE_VP6_COMMON_DSP_H

#include <cstddef>
#include <cstdint>

namespace vp6 {

// Instruction-set levels; each implies the ones before it.
enum CpuFlag : unsigned {
    kCpuSse2 = 1u << 0,
    kCpuAvx2 = 1u << 1,
};

// What this CPU (and operating system) can run.
unsigned cpu_flags();

struct Dsp {
    // Sums of absolute differences.
    int (*sad16x16)(const uint8_t *a, ptrdiff_t as, const uint8_t *b, ptrdiff_t bs);
    int (*sad8x8)(const uint8_t *a, ptrdiff_t as, const uint8_t *b, ptrdiff_t bs);
    // A 16x16 block against the rounded mean ((sum + 32) >> 6) of each of
    // its four 8x8 blocks: what coding it flat would leave.
    int (*sad_mean16x16)(const uint8_t *a, ptrdiff_t as);

    // Interpolation along one direction (step 1: horizontal, step = stride:
    // vertical) of `rows` rows of `width` (8 or 16) pixels. Four-tap: taps at
    // -1..2 steps, (sum + 64) >> 7 clipped. Bilinear: eighths f (0..7),
    // (a * (8 - f) * 8 + b * f * 8 + 32) >> 6.
    void (*filter4)(const uint8_t *src, ptrdiff_t stride, ptrdiff_t step, const int16_t taps[4], int width,
                    int rows, uint8_t *dst, ptrdiff_t dst_stride);
    // Both four-tap passes of a width x width block (8 or 16): horizontal over
    // rows -1..width+1, each clipped to 8 bits, then vertical.
    void (*filter4_2d)(const uint8_t *src, ptrdiff_t stride, const int16_t htaps[4], const int16_t vtaps[4],
                       int width, uint8_t *dst, ptrdiff_t dst_stride);
    void (*bilinear)(const uint8_t *src, ptrdiff_t stride, ptrdiff_t step, int f, int width, int rows, uint8_t *dst,
                     ptrdiff_t dst_stride);

    // The motion-compensation edge filter across one edge of a 12-pixel
    // reference window: 12 pixel pairs (p[-pix], p[0]) along `line`, each
    // moved by the filter's correction, which fades out between limit and
    // 2 * limit. pix is 1 (a vertical edge) or the window's stride with line 1.
    void (*edge_filter12)(uint8_t *p, ptrdiff_t pix, ptrdiff_t line, int limit);

    // 8x8 transforms (see transform.h). The forward transform takes residuals
    // of 8-bit pictures (-255..255).
    void (*fdct8x8)(const int16_t residual[64], int16_t coeffs[64]);
    void (*idct_put)(const int16_t coeffs[64], uint8_t *dst, ptrdiff_t stride);
    void (*idct_add)(const int16_t coeffs[64], uint8_t *dst, ptrdiff_t stride);
    void (*idct_dc_add)(int dc, const uint8_t *pred, ptrdiff_t pred_stride, uint8_t *dst, ptrdiff_t stride);

    // Residual of an 8x8 block: src - pred.
    void (*sub8x8)(const uint8_t *src, ptrdiff_t src_stride, const uint8_t *pred, ptrdiff_t pred_stride,
                   int16_t residual[64]);
    // Quantises the AC coefficients of `f` (raster order) in scan order
    // i = 1..63, coefficient f[raster_of[i]] (scan_of is the inverse map):
    // below the dead zone (|c| * 256 < (256 - round) * step) a level stays 0,
    // otherwise it is min((|c| * 256 + round * step) / (256 * step),
    // max_level) with the sign of c, into level[i], and level * step into
    // coeffs[raster_of[i]]. Both outputs start zeroed by the caller. Returns 1
    // + the last scan index with a level (1 when there is none).
    int (*quantise_ac)(const int16_t f[64], const uint8_t raster_of[64], const uint8_t scan_of[64], int step,
                       int round, int max_level, int16_t level[64], int16_t coeffs[64]);

    // Colour conversion of one row: `width` BGRA pixels to luma, and `pairs`
    // column pairs of two rows to one chroma sample each (see picture.h).
    void (*bgra_to_luma)(const uint8_t *bgra, uint8_t *y, int width);
    void (*bgra_to_chroma)(const uint8_t *row0, const uint8_t *row1, uint8_t *u, uint8_t *v, int pairs);
};

// Fills the table with the best routines that `flags` allows; 0 gives C.
void dsp_init(Dsp &dsp, unsigned flags);

// Per-level setup, each overriding what the level below it set.
void dsp_init_c(Dsp &dsp);
void dsp_init_x86_sse2(Dsp &dsp);
void dsp_init_x86_avx2(Dsp &dsp);
// Shared between levels: the AVX2 table keeps it for 8-wide blocks.
void filter4_2d_sse2(const uint8_t *src, ptrdiff_t stride, const int16_t *wh, const int16_t *wv, int width,
                     uint8_t *dst, ptrdiff_t dst_stride);
void bgra_to_chroma_sse2(const uint8_t *row0, const uint8_t *row1, uint8_t *u, uint8_t *v, int pairs);

}  // namespace vp6

#endif
