#include "predict.h"

#include <algorithm>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tables.h"

namespace vp6 {

namespace {

inline uint8_t clip8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

void copy8(const uint8_t *src, ptrdiff_t stride, uint8_t *dst, ptrdiff_t dst_stride) {
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) dst[y * dst_stride + x] = src[y * stride + x];
}

// One-direction four-tap filter; `step` is 1 (horizontal) or the stride.
#if defined(__SSE2__)
// Sixteen-bit lanes wrap, but every filter's sum over 8-bit pixels lies in
// -8160..40800: offset by 8192 it is exact as an unsigned lane, and the
// offset leaves the shift as 64 that comes off again.
void filter4(const uint8_t *src, ptrdiff_t stride, ptrdiff_t step, const int16_t *w, int rows, uint8_t *dst,
             ptrdiff_t dst_stride) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i w0 = _mm_set1_epi16(w[0]), w1 = _mm_set1_epi16(w[1]), w2 = _mm_set1_epi16(w[2]),
                  w3 = _mm_set1_epi16(w[3]);
    const __m128i bias = _mm_set1_epi16(8192 + 64), off = _mm_set1_epi16(64);
    auto load = [&](const uint8_t *p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), zero);
    };
    for (int y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * stride;
        __m128i sum = _mm_add_epi16(_mm_mullo_epi16(load(s - step), w0), _mm_mullo_epi16(load(s), w1));
        sum = _mm_add_epi16(sum, _mm_mullo_epi16(load(s + step), w2));
        sum = _mm_add_epi16(sum, _mm_mullo_epi16(load(s + 2 * step), w3));
        sum = _mm_sub_epi16(_mm_srli_epi16(_mm_add_epi16(sum, bias), 7), off);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + y * dst_stride), _mm_packus_epi16(sum, sum));
    }
}
#else
void filter4(const uint8_t *src, ptrdiff_t stride, ptrdiff_t step, const int16_t *w, int rows, uint8_t *dst,
             ptrdiff_t dst_stride) {
    for (int y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * stride;
        for (int x = 0; x < 8; ++x)
            dst[y * dst_stride + x] =
                clip8((s[x - step] * w[0] + s[x] * w[1] + s[x + step] * w[2] + s[x + 2 * step] * w[3] + 64) >> 7);
    }
}
#endif

// Horizontal pass over rows -1..9 (clipped to 8 bits), then vertical.
void filter4_2d(const uint8_t *src, ptrdiff_t stride, const int16_t *wh, const int16_t *wv, uint8_t *dst,
                ptrdiff_t dst_stride) {
    uint8_t tmp[11 * 8];
    filter4(src - stride, stride, 1, wh, 11, tmp, 8);
    filter4(tmp + 8, 8, 8, wv, 8, dst, dst_stride);
}

// Bilinear in eighths along one direction.
void bilinear1(const uint8_t *src, ptrdiff_t stride, ptrdiff_t step, int f, int rows, uint8_t *dst,
               ptrdiff_t dst_stride) {
    const int a = 8 * (8 - f), b = 8 * f;
#if defined(__SSE2__)
    // Sums stay within 64 * 255: sixteen-bit lanes suffice.
    const __m128i zero = _mm_setzero_si128(), wa = _mm_set1_epi16(static_cast<int16_t>(a)),
                  wb = _mm_set1_epi16(static_cast<int16_t>(b)), round = _mm_set1_epi16(32);
    for (int y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * stride;
        const __m128i p0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(s)), zero);
        const __m128i p1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(s + step)), zero);
        __m128i v = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(p0, wa), _mm_mullo_epi16(p1, wb)), round);
        v = _mm_srli_epi16(v, 6);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + y * dst_stride), _mm_packus_epi16(v, v));
    }
#else
    for (int y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * stride;
        for (int x = 0; x < 8; ++x) dst[y * dst_stride + x] = static_cast<uint8_t>((a * s[x] + b * s[x + step] + 32) >> 6);
    }
#endif
}

void bilinear(const uint8_t *src, ptrdiff_t stride, int fx, int fy, uint8_t *dst, ptrdiff_t dst_stride) {
    if (!fy) {
        bilinear1(src, stride, 1, fx, 8, dst, dst_stride);
    } else if (!fx) {
        bilinear1(src, stride, stride, fy, 8, dst, dst_stride);
    } else {
        // Two rounded passes, not one 2-D weighting.
        uint8_t tmp[9 * 8];
        bilinear1(src, stride, 1, fx, 9, tmp, 8);
        bilinear1(tmp, 8, 8, fy, 8, dst, dst_stride);
    }
}

// Twelve pixels along an edge between p[-pix] and p[0]. Differences up to
// the limit are evened out, larger ones less and less, and from twice the
// limit on (a real edge, not a block boundary) not at all.
void edge_filter(uint8_t *p, ptrdiff_t pix, ptrdiff_t line, int limit) {
    for (int i = 0; i < 12; ++i, p += line) {
        int v = (p[-2 * pix] + 3 * (p[0] - p[-pix]) - p[pix] + 4) >> 3;
        const int a = std::abs(v);
        if (a >= 2 * limit) continue;
        if (a > limit) v = v < 0 ? a - 2 * limit : 2 * limit - a;
        if (!v) continue;
        p[-pix] = clip8(p[-pix] + v);
        p[0] = clip8(p[0] - v);
    }
}

// The block's 12x12 reference window, filtered where its whole-pel offset
// (rounded toward zero, as the decoders take it) is not a multiple of 8.
// Returns the window's top-left.
const uint8_t *filtered_window(const uint8_t *src, ptrdiff_t stride, int ix, int iy, int tx, int ty, int limit,
                               uint8_t *win) {
    constexpr ptrdiff_t kW = 12;
    const uint8_t *s = src + (iy - 2) * stride + (ix - 2);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) win[y * kW + x] = s[y * stride + x];
    // The edge lies at the first multiple of 8 after the truncated offset.
    if (tx & 7) edge_filter(win + 2 + 8 - (tx & 7) + (tx - ix), 1, kW, limit);
    if (ty & 7) edge_filter(win + (2 + 8 - (ty & 7) + (ty - iy)) * kW, kW, 1, limit);
    return win + 2 * kW + 2;
}

}  // namespace

void predict_luma8_filtered(const uint8_t *src, ptrdiff_t stride, int mvx, int mvy, int selection, int limit,
                            uint8_t *dst, ptrdiff_t dst_stride) {
    const int tx = mvx / 4, ty = mvy / 4;
    if (!(tx & 7) && !(ty & 7)) {
        return predict_luma8(src, stride, mvx, mvy, true, selection, dst, dst_stride);
    }
    uint8_t win[12 * 12];
    const uint8_t *w = filtered_window(src, stride, mvx >> 2, mvy >> 2, tx, ty, limit, win);
    predict_luma8(w, 12, mvx & 3, mvy & 3, true, selection, dst, dst_stride);
}

void predict_chroma8_filtered(const uint8_t *src, ptrdiff_t stride, int mvx, int mvy, int limit, uint8_t *dst,
                              ptrdiff_t dst_stride) {
    const int tx = mvx / 8, ty = mvy / 8;
    if (!(tx & 7) && !(ty & 7)) {
        return predict_chroma8(src, stride, mvx, mvy, dst, dst_stride);
    }
    uint8_t win[12 * 12];
    const uint8_t *w = filtered_window(src, stride, mvx >> 3, mvy >> 3, tx, ty, limit, win);
    predict_chroma8(w, 12, mvx & 7, mvy & 7, dst, dst_stride);
}

void predict_luma8(const uint8_t *src, ptrdiff_t stride, int mvx, int mvy, bool bicubic, int selection,
                   uint8_t *dst, ptrdiff_t dst_stride) {
    src += (mvy >> 2) * stride + (mvx >> 2);
    const int fx = (mvx & 3) * 2, fy = (mvy & 3) * 2;
    if (!fx && !fy) return copy8(src, stride, dst, dst_stride);
    if (!bicubic) return bilinear(src, stride, fx, fy, dst, dst_stride);
    const int16_t(*w)[4] = kBicubic[selection];
    if (!fy) return filter4(src, stride, 1, w[fx], 8, dst, dst_stride);
    if (!fx) return filter4(src, stride, stride, w[fy], 8, dst, dst_stride);
    filter4_2d(src, stride, w[fx], w[fy], dst, dst_stride);
}

void predict_chroma8(const uint8_t *src, ptrdiff_t stride, int mvx, int mvy, uint8_t *dst, ptrdiff_t dst_stride) {
    src += (mvy >> 3) * stride + (mvx >> 3);
    const int fx = mvx & 7, fy = mvy & 7;
    if (!fx && !fy) return copy8(src, stride, dst, dst_stride);
    bilinear(src, stride, fx, fy, dst, dst_stride);
}

}  // namespace vp6
