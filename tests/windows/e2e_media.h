/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* What the end-to-end host encodes and the checker compares against: the same
   pictures on every platform, made with integers only. */
#ifndef NORVANE_TESTS_E2E_MEDIA_H
#define NORVANE_TESTS_E2E_MEDIA_H

#include <stdint.h>

#ifdef __cplusplus
#  define E2E_CAST(type, v) static_cast<type>(v)
#else
#  define E2E_CAST(type, v) ((type)(v))
#endif
#define E2E_U8(v) E2E_CAST(unsigned char, v)

enum {
    E2E_WIDTH = 176,
    E2E_HEIGHT = 144,
    E2E_FRAMES = 30,
    E2E_KEY_INTERVAL = 12,
    E2E_VIDEO_BITRATE = 200000,
    E2E_TONE_HZ = 440,
    E2E_AUDIO_SECONDS = 2
};

/* Texture that moves with the background: a hash of the position, -12..12. */
static inline int e2e_grain(int x, int y) {
    uint32_t h = E2E_CAST(uint32_t, x) * 73856093u ^ E2E_CAST(uint32_t, y) * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return E2E_CAST(int, h % 25u) - 12;
}

static inline unsigned char e2e_clamp(int v) { return E2E_U8(v < 0 ? 0 : v > 255 ? 255 : v); }

/* A top-down BGRA picture: a grainy background that pans, gradients that
   drift, and a square that moves across it with `frame`; alpha is a
   diagonal ramp with transparent bands. */
static inline void e2e_picture(int frame, unsigned char *bgra) {
    int x, y;
    const int sx = 20 + frame * 3, sy = 30 + frame * 2;
    for (y = 0; y < E2E_HEIGHT; ++y) {
        for (x = 0; x < E2E_WIDTH; ++x) {
            unsigned char *p = bgra + 4 * (y * E2E_WIDTH + x);
            const int in_square = x >= sx && x < sx + 40 && y >= sy && y < sy + 40;
            const int g = e2e_grain(x + frame * 2, y);
            p[0] = e2e_clamp(in_square ? 40 : (x + frame * 2) * 255 / (E2E_WIDTH + 2 * E2E_FRAMES) + g);
            p[1] = e2e_clamp(in_square ? 220 : (y * 255) / E2E_HEIGHT + g);
            p[2] = e2e_clamp(in_square ? 60 : 128 + ((x / 16 + y / 16 + frame / 4) & 1) * 60 - g);
            p[3] = E2E_U8((x + y) % 64 < 8 ? 0 : (x + y) * 255 / (E2E_WIDTH + E2E_HEIGHT));
        }
    }
}

#endif
