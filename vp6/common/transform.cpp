#include "transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vp6 {

namespace {

// cos(k * pi / 16) in 1/65536, the decoder's constants.
constexpr int kC1 = 64277, kC2 = 60547, kC3 = 54491, kC4 = 46341, kC5 = 36410, kC6 = 25080,
              kC7 = 12785;

// The decoder multiplies in unsigned 32-bit arithmetic and shifts the signed result.
inline int mul16(int c, int v) {
    return static_cast<int32_t>(static_cast<uint32_t>(c) * static_cast<uint32_t>(v)) >> 16;
}

// One 1-D inverse pass; `bias` is added to the even part's DC terms.
inline void idct1d(const int x[8], int bias, int out[8]) {
    const int a = mul16(kC1, x[1]) + mul16(kC7, x[7]);
    const int b = mul16(kC7, x[1]) - mul16(kC1, x[7]);
    const int c = mul16(kC3, x[3]) + mul16(kC5, x[5]);
    const int d = mul16(kC3, x[5]) - mul16(kC5, x[3]);
    const int ad = mul16(kC4, a - c);
    const int bd = mul16(kC4, b - d);
    const int cd = a + c;
    const int dd = b + d;
    const int e = mul16(kC4, x[0] + x[4]) + bias;
    const int f = mul16(kC4, x[0] - x[4]) + bias;
    const int g = mul16(kC2, x[2]) + mul16(kC6, x[6]);
    const int h = mul16(kC6, x[2]) - mul16(kC2, x[6]);
    const int ed = e - g, gd = e + g;
    const int add = f + ad, bdd = bd - h;
    const int fd = f - ad, hd = bd + h;
    out[0] = gd + cd;
    out[7] = gd - cd;
    out[1] = add + hd;
    out[2] = add - hd;
    out[3] = ed + dd;
    out[4] = ed - dd;
    out[5] = fd + bdd;
    out[6] = fd - bdd;
}

inline uint8_t clip8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Horizontal pass first, kept in 16 bits as the decoder keeps it.
template <bool kAdd>
void idct(const int16_t coeffs[64], uint8_t *dst, ptrdiff_t stride) {
    int16_t tmp[64];  // [row][x]
    for (int r = 0; r < 8; ++r) {
        int in[8], out[8];
        for (int c = 0; c < 8; ++c) in[c] = coeffs[r * 8 + c];
        idct1d(in, 0, out);
        for (int x = 0; x < 8; ++x) tmp[r * 8 + x] = static_cast<int16_t>(out[x]);
    }
    for (int x = 0; x < 8; ++x) {
        int in[8], out[8];
        for (int r = 0; r < 8; ++r) in[r] = tmp[r * 8 + x];
        idct1d(in, kAdd ? 8 : 8 + 16 * 128, out);
        for (int y = 0; y < 8; ++y) {
            uint8_t &p = dst[y * stride + x];
            p = kAdd ? clip8(p + (out[y] >> 4)) : clip8(out[y] >> 4);
        }
    }
}

// Forward basis: 2 * c(k) * cos((2n + 1) k pi / 16) in 1/8192.
struct ForwardBasis {
    int v[8][8];
    ForwardBasis() : v() {
        const double pi = 3.14159265358979323846;
        for (int k = 0; k < 8; ++k)
            for (int n = 0; n < 8; ++n) {
                const double ck = k == 0 ? 0.70710678118654752 : 1.0;
                v[k][n] = static_cast<int>(std::lround(8192.0 * ck * std::cos((2 * n + 1) * k * pi / 16.0)));
            }
    }
};
const ForwardBasis kBasis;

}  // namespace

void idct_put(const int16_t coeffs[64], uint8_t *dst, ptrdiff_t stride) { idct<false>(coeffs, dst, stride); }
void idct_add(const int16_t coeffs[64], uint8_t *dst, ptrdiff_t stride) { idct<true>(coeffs, dst, stride); }

void idct_dc_put(int dc, uint8_t *dst, ptrdiff_t stride) {
    const uint8_t v = clip8(128 + ((dc + 15) >> 5));
    for (int y = 0; y < 8; ++y) std::memset(dst + y * stride, v, 8);
}

void idct_dc_add(int dc, const uint8_t *pred, ptrdiff_t pred_stride, uint8_t *dst, ptrdiff_t stride) {
    const int d = (dc + 15) >> 5;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) dst[y * stride + x] = clip8(pred[y * pred_stride + x] + d);
}

#if defined(__SSE2__)
namespace {

// Eight outputs of one 1-D pass over eight rows held as vectors of eight
// columns: out[k] = (sum over n of basis[k][n] * in[n] + round) >> shift.
void forward_pass(const __m128i in[8], __m128i out[8], int shift) {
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
            const __m128i w = _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(kBasis.v[k][2 * p] & 0xffff) |
                                                              static_cast<uint32_t>(kBasis.v[k][2 * p + 1]) << 16));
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

}  // namespace

void forward_dct(const int16_t residual[64], int16_t coeffs[64]) {
    __m128i r[8], t[8];
    for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(residual + 8 * i));
    forward_pass(r, t, 11);  // columns, with 2 extra bits
    transpose8(t);
    forward_pass(t, r, 15);  // rows
    transpose8(r);
    for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i *>(coeffs + 8 * i), r[i]);
}
#else
void forward_dct(const int16_t residual[64], int16_t coeffs[64]) {
    // Columns (vertical frequencies) with 2 extra bits, then rows.
    int tmp[64];
    for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 8; ++c) {
            int s = 0;
            for (int n = 0; n < 8; ++n) s += kBasis.v[k][n] * residual[n * 8 + c];
            tmp[k * 8 + c] = (s + (1 << 10)) >> 11;
        }
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) {
            int s = 0;
            for (int n = 0; n < 8; ++n) s += kBasis.v[k][n] * tmp[r * 8 + n];
            coeffs[r * 8 + k] = static_cast<int16_t>(std::clamp((s + (1 << 14)) >> 15, -32768, 32767));
        }
}
#endif

}  // namespace vp6
