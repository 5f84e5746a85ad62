// SPDX-License-Identifier: LGPL-2.1-or-later
// AVX2 versions of the primitives that gain from 256-bit lanes; the others
// keep their SSE2 versions. Built with AVX2 enabled, entered only through the
// table on CPUs that have it, and made of intrinsics alone (see dsp_sse2.cpp).
#include <immintrin.h>

#include "../dsp.h"

namespace vp6 {

namespace {

inline __m128i load8(const uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
inline __m128i load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
// Two 16-byte rows in one register.
inline __m256i load2x16(const uint8_t *a, const uint8_t *b) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load16(a)), load16(b), 1);
}
// Sixteen pixels widened to 16 bits: one row of 16, or two rows of 8.
inline __m256i widen16(const uint8_t *p) { return _mm256_cvtepu8_epi16(load16(p)); }
inline __m256i widen2x8(const uint8_t *a, const uint8_t *b) {
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(load8(a), load8(b)));
}

int sad16x16_avx2(const uint8_t *a, ptrdiff_t as, const uint8_t *b, ptrdiff_t bs) {
    __m256i acc = _mm256_setzero_si256();
    for (int y = 0; y < 16; y += 2)
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(load2x16(a + y * as, a + (y + 1) * as),
                                                    load2x16(b + y * bs, b + (y + 1) * bs)));
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    return _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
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

// Packs 16 words to bytes in order and returns them as 16 bytes.
inline __m128i pack16(__m256i v) {
    const __m256i p = _mm256_packus_epi16(v, v);  // per lane: lo 8 | lo 8
    return _mm_unpacklo_epi64(_mm256_castsi256_si128(p), _mm256_extracti128_si256(p, 1));
}

void filter4_avx2(const uint8_t *src, ptrdiff_t stride, ptrdiff_t step, const int16_t *w, int width, int rows,
                  uint8_t *dst, ptrdiff_t dst_stride) {
    const __m256i w0 = _mm256_set1_epi16(w[0]), w1 = _mm256_set1_epi16(w[1]), w2 = _mm256_set1_epi16(w[2]),
                  w3 = _mm256_set1_epi16(w[3]);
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

}  // namespace

void dsp_init_x86_avx2(Dsp &dsp) {
    dsp.sad16x16 = sad16x16_avx2;
    dsp.filter4 = filter4_avx2;
    dsp.bilinear = bilinear_avx2;
    dsp.bgra_to_luma = bgra_to_luma_avx2;
}

}  // namespace vp6
