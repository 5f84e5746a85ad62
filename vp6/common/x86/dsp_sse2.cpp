// SPDX-License-Identifier: LGPL-2.1-or-later
// SSE2 versions of the primitives, each returning exactly what its C version
// does. This file is built with SSE2 enabled and is entered only through the
// table on CPUs that have it; it uses nothing but intrinsics, so that no
// shared inline function is instantiated here with SSE2 code in it.
#include <emmintrin.h>

#include "../dsp.h"
#include "../predict.h"
#include "../transform.h"
#include "transpose.h"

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

// Each row's two halves are the two blocks side by side: one SAD against
// zero sums both, one against the means measures both.
int sad_mean16x16_sse2(const uint8_t *a, ptrdiff_t as) {
    const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi64x(32);
    __m128i acc = zero;
    for (int half = 0; half < 2; ++half) {
        const uint8_t *p = a + half * 8 * as;
        __m128i rows[8], sum = zero;
        for (int y = 0; y < 8; ++y) {
            rows[y] = load16(p + y * as);
            sum = _mm_add_epi64(sum, _mm_sad_epu8(rows[y], zero));
        }
        // Each 64-bit lane's mean (0..255) into all eight of its bytes.
        __m128i m = _mm_srli_epi64(_mm_add_epi64(sum, round), 6);
        m = _mm_shufflehi_epi16(_mm_shufflelo_epi16(m, 0), 0);
        m = _mm_or_si128(m, _mm_slli_epi16(m, 8));
        for (int y = 0; y < 8; ++y) acc = _mm_add_epi64(acc, _mm_sad_epu8(rows[y], m));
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

}  // namespace

// Both passes over 8-column strips, the horizontal results kept in registers
// (clipped to 0..255 as the two-pass version clips them) and slid down.
void filter4_2d_sse2(const uint8_t *src, ptrdiff_t stride, const int16_t *wh, const int16_t *wv, int width,
                     uint8_t *dst, ptrdiff_t dst_stride) {
    const __m128i h0 = _mm_set1_epi16(wh[0]), h1 = _mm_set1_epi16(wh[1]), h2 = _mm_set1_epi16(wh[2]),
                  h3 = _mm_set1_epi16(wh[3]);
    const __m128i zero = _mm_setzero_si128(), max = _mm_set1_epi16(255);
    const __m128i bias = _mm_set1_epi16(8192 + 64), off = _mm_set1_epi16(64);
    const __m128i v0 = _mm_set1_epi16(wv[0]), v1 = _mm_set1_epi16(wv[1]), v2 = _mm_set1_epi16(wv[2]),
                  v3 = _mm_set1_epi16(wv[3]);
    for (int strip = 0; strip < width; strip += 8) {
        const uint8_t *s = src + strip - stride;
        auto row = [&](int y) {
            const __m128i v = filter4_8(s + y * stride, 1, h0, h1, h2, h3);
            return _mm_min_epi16(_mm_max_epi16(v, zero), max);
        };
        __m128i r0 = row(0), r1 = row(1), r2 = row(2);
        for (int y = 0; y < width; ++y) {
            const __m128i r3 = row(y + 3);
            __m128i sum = _mm_add_epi16(_mm_mullo_epi16(r0, v0), _mm_mullo_epi16(r1, v1));
            sum = _mm_add_epi16(sum, _mm_mullo_epi16(r2, v2));
            sum = _mm_add_epi16(sum, _mm_mullo_epi16(r3, v3));
            sum = _mm_sub_epi16(_mm_srli_epi16(_mm_add_epi16(sum, bias), 7), off);
            store8(dst + y * dst_stride + strip, _mm_packus_epi16(sum, sum));
            r0 = r1;
            r1 = r2;
            r2 = r3;
        }
    }
}

namespace {

// The edge filter's correction for 16-bit lanes of the four pixels across
// the edge (a b | c d): (a - d + 3 (c - b) + 4) >> 3, faded between limit
// and 2 * limit, 0 beyond.
inline __m128i edge_correction(__m128i v, int limit) {
    const __m128i l = _mm_set1_epi16(static_cast<int16_t>(limit)), l2 = _mm_set1_epi16(static_cast<int16_t>(2 * limit));
    const __m128i abs = _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
    const __m128i far = _mm_cmpgt_epi16(abs, l);
    const __m128i t = _mm_or_si128(_mm_and_si128(far, _mm_sub_epi16(l2, abs)), _mm_andnot_si128(far, abs));
    const __m128i sign = _mm_srai_epi16(v, 15);
    return _mm_and_si128(_mm_sub_epi16(_mm_xor_si128(t, sign), sign), _mm_cmplt_epi16(abs, l2));
}

inline __m128i load12(const uint8_t *p) {
    int tail;
    __builtin_memcpy(&tail, p + 8, 4);
    return _mm_unpacklo_epi64(load8(p), _mm_cvtsi32_si128(tail));
}
inline void store12(uint8_t *p, __m128i v) {
    store8(p, v);
    const int tail = _mm_cvtsi128_si32(_mm_srli_si128(v, 8));
    __builtin_memcpy(p + 8, &tail, 4);
}

void edge_filter12_sse2(uint8_t *p, ptrdiff_t pix, ptrdiff_t line, int limit) {
    const __m128i zero = _mm_setzero_si128(), four = _mm_set1_epi16(4), three = _mm_set1_epi16(3);
    if (line == 1) {
        // A horizontal edge: the four rows across it, 12 pixels each (8 + 4 lanes).
        const __m128i ra = load12(p - 2 * pix), rb = load12(p - pix), rc = load12(p), rd = load12(p + pix);
        __m128i out_b = zero, out_c = zero;
        for (int half = 0; half < 2; ++half) {
            auto widen = [&](__m128i r) { return half ? _mm_unpackhi_epi8(r, zero) : _mm_unpacklo_epi8(r, zero); };
            const __m128i a = widen(ra), b = widen(rb), c = widen(rc), d = widen(rd);
            const __m128i v = _mm_srai_epi16(
                _mm_add_epi16(_mm_add_epi16(_mm_sub_epi16(a, d), _mm_mullo_epi16(_mm_sub_epi16(c, b), three)), four), 3);
            const __m128i k = edge_correction(v, limit);
            const __m128i nb = _mm_add_epi16(b, k), nc = _mm_sub_epi16(c, k);
            if (half) {
                out_b = _mm_packus_epi16(out_b, nb);
                out_c = _mm_packus_epi16(out_c, nc);
            } else {
                out_b = nb;
                out_c = nc;
            }
        }
        store12(p - pix, out_b);
        store12(p, out_c);
        return;
    }
    if (pix != 1) return edge_filter12_c(p, pix, line, limit);
    // A vertical edge: two rows at a time, each row's a b c d as four lanes.
    const __m128i w = _mm_setr_epi16(1, -3, 3, -1, 1, -3, 3, -1), move = _mm_setr_epi16(0, 1, -1, 0, 0, 1, -1, 0);
    for (int i = 0; i < 12; i += 2) {
        uint8_t *r0 = p + i * line - 2, *r1 = r0 + line;
        int x0, x1;
        __builtin_memcpy(&x0, r0, 4);
        __builtin_memcpy(&x1, r1, 4);
        const __m128i px = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(x0), _mm_cvtsi32_si128(x1)), zero);
        __m128i s = _mm_madd_epi16(px, w);  // a - 3b, 3c - d per row
        s = _mm_add_epi32(s, _mm_srli_epi64(s, 32));
        s = _mm_srai_epi32(_mm_add_epi32(s, _mm_set1_epi32(4)), 3);  // rows in 32-bit lanes 0 and 2
        const __m128i k = edge_correction(_mm_packs_epi32(s, s), limit);  // words 0 and 2
        const __m128i kk = _mm_shufflelo_epi16(k, _MM_SHUFFLE(2, 2, 0, 0));
        const __m128i spread = _mm_mullo_epi16(_mm_unpacklo_epi32(kk, kk), move);
        const __m128i out = _mm_add_epi16(px, spread);
        const __m128i bytes = _mm_packus_epi16(out, out);
        x0 = _mm_cvtsi128_si32(bytes);
        x1 = _mm_cvtsi128_si32(_mm_srli_si128(bytes, 4));
        __builtin_memcpy(r0, &x0, 4);
        __builtin_memcpy(r1, &x1, 4);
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

void sub8x8_sse2(const uint8_t *src, ptrdiff_t src_stride, const uint8_t *pred, ptrdiff_t pred_stride,
                 int16_t residual[64]) {
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y) {
        const __m128i s = _mm_unpacklo_epi8(load8(src + y * src_stride), zero);
        const __m128i p = _mm_unpacklo_epi8(load8(pred + y * pred_stride), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(residual + 8 * y), _mm_sub_epi16(s, p));
    }
}

// The dead zone tested on all 64 coefficients at once; only those outside it
// (usually few) are divided, in raster order, and placed by scan index.
int quantise_ac_sse2(const int16_t f[64], const uint8_t *, const uint8_t scan_of[64], int step, int round,
                     int max_level, int16_t level[64], int16_t coeffs[64]) {
    // |c| * 256 >= (256 - round) * step  <=>  |c| >= t, the smallest such |c|.
    const int t = ((256 - round) * step + 255) / 256;
    const __m128i hi = _mm_set1_epi16(static_cast<int16_t>(t - 1)), lo = _mm_set1_epi16(static_cast<int16_t>(1 - t));
    uint64_t mask = 0;
    for (int r = 0; r < 8; r += 2) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(f + 8 * r));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(f + 8 * r + 8));
        const __m128i ma = _mm_or_si128(_mm_cmpgt_epi16(a, hi), _mm_cmplt_epi16(a, lo));
        const __m128i mb = _mm_or_si128(_mm_cmpgt_epi16(b, hi), _mm_cmplt_epi16(b, lo));
        mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(ma, mb)))) << (8 * r);
    }
    mask &= ~uint64_t{1};  // the DC is not quantised here
    int count = 1;
    const int divisor = 256 * step, bias = round * step;
    while (mask) {
        const int p = __builtin_ctzll(mask);
        mask &= mask - 1;
        const int c = f[p];
        const int a = c < 0 ? -c : c;
        int l = (a * 256 + bias) / divisor;
        if (l > max_level) l = max_level;
        const int i = scan_of[p];
        level[i] = static_cast<int16_t>(c < 0 ? -l : l);
        coeffs[p] = static_cast<int16_t>(level[i] * step);
        if (i + 1 > count) count = i + 1;
    }
    return count;
}

// The inverse transform in 16-bit lanes, which is the C version's arithmetic
// exactly while no sum leaves 16 bits. With every coefficient within
// +-kIdctSafe, a pass's outputs stay within 6.35 times its inputs' bound
// (plus rounding), so the second pass peaks near 28000 with the put bias; a
// block beyond it takes the C version.
constexpr int kIdctSafe = 640;

// (c * v) >> 16 for the decoder's constants, those above 32767 as c - 65536 plus v.
template <int C>
inline __m128i mul16(__m128i v) {
    if (C < 32768) return _mm_mulhi_epi16(v, _mm_set1_epi16(static_cast<int16_t>(C)));
    return _mm_add_epi16(_mm_mulhi_epi16(v, _mm_set1_epi16(static_cast<int16_t>(C - 65536))), v);
}

inline void idct_pass(const __m128i x[8], __m128i bias, __m128i out[8]) {
    constexpr int kC1 = 64277, kC2 = 60547, kC3 = 54491, kC4 = 46341, kC5 = 36410, kC6 = 25080, kC7 = 12785;
    const __m128i a = _mm_add_epi16(mul16<kC1>(x[1]), mul16<kC7>(x[7]));
    const __m128i b = _mm_sub_epi16(mul16<kC7>(x[1]), mul16<kC1>(x[7]));
    const __m128i c = _mm_add_epi16(mul16<kC3>(x[3]), mul16<kC5>(x[5]));
    const __m128i d = _mm_sub_epi16(mul16<kC3>(x[5]), mul16<kC5>(x[3]));
    const __m128i ad = mul16<kC4>(_mm_sub_epi16(a, c));
    const __m128i bd = mul16<kC4>(_mm_sub_epi16(b, d));
    const __m128i cd = _mm_add_epi16(a, c);
    const __m128i dd = _mm_add_epi16(b, d);
    const __m128i e = _mm_add_epi16(mul16<kC4>(_mm_add_epi16(x[0], x[4])), bias);
    const __m128i f = _mm_add_epi16(mul16<kC4>(_mm_sub_epi16(x[0], x[4])), bias);
    const __m128i g = _mm_add_epi16(mul16<kC2>(x[2]), mul16<kC6>(x[6]));
    const __m128i h = _mm_sub_epi16(mul16<kC6>(x[2]), mul16<kC2>(x[6]));
    const __m128i ed = _mm_sub_epi16(e, g), gd = _mm_add_epi16(e, g);
    const __m128i add = _mm_add_epi16(f, ad), bdd = _mm_sub_epi16(bd, h);
    const __m128i fd = _mm_sub_epi16(f, ad), hd = _mm_add_epi16(bd, h);
    out[0] = _mm_add_epi16(gd, cd);
    out[7] = _mm_sub_epi16(gd, cd);
    out[1] = _mm_add_epi16(add, hd);
    out[2] = _mm_sub_epi16(add, hd);
    out[3] = _mm_add_epi16(ed, dd);
    out[4] = _mm_sub_epi16(ed, dd);
    out[5] = _mm_add_epi16(fd, bdd);
    out[6] = _mm_sub_epi16(fd, bdd);
}


// The rows of the block after both passes, shifted by 4; false when a
// coefficient is beyond the safe range.
inline bool idct_rows(const int16_t coeffs[64], int bias2, __m128i out[8]) {
    __m128i r[8];
    const __m128i hi = _mm_set1_epi16(kIdctSafe), lo = _mm_set1_epi16(-kIdctSafe);
    __m128i outside = _mm_setzero_si128();
    for (int i = 0; i < 8; ++i) {
        r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(coeffs + 8 * i));
        outside = _mm_or_si128(outside, _mm_or_si128(_mm_cmpgt_epi16(r[i], hi), _mm_cmplt_epi16(r[i], lo)));
    }
    if (_mm_movemask_epi8(outside)) return false;
    transpose8(r);  // r[k]: coefficient k of each row
    __m128i t[8];
    idct_pass(r, _mm_setzero_si128(), t);  // t[x]: output x of each row
    transpose8(t);                          // t[r]: row r's outputs
    idct_pass(t, _mm_set1_epi16(static_cast<int16_t>(bias2)), out);  // out[y]: output row y
    for (int y = 0; y < 8; ++y) out[y] = _mm_srai_epi16(out[y], 4);
    return true;
}

void idct_put_sse2(const int16_t coeffs[64], uint8_t *dst, ptrdiff_t stride) {
    __m128i out[8];
    if (!idct_rows(coeffs, 8 + 16 * 128, out)) return idct_put_c(coeffs, dst, stride);
    for (int y = 0; y < 8; ++y) store8(dst + y * stride, _mm_packus_epi16(out[y], out[y]));
}

void idct_add_sse2(const int16_t coeffs[64], uint8_t *dst, ptrdiff_t stride) {
    __m128i out[8];
    if (!idct_rows(coeffs, 8, out)) return idct_add_c(coeffs, dst, stride);
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y) {
        const __m128i v = _mm_add_epi16(_mm_unpacklo_epi8(load8(dst + y * stride), zero), out[y]);
        store8(dst + y * stride, _mm_packus_epi16(v, v));
    }
}

void idct_dc_add_sse2(int dc, const uint8_t *pred, ptrdiff_t pred_stride, uint8_t *dst, ptrdiff_t stride) {
    const int d = (dc + 15) >> 5;
    // Saturating byte arithmetic: |d| beyond 255 saturates the same way as clipping.
    const int m = d < 0 ? -d : d;
    const __m128i v = _mm_set1_epi8(static_cast<char>(m > 255 ? 255 : m));
    for (int y = 0; y < 8; ++y) {
        const __m128i p = load8(pred + y * pred_stride);
        store8(dst + y * stride, d < 0 ? _mm_subs_epu8(p, v) : _mm_adds_epu8(p, v));
    }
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

}  // namespace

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

void dsp_init_x86_sse2(Dsp &dsp) {
    dsp.sad16x16 = sad16x16_sse2;
    dsp.sad8x8 = sad8x8_sse2;
    dsp.sad_mean16x16 = sad_mean16x16_sse2;
    dsp.filter4 = filter4_sse2;
    dsp.filter4_2d = filter4_2d_sse2;
    dsp.edge_filter12 = edge_filter12_sse2;
    dsp.bilinear = bilinear_sse2;
    dsp.fdct8x8 = fdct8x8_sse2;
    dsp.idct_put = idct_put_sse2;
    dsp.idct_add = idct_add_sse2;
    dsp.idct_dc_add = idct_dc_add_sse2;
    dsp.sub8x8 = sub8x8_sse2;
    dsp.quantise_ac = quantise_ac_sse2;
    dsp.bgra_to_luma = bgra_to_luma_sse2;
    dsp.bgra_to_chroma = bgra_to_chroma_sse2;
}

}  // namespace vp6
