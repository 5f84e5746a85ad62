#include "picture.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vp6 {

void Plane::extend_edges() {
    for (int y = 0; y < height; ++y) {
        uint8_t *r = row(y);
        std::memset(r - border, r[0], border);
        std::memset(r + width, r[width - 1], border);
    }
    const size_t span = static_cast<size_t>(width + 2 * border);
    for (int y = 1; y <= border; ++y) {
        std::memcpy(row(-y) - border, row(0) - border, span);
        std::memcpy(row(height - 1 + y) - border, row(height - 1) - border, span);
    }
}

void Picture::allocate(int coded_width, int coded_height, int luma_border) {
    const int cb = luma_border / 2;
    const size_t luma = static_cast<size_t>(coded_width + 2 * luma_border) * (coded_height + 2 * luma_border);
    const size_t chroma = static_cast<size_t>(coded_width / 2 + 2 * cb) * (coded_height / 2 + 2 * cb);
    storage_.assign(luma + 2 * chroma + 64, 0);
    uint8_t *base = storage_.data();
    for (int i = 0; i < 3; ++i) {
        Plane &p = plane[i];
        p.width = i ? coded_width / 2 : coded_width;
        p.height = i ? coded_height / 2 : coded_height;
        p.border = i ? cb : luma_border;
        p.stride = p.width + 2 * p.border;
        p.data = base + p.border * p.stride + p.border;
        base += static_cast<size_t>(p.stride) * (p.height + 2 * p.border);
    }
}

namespace {

// Fills the coded area beyond the source with the last column and row.
void pad_plane(Plane &p, int used_w, int used_h) {
    for (int y = 0; y < used_h; ++y) {
        uint8_t *r = p.row(y);
        if (used_w < p.width) std::memset(r + used_w, r[used_w - 1], p.width - used_w);
    }
    for (int y = used_h; y < p.height; ++y) std::memcpy(p.row(y), p.row(used_h - 1), p.width);
}

}  // namespace

void bgra_to_yuv420(const uint8_t *bgra, ptrdiff_t src_stride, int width, int height, Picture &out) {
    Plane &Y = out.plane[0], &U = out.plane[1], &V = out.plane[2];
    // Fixed point in 1/65536: Y = 16 + 0.257R + 0.504G + 0.098B, etc. The
    // weights keep every result inside 16..240: no clipping, and loops the
    // compiler can vectorise.
    // Luma in 1/16384 so that the weights fit 16-bit lanes.
    constexpr int kR = 4207, kG = 8260, kB = 1604, kBias = (16 << 14) + 8192;
    for (int y = 0; y < height; ++y) {
        const uint8_t *s = bgra + y * src_stride;
        uint8_t *d = Y.row(y);
        int x = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128(), w = _mm_setr_epi16(kB, kG, kR, 0, kB, kG, kR, 0),
                      bias = _mm_set1_epi32(kBias);
        // Four pixels: each one's weighted (B, G) and (R, A) pairs, then their sums.
        auto four = [&](const uint8_t *p) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const __m128 m0 = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpacklo_epi8(v, zero), w));
            const __m128 m1 = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpackhi_epi8(v, zero), w));
            const __m128i even = _mm_castps_si128(_mm_shuffle_ps(m0, m1, _MM_SHUFFLE(2, 0, 2, 0)));
            const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(m0, m1, _MM_SHUFFLE(3, 1, 3, 1)));
            return _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(even, odd), bias), 14);
        };
        for (; x + 8 <= width; x += 8) {
            const __m128i lo = four(s + 4 * x), hi = four(s + 4 * x + 16);
            const __m128i w16 = _mm_packs_epi32(lo, hi);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(d + x), _mm_packus_epi16(w16, w16));
        }
#endif
        for (; x < width; ++x)
            d[x] = static_cast<uint8_t>((kR * s[4 * x + 2] + kG * s[4 * x + 1] + kB * s[4 * x] + kBias) >> 14);
    }
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    const int full = width / 2;  // columns with two source pixels
    for (int y = 0; y < ch; ++y) {
        const uint8_t *s0 = bgra + 2 * y * src_stride;
        const uint8_t *s1 = 2 * y + 1 < height ? s0 + src_stride : s0;
        uint8_t *du = U.row(y), *dv = V.row(y);
        auto put = [&](int x, int b, int g, int r) {
            // Sums of four pixels: coefficients / 4.
            du[x] = static_cast<uint8_t>((-2428 * r - 4768 * g + 7196 * b + (128 << 16) + 32768) >> 16);
            dv[x] = static_cast<uint8_t>((7196 * r - 6026 * g - 1170 * b + (128 << 16) + 32768) >> 16);
        };
        for (int x = 0; x < full; ++x) {
            const uint8_t *a = s0 + 8 * x, *c = s1 + 8 * x;
            put(x, a[0] + a[4] + c[0] + c[4], a[1] + a[5] + c[1] + c[5], a[2] + a[6] + c[2] + c[6]);
        }
        if (full < cw) {
            const uint8_t *a = s0 + 8 * full, *c = s1 + 8 * full;
            put(full, 2 * (a[0] + c[0]), 2 * (a[1] + c[1]), 2 * (a[2] + c[2]));
        }
    }
    pad_plane(Y, width, height);
    pad_plane(U, cw, ch);
    pad_plane(V, cw, ch);
}

void yuy2_to_yuv420(const uint8_t *yuy2, ptrdiff_t src_stride, int width, int height, Picture &out) {
    Plane &Y = out.plane[0];
    for (int y = 0; y < height; ++y) {
        const uint8_t *s = yuy2 + y * src_stride;
        uint8_t *d = Y.row(y);
        for (int x = 0; x < width; ++x) d[x] = s[2 * x];
    }
    pad_plane(Y, width, height);
    for (int i = 1; i < 3; ++i)
        for (int y = 0; y < out.plane[i].height; ++y) std::memset(out.plane[i].row(y), 128, out.plane[i].width);
}

}  // namespace vp6
