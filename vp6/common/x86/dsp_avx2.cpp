// SPDX-License-Identifier: LGPL-2.1-or-later
// AVX2 versions of the primitives that gain from 256-bit lanes; the others
// (the SADs among them: two rows a register measured slower) keep their SSE2
// versions. Built with AVX2 enabled, entered only through the
// table on CPUs that have it, and made of intrinsics alone (see dsp_sse2.cpp).
#include <immintrin.h>

#include "../dsp.h"
#include "../transform.h"
#include "transpose.h"

namespace vp6 {

namespace {

inline __m128i load8(const uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
inline __m128i load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
// Sixteen pixels widened to 16 bits: one row of 16, or two rows of 8.
inline __m256i widen16(const uint8_t *p) { return _mm256_cvtepu8_epi16(load16(p)); }
inline __m256i widen2x8(const uint8_t *a, const uint8_t *b) {
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(load8(a), load8(b)));
}

// Sixteen outputs of the four-tap filter, in 16-bit lanes with the SSE2
// version's offset (see dsp_sse2.cpp), from taps at -1..2 steps.
inline __m256i filter4_16(__m256i p0, __m256i p1, __m256i p2, __m256i p3, __m256i w0, __m256i w1, __m256i w2,
                          __m256i w3) {
    const __m256i bias = _mm256_set1_epi16(8192 + 64), off = _mm256_set1_epi16(64);
    __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(p0, w0), _mm256_mullo_epi16(p1, w1));
    sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(p2, w2));
    sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(p3, w3));
    return _mm256_sub_epi16(_mm256_srli_epi16(_mm256_add_epi16(sum, bias), 7), off);
}

// The same sum from byte pairs: unsigned pixels times signed taps, two a
// lane. Taps lie within -19..125 for every phase but the whole-pel one, so no
// pair saturates; the pairs' total wraps as above and is offset the same way.
inline bool taps_fit_bytes(const int16_t *w) {
    for (int i = 0; i < 4; ++i)
        if (w[i] < -128 || w[i] > 127) return false;
    return true;
}
inline __m256i tap_pair(int16_t a, int16_t b) {
    return _mm256_set1_epi16(static_cast<int16_t>((static_cast<uint16_t>(b) << 8) | (static_cast<uint16_t>(a) & 0xff)));
}
// p0..p3 hold the 16 pixels at -1, 0, 1, 2 steps.
inline __m256i filter4_pairs(__m128i p0, __m128i p1, __m128i p2, __m128i p3, __m256i w01, __m256i w23) {
    const __m256i x01 = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi8(p0, p1)),
                                                _mm_unpackhi_epi8(p0, p1), 1);
    const __m256i x23 = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi8(p2, p3)),
                                                _mm_unpackhi_epi8(p2, p3), 1);
    const __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(x01, w01), _mm256_maddubs_epi16(x23, w23));
    const __m256i bias = _mm256_set1_epi16(8192 + 64), off = _mm256_set1_epi16(64);
    return _mm256_sub_epi16(_mm256_srli_epi16(_mm256_add_epi16(sum, bias), 7), off);
}

inline __m256i load2x16(const uint8_t *a, const uint8_t *b) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(a)), load16(b), 1);
}
// Two rows of 16 outputs from byte pairs, as filter4_pairs: p0..p3 hold row
// a's pixels at -1..2 steps in their low halves and row b's in their high
// halves. Returns the clipped bytes in order, row a's then row b's.
inline __m256i filter4_pairs_2rows(__m256i p0, __m256i p1, __m256i p2, __m256i p3, __m256i w01, __m256i w23) {
    const __m256i bias = _mm256_set1_epi16(8192 + 64), off = _mm256_set1_epi16(64);
    auto eight = [&](__m256i x01, __m256i x23) {
        const __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(x01, w01), _mm256_maddubs_epi16(x23, w23));
        return _mm256_sub_epi16(_mm256_srli_epi16(_mm256_add_epi16(sum, bias), 7), off);
    };
    const __m256i lo = eight(_mm256_unpacklo_epi8(p0, p1), _mm256_unpacklo_epi8(p2, p3));
    const __m256i hi = eight(_mm256_unpackhi_epi8(p0, p1), _mm256_unpackhi_epi8(p2, p3));
    return _mm256_packus_epi16(lo, hi);
}
inline __m256i filter4_rows16(const uint8_t *a, const uint8_t *b, ptrdiff_t step, __m256i w01, __m256i w23) {
    return filter4_pairs_2rows(load2x16(a - step, b - step), load2x16(a, b), load2x16(a + step, b + step),
                               load2x16(a + 2 * step, b + 2 * step), w01, w23);
}
inline void store2x16(uint8_t *a, uint8_t *b, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(a), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(b), _mm256_extracti128_si256(v, 1));
}

// Packs 16 words to bytes in order and returns them as 16 bytes.
inline __m128i pack16(__m256i v) {
    const __m256i p = _mm256_packus_epi16(v, v);  // per lane: lo 8 | lo 8
    return _mm_unpacklo_epi64(_mm256_castsi256_si128(p), _mm256_extracti128_si256(p, 1));
}

void filter4_avx2(const uint8_t *src, ptrdiff_t stride, ptrdiff_t step, const int16_t *w, int width, int rows,
                  uint8_t *dst, ptrdiff_t dst_stride) {
    const __m256i w0 = _mm256_set1_epi16(w[0]), w1 = _mm256_set1_epi16(w[1]), w2 = _mm256_set1_epi16(w[2]),
                  w3 = _mm256_set1_epi16(w[3]);
    if (width == 16 && taps_fit_bytes(w)) {
        const __m256i w01 = tap_pair(w[0], w[1]), w23 = tap_pair(w[2], w[3]);
        int y = 0;
        for (; y + 2 <= rows; y += 2) {
            const uint8_t *s = src + y * stride;
            store2x16(dst + y * dst_stride, dst + (y + 1) * dst_stride, filter4_rows16(s, s + stride, step, w01, w23));
        }
        for (; y < rows; ++y) {
            const uint8_t *s = src + y * stride;
            const __m256i v = filter4_pairs(load16(s - step), load16(s), load16(s + step), load16(s + 2 * step), w01, w23);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + y * dst_stride), pack16(v));
        }
        return;
    }
    if (width == 16) {
        for (int y = 0; y < rows; ++y) {
            const uint8_t *s = src + y * stride;
            const __m256i v = filter4_16(widen16(s - step), widen16(s), widen16(s + step), widen16(s + 2 * step), w0,
                                         w1, w2, w3);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + y * dst_stride), pack16(v));
        }
        return;
    }
    int y = 0;
    for (; y + 2 <= rows; y += 2) {
        const uint8_t *s = src + y * stride, *t = s + stride;
        const __m256i v = filter4_16(widen2x8(s - step, t - step), widen2x8(s, t), widen2x8(s + step, t + step),
                                     widen2x8(s + 2 * step, t + 2 * step), w0, w1, w2, w3);
        const __m128i b = pack16(v);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + y * dst_stride), b);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + (y + 1) * dst_stride), _mm_unpackhi_epi64(b, b));
    }
    if (y < rows) {
        const uint8_t *s = src + y * stride;
        const __m256i v = filter4_16(widen2x8(s - step, s - step), widen2x8(s, s), widen2x8(s + step, s + step),
                                     widen2x8(s + 2 * step, s + 2 * step), w0, w1, w2, w3);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + y * dst_stride), pack16(v));
    }
}

// An 8-wide block two rows a register: E[j] holds horizontal rows 2j - 1
// and 2j, and the odd pairs between them come from swapping halves.
void filter4_2d_8_avx2(const uint8_t *src, ptrdiff_t stride, const int16_t *wh, const int16_t *wv, uint8_t *dst,
                       ptrdiff_t dst_stride) {
    const __m256i h01 = tap_pair(wh[0], wh[1]), h23 = tap_pair(wh[2], wh[3]);
    const __m256i v0 = _mm256_set1_epi16(wv[0]), v1 = _mm256_set1_epi16(wv[1]), v2 = _mm256_set1_epi16(wv[2]),
                  v3 = _mm256_set1_epi16(wv[3]);
    const __m256i zero = _mm256_setzero_si256(), max = _mm256_set1_epi16(255);
    __m256i e[6];
    for (int j = 0; j < 6; ++j) {
        // Rows 2j - 1 and 2j (the last pair's second row, 10, is not needed: row 9 is repeated).
        const uint8_t *a = src + (2 * j - 1) * stride, *b = j < 5 ? a + stride : a;
        const __m128i p0 = _mm_unpacklo_epi64(load8(a - 1), load8(b - 1));
        const __m128i p1 = _mm_unpacklo_epi64(load8(a), load8(b));
        const __m128i p2 = _mm_unpacklo_epi64(load8(a + 1), load8(b + 1));
        const __m128i p3 = _mm_unpacklo_epi64(load8(a + 2), load8(b + 2));
        // filter4_pairs interleaves within each 8-byte half: lanes 0-7 row 2j - 1, 8-15 row 2j.
        const __m256i v = filter4_pairs(p0, p1, p2, p3, h01, h23);
        e[j] = _mm256_min_epi16(_mm256_max_epi16(v, zero), max);
    }
    for (int j = 0; j < 4; ++j) {
        // Output rows 2j and 2j + 1 from rows 2j - 1 .. 2j + 2.
        const __m256i r0 = e[j], r1 = _mm256_permute2x128_si256(e[j], e[j + 1], 0x21), r2 = e[j + 1],
                      r3 = _mm256_permute2x128_si256(e[j + 1], e[j + 2], 0x21);
        const __m128i b = pack16(filter4_16(r0, r1, r2, r3, v0, v1, v2, v3));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + 2 * j * dst_stride), b);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + (2 * j + 1) * dst_stride), _mm_unpackhi_epi64(b, b));
    }
}

// The 16-wide block two rows a register, both passes on byte pairs: H[j]
// holds horizontal rows 2j - 1 and 2j as bytes (clipped, as the vertical
// pass takes them), and the odd pairs between them come from swapping halves.
void filter4_2d_16_bytes(const uint8_t *src, ptrdiff_t stride, const int16_t *wh, const int16_t *wv, uint8_t *dst,
                         ptrdiff_t dst_stride) {
    const __m256i h01 = tap_pair(wh[0], wh[1]), h23 = tap_pair(wh[2], wh[3]);
    const __m256i v01 = tap_pair(wv[0], wv[1]), v23 = tap_pair(wv[2], wv[3]);
    __m256i h[10];
    for (int j = 0; j < 10; ++j) {
        // The last pair's second row, 18, is not needed: row 17 is repeated.
        const uint8_t *a = src + (2 * j - 1) * stride, *b = j < 9 ? a + stride : a;
        h[j] = filter4_rows16(a, b, 1, h01, h23);
    }
    for (int j = 0; j < 8; ++j) {
        // Output rows 2j and 2j + 1 from rows 2j - 1 .. 2j + 2.
        const __m256i r0 = h[j], r1 = _mm256_permute2x128_si256(h[j], h[j + 1], 0x21), r2 = h[j + 1],
                      r3 = _mm256_permute2x128_si256(h[j + 1], h[j + 2], 0x21);
        store2x16(dst + 2 * j * dst_stride, dst + (2 * j + 1) * dst_stride,
                  filter4_pairs_2rows(r0, r1, r2, r3, v01, v23));
    }
}

// The 16-wide block with each row in one register.
void filter4_2d_avx2(const uint8_t *src, ptrdiff_t stride, const int16_t *wh, const int16_t *wv, int width,
                     uint8_t *dst, ptrdiff_t dst_stride) {
    if (!taps_fit_bytes(wh)) return filter4_2d_sse2(src, stride, wh, wv, width, dst, dst_stride);
    if (width != 16) return filter4_2d_8_avx2(src, stride, wh, wv, dst, dst_stride);
    if (taps_fit_bytes(wv)) return filter4_2d_16_bytes(src, stride, wh, wv, dst, dst_stride);
    const __m256i h01 = tap_pair(wh[0], wh[1]), h23 = tap_pair(wh[2], wh[3]);
    const __m256i v0 = _mm256_set1_epi16(wv[0]), v1 = _mm256_set1_epi16(wv[1]), v2 = _mm256_set1_epi16(wv[2]),
                  v3 = _mm256_set1_epi16(wv[3]);
    const __m256i zero = _mm256_setzero_si256(), max = _mm256_set1_epi16(255);
    const uint8_t *s = src - stride;
    auto row = [&](int y) {
        const uint8_t *p = s + y * stride;
        const __m256i v = filter4_pairs(load16(p - 1), load16(p), load16(p + 1), load16(p + 2), h01, h23);
        return _mm256_min_epi16(_mm256_max_epi16(v, zero), max);
    };
    __m256i r0 = row(0), r1 = row(1), r2 = row(2);
    for (int y = 0; y < 16; ++y) {
        const __m256i r3 = row(y + 3);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + y * dst_stride),
                         pack16(filter4_16(r0, r1, r2, r3, v0, v1, v2, v3)));
        r0 = r1;
        r1 = r2;
        r2 = r3;
    }
}

// Sums stay within 64 * 255: sixteen-bit lanes suffice.
inline __m256i bilinear_16(__m256i p0, __m256i p1, __m256i wa, __m256i wb) {
    const __m256i round = _mm256_set1_epi16(32);
    return _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(p0, wa), _mm256_mullo_epi16(p1, wb)), round), 6);
}

void bilinear_avx2(const uint8_t *src, ptrdiff_t stride, ptrdiff_t step, int f, int width, int rows, uint8_t *dst,
                   ptrdiff_t dst_stride) {
    const __m256i wa = _mm256_set1_epi16(static_cast<int16_t>(8 * (8 - f))),
                  wb = _mm256_set1_epi16(static_cast<int16_t>(8 * f));
    if (width == 16) {
        for (int y = 0; y < rows; ++y) {
            const uint8_t *s = src + y * stride;
            const __m256i v = bilinear_16(widen16(s), widen16(s + step), wa, wb);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + y * dst_stride), pack16(v));
        }
        return;
    }
    int y = 0;
    for (; y + 2 <= rows; y += 2) {
        const uint8_t *s = src + y * stride, *t = s + stride;
        const __m128i b = pack16(bilinear_16(widen2x8(s, t), widen2x8(s + step, t + step), wa, wb));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + y * dst_stride), b);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + (y + 1) * dst_stride), _mm_unpackhi_epi64(b, b));
    }
    if (y < rows) {
        const uint8_t *s = src + y * stride;
        const __m128i b = pack16(bilinear_16(widen2x8(s, s), widen2x8(s + step, s + step), wa, wb));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + y * dst_stride), b);
    }
}

// The forward transform as in SSE2, with the left and right four columns
// products in the two halves of one register: half the multiplications.
void forward_pass(const __m128i in[8], __m128i out[8], const int (&basis)[8][8], int shift) {
    __m256i x[4];
    for (int p = 0; p < 4; ++p)
        x[p] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(in[2 * p], in[2 * p + 1])),
                                       _mm_unpackhi_epi16(in[2 * p], in[2 * p + 1]), 1);
    const __m256i round = _mm256_set1_epi32(1 << (shift - 1));
    const __m128i count = _mm_cvtsi32_si128(shift);
    for (int k = 0; k < 8; ++k) {
        __m256i acc = round;
        for (int p = 0; p < 4; ++p) {
            const __m256i w = _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(basis[k][2 * p] & 0xffff) |
                                                                 static_cast<uint32_t>(basis[k][2 * p + 1]) << 16));
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(x[p], w));
        }
        acc = _mm256_sra_epi32(acc, count);
        out[k] = _mm_packs_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    }
}

// The basis is even or odd about its middle (row k: basis[k][7 - n] =
// (-1)^k basis[k][n]), so each output needs only the four sums or the four
// differences of mirrored inputs: half the products, the same integers. The
// pairs of taps are packed once, as the multiply-adds take them.
struct FoldedBasis {
    int32_t pair[8][2];
    bool usable = true;
    FoldedBasis() : pair() {
        const int(&b)[8][8] = forward_basis();
        for (int k = 0; k < 8; ++k) {
            for (int n = 0; n < 4; ++n)
                if (b[k][7 - n] != (k & 1 ? -b[k][n] : b[k][n])) usable = false;
            for (int j = 0; j < 2; ++j)
                pair[k][j] = static_cast<int32_t>((static_cast<uint32_t>(b[k][2 * j]) & 0xffff) |
                                                  static_cast<uint32_t>(b[k][2 * j + 1]) << 16);
        }
    }
};

// Inputs stay within 16 bits when folded: residuals within +-255, and the
// first pass's outputs within +-5800.
void forward_pass_folded(const __m128i in[8], __m128i out[8], const FoldedBasis &fb, int shift) {
    auto pairs = [](__m128i a, __m128i b) {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(a, b)), _mm_unpackhi_epi16(a, b), 1);
    };
    const __m256i s01 = pairs(_mm_add_epi16(in[0], in[7]), _mm_add_epi16(in[1], in[6]));
    const __m256i s23 = pairs(_mm_add_epi16(in[2], in[5]), _mm_add_epi16(in[3], in[4]));
    const __m256i d01 = pairs(_mm_sub_epi16(in[0], in[7]), _mm_sub_epi16(in[1], in[6]));
    const __m256i d23 = pairs(_mm_sub_epi16(in[2], in[5]), _mm_sub_epi16(in[3], in[4]));
    const __m256i round = _mm256_set1_epi32(1 << (shift - 1));
    const __m128i count = _mm_cvtsi32_si128(shift);
    for (int k = 0; k < 8; ++k) {
        const __m256i x01 = k & 1 ? d01 : s01, x23 = k & 1 ? d23 : s23;
        __m256i acc = _mm256_add_epi32(_mm256_madd_epi16(x01, _mm256_set1_epi32(fb.pair[k][0])),
                                       _mm256_madd_epi16(x23, _mm256_set1_epi32(fb.pair[k][1])));
        acc = _mm256_sra_epi32(_mm256_add_epi32(acc, round), count);
        out[k] = _mm_packs_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    }
}

void fdct8x8_avx2(const int16_t residual[64], int16_t coeffs[64]) {
    static const FoldedBasis folded;
    __m128i r[8], t[8];
    for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(residual + 8 * i));
    if (folded.usable) {
        forward_pass_folded(r, t, folded, 11);
        transpose8(t);
        forward_pass_folded(t, r, folded, 15);
    } else {
        const int(&basis)[8][8] = forward_basis();
        forward_pass(r, t, basis, 11);
        transpose8(t);
        forward_pass(t, r, basis, 15);
    }
    transpose8(r);
    for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i *>(coeffs + 8 * i), r[i]);
}

constexpr int kYR = 4207, kYG = 8260, kYB = 1604, kYBias = (16 << 14) + 8192;

// Eight pixels' luma in 32-bit lanes, in pixel order within each 128-bit half
// (pixels 0-3 | 4-7).
inline __m256i luma8(const uint8_t *p) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i w = _mm256_setr_epi16(kYB, kYG, kYR, 0, kYB, kYG, kYR, 0, kYB, kYG, kYR, 0, kYB, kYG, kYR, 0);
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));  // pixels 0-3 | 4-7
    const __m256 m0 = _mm256_castsi256_ps(_mm256_madd_epi16(_mm256_unpacklo_epi8(v, zero), w));  // px 0,1 | 4,5
    const __m256 m1 = _mm256_castsi256_ps(_mm256_madd_epi16(_mm256_unpackhi_epi8(v, zero), w));  // px 2,3 | 6,7
    const __m256i even = _mm256_castps_si256(_mm256_shuffle_ps(m0, m1, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i odd = _mm256_castps_si256(_mm256_shuffle_ps(m0, m1, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(even, odd), _mm256_set1_epi32(kYBias)), 14);
}

void bgra_to_luma_avx2(const uint8_t *s, uint8_t *d, int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        // (0-3 | 4-7) and (8-11 | 12-15) pack to 0-3 8-11 | 4-7 12-15 words.
        const __m256i w16 = _mm256_packs_epi32(luma8(s + 4 * x), luma8(s + 4 * x + 32));
        const __m256i b = _mm256_packus_epi16(w16, w16);  // 0-3 8-11 0-3 8-11 | 4-7 12-15 ...
        const __m128i lo = _mm256_castsi256_si128(b), hi = _mm256_extracti128_si256(b, 1);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + x), _mm_unpacklo_epi32(lo, hi));
    }
    for (; x < width; ++x)
        d[x] = static_cast<uint8_t>((kYR * s[4 * x + 2] + kYG * s[4 * x + 1] + kYB * s[4 * x] + kYBias) >> 14);
}

constexpr int kUR = -2428, kUG = -4768, kUB = 7196, kVR = 7196, kVG = -6026, kVB = -1170,
              kCBias = (128 << 16) + 32768;

// Eight chroma samples a step from 16 pixels of two rows, as in SSE2: the
// 2x2 sums as 16-bit (B, G, R, A) lanes, weighted in 32 bits.
void bgra_to_chroma_avx2(const uint8_t *s0, const uint8_t *s1, uint8_t *u, uint8_t *v, int pairs) {
    const __m256i zero = _mm256_setzero_si256(), bias = _mm256_set1_epi32(kCBias);
    const __m256i wu = _mm256_setr_epi16(kUB, kUG, kUR, 0, kUB, kUG, kUR, 0, kUB, kUG, kUR, 0, kUB, kUG, kUR, 0);
    const __m256i wv = _mm256_setr_epi16(kVB, kVG, kVR, 0, kVB, kVG, kVR, 0, kVB, kVG, kVR, 0, kVB, kVG, kVR, 0);
    int x = 0;
    for (; x + 8 <= pairs; x += 8) {
        // Pair sums, per 128-bit half: pairs (0, 1 | 2, 3) and (4, 5 | 6, 7).
        __m256i q[2];
        for (int k = 0; k < 2; ++k) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s0 + 8 * x + 32 * k));
            const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s1 + 8 * x + 32 * k));
            const __m256i lo = _mm256_add_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(c, zero));
            const __m256i hi = _mm256_add_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(c, zero));
            q[k] = _mm256_add_epi16(_mm256_unpacklo_epi64(lo, hi), _mm256_unpackhi_epi64(lo, hi));
        }
        auto weigh = [&](__m256i w) {
            const __m256 m0 = _mm256_castsi256_ps(_mm256_madd_epi16(q[0], w));
            const __m256 m1 = _mm256_castsi256_ps(_mm256_madd_epi16(q[1], w));
            const __m256i even = _mm256_castps_si256(_mm256_shuffle_ps(m0, m1, _MM_SHUFFLE(2, 0, 2, 0)));
            const __m256i odd = _mm256_castps_si256(_mm256_shuffle_ps(m0, m1, _MM_SHUFFLE(3, 1, 3, 1)));
            // 32-bit lanes: pairs 0 1 4 5 | 2 3 6 7.
            const __m256i r = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(even, odd), bias), 16);
            const __m256i r16 = _mm256_packs_epi32(r, r);
            const __m256i b = _mm256_packus_epi16(r16, r16);
            return _mm_unpacklo_epi16(_mm256_castsi256_si128(b), _mm256_extracti128_si256(b, 1));
        };
        _mm_storel_epi64(reinterpret_cast<__m128i *>(u + x), weigh(wu));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(v + x), weigh(wv));
    }
    if (x < pairs) bgra_to_chroma_sse2(s0 + 8 * x, s1 + 8 * x, u + x, v + x, pairs - x);
}

}  // namespace

void dsp_init_x86_avx2(Dsp &dsp) {
    dsp.filter4 = filter4_avx2;
    dsp.filter4_2d = filter4_2d_avx2;
    dsp.fdct8x8 = fdct8x8_avx2;
    dsp.bilinear = bilinear_avx2;
    dsp.bgra_to_luma = bgra_to_luma_avx2;
    dsp.bgra_to_chroma = bgra_to_chroma_avx2;
}

}  // namespace vp6
