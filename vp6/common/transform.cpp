// SPDX-License-Identifier: LGPL-2.1-or-later
#include "transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>


namespace vp6 {

namespace {

// cos(k * pi / 16) in 1/65536, the decoder's constants.
constexpr int kC1 = 64277, kC2 = 60547, kC3 = 54491, kC4 = 46341, kC5 = 36410, kC6 = 25080,
              kC7 = 12785;

// The decoder multiplies in unsigned 32-bit arithmetic and shifts the signed result.
inline int mul16(int c, int v) {
    // Sums such as x[0] + x[4] can exceed 16 bits, so the product may pass 2^31; unsigned
    // arithmetic makes it wrap instead of being undefined. The shift rounds down, so a product of
    // -46341 gives -1, not 0.
    return static_cast<int32_t>(static_cast<uint32_t>(c) * static_cast<uint32_t>(v)) >> 16;
}

// One 1-D inverse pass; `bias` is added to the even part's DC terms.
inline void idct1d(const int x[8], int bias, int out[8]) {
    // a to d come from the odd inputs alone and e to h from the even ones; the outputs are their
    // sums and differences. Each mul16 truncates, so regrouping these terms would change low bits.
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
        // The 8 rounds the later >> 4, and 16 * 128 becomes the +128 pixel offset after it. Each
        // output contains exactly one of e and f, so the bias enters once.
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
                // The k = 0 row is scaled by 1/sqrt(2), giving 5793 throughout, so that all rows
                // have the same norm.
                const double ck = k == 0 ? 0.70710678118654752 : 1.0;
                v[k][n] = static_cast<int>(std::lround(8192.0 * ck * std::cos((2 * n + 1) * k * pi / 16.0)));
            }
    }
};
// Filled during static initialisation, so static initialisers in other files must not rely on it.
const ForwardBasis kBasis;

}  // namespace

void idct_put_c(const int16_t coeffs[64], uint8_t *dst, ptrdiff_t stride) { idct<false>(coeffs, dst, stride); }
void idct_add_c(const int16_t coeffs[64], uint8_t *dst, ptrdiff_t stride) { idct<true>(coeffs, dst, stride); }

void idct_dc_put(int dc, uint8_t *dst, ptrdiff_t stride) {
    // Adding 15 rather than 16 sends exact halves down, as the full transform's truncations do: dc
    // = 16 gives 0 by both routes, and dc = 20 gives 1.
    const uint8_t v = clip8(128 + ((dc + 15) >> 5));
    for (int y = 0; y < 8; ++y) std::memset(dst + y * stride, v, 8);
}

// Each prediction pixel is read before its output is written, so pred and dst may be the same
// block with the same stride.
void idct_dc_add_c(int dc, const uint8_t *pred, ptrdiff_t pred_stride, uint8_t *dst, ptrdiff_t stride) {
    const int d = (dc + 15) >> 5;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) dst[y * stride + x] = clip8(pred[y * pred_stride + x] + d);
}

void fdct8x8_c(const int16_t residual[64], int16_t coeffs[64]) {
    // Columns (vertical frequencies) with 2 extra bits, then rows.
    int tmp[64];
    for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 8; ++c) {
            int s = 0;
            for (int n = 0; n < 8; ++n) s += kBasis.v[k][n] * residual[n * 8 + c];
            // The basis has 13 fractional bits; shifting by 11 leaves 2 of them for the row pass,
            // whose shift of 15 removes its own 13 and these 2.
            tmp[k * 8 + c] = (s + (1 << 10)) >> 11;
        }
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) {
            int s = 0;
            for (int n = 0; n < 8; ++n) s += kBasis.v[k][n] * tmp[r * 8 + n];
            // A flat residual of 10 gives tmp = 226 in row 0, then a DC of 320, and (320 + 15) >>
            // 5 restores 10. Residuals within +-255 peak near 8160, far inside the clamp.
            coeffs[r * 8 + k] = static_cast<int16_t>(std::clamp((s + (1 << 14)) >> 15, -32768, 32767));
        }
}

void transform_init_c(Dsp &dsp) {
    dsp.fdct8x8 = fdct8x8_c;
    dsp.idct_put = idct_put_c;
    dsp.idct_add = idct_add_c;
    dsp.idct_dc_add = idct_dc_add_c;
}

// Shares the table itself, so the AVX2 transform multiplies by the same integers as fdct8x8_c.
const int (&forward_basis())[8][8] { return kBasis.v; }

}  // namespace vp6
