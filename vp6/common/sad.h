// Sums of absolute differences for motion search, with an SSE2 path and a
// portable one.
#ifndef NORVANE_VP6_COMMON_SAD_H
#define NORVANE_VP6_COMMON_SAD_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vp6 {

inline int sad16x16(const uint8_t *a, ptrdiff_t as, const uint8_t *b, ptrdiff_t bs) {
#if defined(__SSE2__)
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < 16; ++y) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + y * as));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + y * bs));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(va, vb));
    }
    return _mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8));
#else
    int s = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) s += std::abs(a[y * as + x] - b[y * bs + x]);
    return s;
#endif
}

}  // namespace vp6

#endif
