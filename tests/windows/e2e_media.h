/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* What the end-to-end host encodes and the checker compares against: the same
   pictures on every platform, made with integers only. */
#ifndef NORVANE_TESTS_E2E_MEDIA_H
#define NORVANE_TESTS_E2E_MEDIA_H

#include <stdint.h>

#ifdef __cplusplus
#  define E2E_U8(v) static_cast<unsigned char>(v)
#else
#  define E2E_U8(v) ((unsigned char)(v))
#endif

enum {
    E2E_WIDTH = 176,
    E2E_HEIGHT = 144,
    E2E_FRAMES = 30,
    E2E_KEY_INTERVAL = 12,
    E2E_VIDEO_BITRATE = 200000,
    E2E_TONE_HZ = 440,
    E2E_AUDIO_SECONDS = 2
};

/* A top-down BGRA picture whose gradients drift and whose square moves with
   `frame`; alpha is a diagonal ramp with a transparent band. */
static inline void e2e_picture(int frame, unsigned char *bgra) {
    int x, y;
    const int sx = 20 + frame * 3, sy = 30 + frame * 2;
    for (y = 0; y < E2E_HEIGHT; ++y) {
        for (x = 0; x < E2E_WIDTH; ++x) {
            unsigned char *p = bgra + 4 * (y * E2E_WIDTH + x);
            const int in_square = x >= sx && x < sx + 40 && y >= sy && y < sy + 40;
            p[0] = E2E_U8(in_square ? 40 : (x + frame * 2) * 255 / (E2E_WIDTH + 2 * E2E_FRAMES));
            p[1] = E2E_U8(in_square ? 220 : (y * 255) / E2E_HEIGHT);
            p[2] = E2E_U8(in_square ? 60 : 128 + ((x / 16 + y / 16 + frame / 4) & 1) * 60);
            p[3] = E2E_U8((x + y) % 64 < 8 ? 0 : (x + y) * 255 / (E2E_WIDTH + E2E_HEIGHT));
        }
    }
}

#endif
