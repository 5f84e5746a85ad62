// SPDX-License-Identifier: LGPL-2.1-or-later
// SSE2 versions of the primitives, each returning exactly what its C version
// does. This file is built with SSE2 enabled and is entered only through the
// table on CPUs that have it; it uses nothing but intrinsics, so that no
// shared inline function is instantiated here with SSE2 code in it.
#include <emmintrin.h>

#include "../dsp.h"
#include "../transform.h"

namespace vp6 {

namespace {

inline __m128i load8(const uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
inline __m128i load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void store8(uint8_t *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }
inline void store16(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

int sad16x16_sse2(const uint8_t *a, ptrdiff_t as, const uint8_t *b, ptrdiff_t bs) {
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < 16; ++y) acc = _mm_add_epi64(acc, _mm_sad_epu8(load16(a + y * as), load16(b + y * bs)));
    return _mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8));
}

int sad8x8_sse2(const uint8_t *a, ptrdiff_t as, const uint8_t *b, ptrdiff_t bs) {
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < 8; y += 2) {
        const __m128i va = _mm_unpacklo_epi64(load8(a + y * as), load8(a + (y + 1) * as));
        const __m128i vb = _mm_unpacklo_epi64(load8(b + y * bs), load8(b + (y + 1) * bs));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(va, vb));
    }
    return _mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8));
}

// Eight outputs of the four-tap filter. Sixteen-bit lanes wrap, but every
// filter's sum over 8-bit pixels lies in -8160..40800: offset by 8192 it is
// exact as an unsigned lane, and the offset leaves the shift as 64 that comes
// off again.
inline __m128i filter4_8(const uint8_t *s, ptrdiff_t step, __m128i w0, __m128i w1, __m128i w2, __m128i w3) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(8192 + 64), off = _mm_set1_epi16(64);
    __m128i sum = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(load8(s - step), zero), w0),
                                _mm_mullo_epi16(_mm_unpacklo_epi8(load8(s), zero), w1));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(_mm_unpacklo_epi8(load8(s + step), zero), w2));
    sum = _mm_add_epi16(sum, _mm_mullo_epi16(_mm_unpacklo_epi8(load8(s + 2 * step), zero), w3));
    return _mm_sub_epi16(_mm_srli_epi16(_mm_add_epi16(sum, bias), 7), off);
}

void filter4_sse2(const uint8_t *src, ptrdiff_t stride, ptrdiff_t step, const int16_t *w, int width, int rows,
                  uint8_t *dst, ptrdiff_t dst_stride) {
    const __m128i w0 = _mm_set1_epi16(w[0]), w1 = _mm_set1_epi16(w[1]), w2 = _mm_set1_epi16(w[2]),
                  w3 = _mm_set1_epi16(w[3]);
    for (int y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * stride;
        uint8_t *d = dst + y * dst_stride;
        const __m128i lo = filter4_8(s, step, w0, w1, w2, w3);
        if (width == 16) {
            store16(d, _mm_packus_epi16(lo, filter4_8(s + 8, step, w0, w1, w2, w3)));
        } else {
            store8(d, _mm_packus_epi16(lo, lo));
        }
    }
}

// Sums stay within 64 * 255: sixteen-bit lanes suffice.
inline __m128i bilinear_8(const uint8_t *s, ptrdiff_t step, __m128i wa, __m128i wb) {
    const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(32);
    const __m128i p0 = _mm_unpacklo_epi8(load8(s), zero), p1 = _mm_unpacklo_epi8(load8(s + step), zero);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(p0, wa), _mm_mullo_epi16(p1, wb)), round), 6);
}

void bilinear_sse2(const uint8_t *src, ptrdiff_t stride, ptrdiff_t step, int f, int width, int rows, uint8_t *dst,
                   ptrdiff_t dst_stride) {
    const __m128i wa = _mm_set1_epi16(static_cast<int16_t>(8 * (8 - f))), wb = _mm_set1_epi16(static_cast<int16_t>(8 * f));
    for (int y = 0; y < rows; ++y) {
        const uint8_t *s = src + y * stride;
        uint8_t *d = dst + y * dst_stride;
        const __m128i lo = bilinear_8(s, step, wa, wb);
        if (width == 16) {
            store16(d, _mm_packus_epi16(lo, bilinear_8(s + 8, step, wa, wb)));
        } else {
            store8(d, _mm_packus_epi16(lo, lo));
        }
    }
}

// Eight outputs of one 1-D pass over eight rows held as vectors of eight
// columns: out[k] = (sum over n of basis[k][n] * in[n] + round) >> shift.
// With residuals of 8-bit pictures no sum leaves 16 bits after its shift,
// so the saturating pack changes nothing.
void forward_pass(const __m128i in[8], __m128i out[8], const int (&basis)[8][8], int shift) {
    __m128i lo[4], hi[4];
    for (int p = 0; p < 4; ++p) {
        lo[p] = _mm_unpacklo_epi16(in[2 * p], in[2 * p + 1]);
        hi[p] = _mm_unpackhi_epi16(in[2 * p], in[2 * p + 1]);
    }
    const __m128i round = _mm_set1_epi32(1 << (shift - 1));
    const __m128i count = _mm_cvtsi32_si128(shift);
    for (int k = 0; k < 8; ++k) {
        __m128i al = round, ah = round;
        for (int p = 0; p < 4; ++p) {
            const __m128i w = _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(basis[k][2 * p] & 0xffff) |
                                                              static_cast<uint32_t>(basis[k][2 * p + 1]) << 16));
            al = _mm_add_epi32(al, _mm_madd_epi16(lo[p], w));
            ah = _mm_add_epi32(ah, _mm_madd_epi16(hi[p], w));
        }
        out[k] = _mm_packs_epi32(_mm_sra_epi32(al, count), _mm_sra_epi32(ah, count));
    }
}

void transpose8(__m128i r[8]) {
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

void fdct8x8_sse2(const int16_t residual[64], int16_t coeffs[64]) {
    const int(&basis)[8][8] = forward_basis();
    __m128i r[8], t[8];
    for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(residual + 8 * i));
    forward_pass(r, t, basis, 11);  // columns, with 2 extra bits
    transpose8(t);
    forward_pass(t, r, basis, 15);  // rows
    transpose8(r);
    for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i *>(coeffs + 8 * i), r[i]);
}

// Luma weights in 1/16384 and bias, as the C version has them.
constexpr int kYR = 4207, kYG = 8260, kYB = 1604, kYBias = (16 << 14) + 8192;

// Four pixels: each one's weighted (B, G) and (R, A) pairs, then their sums.
inline __m128i luma4(const uint8_t *p) {
    const __m128i zero = _mm_setzero_si128(), w = _mm_setr_epi16(kYB, kYG, kYR, 0, kYB, kYG, kYR, 0),
                  bias = _mm_set1_epi32(kYBias);
    const __m128i v = load16(p);
    const __m128 m0 = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpacklo_epi8(v, zero), w));
    const __m128 m1 = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpackhi_epi8(v, zero), w));
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(m0, m1, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(m0, m1, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(even, odd), bias), 14);
}

void bgra_to_luma_sse2(const uint8_t *s, uint8_t *d, int width) {
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m128i w16 = _mm_packs_epi32(luma4(s + 4 * x), luma4(s + 4 * x + 16));
        store8(d + x, _mm_packus_epi16(w16, w16));
    }
    for (; x < width; ++x)
        d[x] = static_cast<uint8_t>((kYR * s[4 * x + 2] + kYG * s[4 * x + 1] + kYB * s[4 * x] + kYBias) >> 14);
}

// Chroma in 1/65536 of sums of four pixels.
constexpr int kUR = -2428, kUG = -4768, kUB = 7196, kVR = 7196, kVG = -6026, kVB = -1170,
              kCBias = (128 << 16) + 32768;

// Four chroma samples from 8 pixels of two rows: the sums of each 2x2 (B, G, R,
// A as 16-bit lanes, at most 1020), weighted in 32 bits.
void bgra_to_chroma_sse2(const uint8_t *s0, const uint8_t *s1, uint8_t *u, uint8_t *v, int pairs) {
    const __m128i zero = _mm_setzero_si128();
    // Pairs of (B, G) and (R, A) weights for madd.
    const __m128i wu = _mm_setr_epi16(kUB, kUG, kUR, 0, kUB, kUG, kUR, 0);
    const __m128i wv = _mm_setr_epi16(kVB, kVG, kVR, 0, kVB, kVG, kVR, 0);
    const __m128i bias = _mm_set1_epi32(kCBias);
    int x = 0;
    for (; x + 4 <= pairs; x += 4) {
        const __m128i a0 = load16(s0 + 8 * x), a1 = load16(s0 + 8 * x + 16);
        const __m128i c0 = load16(s1 + 8 * x), c1 = load16(s1 + 8 * x + 16);
        // Per pixel sums of the two rows, 16 bits a channel.
        const __m128i p0 = _mm_add_epi16(_mm_unpacklo_epi8(a0, zero), _mm_unpacklo_epi8(c0, zero));  // px 0,1
        const __m128i p1 = _mm_add_epi16(_mm_unpackhi_epi8(a0, zero), _mm_unpackhi_epi8(c0, zero));  // px 2,3
        const __m128i p2 = _mm_add_epi16(_mm_unpacklo_epi8(a1, zero), _mm_unpacklo_epi8(c1, zero));  // px 4,5
        const __m128i p3 = _mm_add_epi16(_mm_unpackhi_epi8(a1, zero), _mm_unpackhi_epi8(c1, zero));  // px 6,7
        // Horizontal pair sums: pixel 2k + pixel 2k + 1, as (B, G, R, A).
        const __m128i q0 = _mm_add_epi16(_mm_unpacklo_epi64(p0, p1), _mm_unpackhi_epi64(p0, p1));  // pairs 0, 1
        const __m128i q1 = _mm_add_epi16(_mm_unpacklo_epi64(p2, p3), _mm_unpackhi_epi64(p2, p3));  // pairs 2, 3
        auto weigh = [&](__m128i w) {
            const __m128 m0 = _mm_castsi128_ps(_mm_madd_epi16(q0, w));  // (BG, RA) of pairs 0, 1
            const __m128 m1 = _mm_castsi128_ps(_mm_madd_epi16(q1, w));
            const __m128i even = _mm_castps_si128(_mm_shuffle_ps(m0, m1, _MM_SHUFFLE(2, 0, 2, 0)));
            const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(m0, m1, _MM_SHUFFLE(3, 1, 3, 1)));
            const __m128i r = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(even, odd), bias), 16);
            const __m128i r16 = _mm_packs_epi32(r, r);
            return _mm_cvtsi128_si32(_mm_packus_epi16(r16, r16));
        };
        const int uu = weigh(wu), vv = weigh(wv);
        for (int k = 0; k < 4; ++k) {
            u[x + k] = static_cast<uint8_t>(uu >> (8 * k));
            v[x + k] = static_cast<uint8_t>(vv >> (8 * k));
        }
    }
    for (; x < pairs; ++x) {
        const uint8_t *a = s0 + 8 * x, *c = s1 + 8 * x;
        const int b = a[0] + a[4] + c[0] + c[4], g = a[1] + a[5] + c[1] + c[5], r = a[2] + a[6] + c[2] + c[6];
        u[x] = static_cast<uint8_t>((kUR * r + kUG * g + kUB * b + kCBias) >> 16);
        v[x] = static_cast<uint8_t>((kVR * r + kVG * g + kVB * b + kCBias) >> 16);
    }
}

}  // namespace

void dsp_init_x86_sse2(Dsp &dsp) {
    dsp.sad16x16 = sad16x16_sse2;
    dsp.sad8x8 = sad8x8_sse2;
    dsp.filter4 = filter4_sse2;
    dsp.bilinear = bilinear_sse2;
    dsp.fdct8x8 = fdct8x8_sse2;
    dsp.bgra_to_luma = bgra_to_luma_sse2;
    dsp.bgra_to_chroma = bgra_to_chroma_sse2;
}

}  // namespace vp6
