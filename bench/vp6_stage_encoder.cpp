// SPDX-License-Identifier: LGPL-2.1-or-later
// One commit's VP6 encoder behind a pipe, so that vp6_bench can measure an
// earlier stage on exactly the pictures it gives ours (vp6_stage_figures.sh
// builds this file against that commit's vp6/ sources). It uses only what
// every stage's encoder has: EncoderSettings, begin(), input(), encode().
//
// stdin: one line "width height fps_num fps_den kbps key_interval speed
// luma_only", then each picture as its coded-size planes (Y, U, V, rows
// packed). stdout: for each picture, its payload's size (4 bytes, little
// endian), 1 for a key frame or 0, and the payload.
#include <cstdio>
#include <cstring>
#include <vector>

#include "encoder/encoder.h"

int main() {
    int w, h, fps_num, fps_den, kbps, key, speed, luma_only;
    if (std::scanf("%d %d %d %d %d %d %d %d", &w, &h, &fps_num, &fps_den, &kbps, &key, &speed, &luma_only) != 8)
        return 2;
    if (std::getchar() != '\n') return 2;
    vp6::EncoderSettings s;
    s.width = w;
    s.height = h;
    s.fps_num = fps_num;
    s.fps_den = fps_den;
    s.target_kbps = kbps;
    s.key_interval = key;
    s.speed = speed;
    s.luma_only = luma_only != 0;
    vp6::Encoder enc;
    if (!enc.begin(s)) return 1;
    const int mb_w = (w + 15) / 16, mb_h = (h + 15) / 16;
    const int cw = mb_w * 16, ch = mb_h * 16;
    std::vector<uint8_t> in(static_cast<size_t>(cw) * ch * 3 / 2);
    std::vector<uint8_t> out(vp6::Encoder::max_frame_bytes(mb_w, mb_h));
    while (std::fread(in.data(), 1, in.size(), stdin) == in.size()) {
        const uint8_t *p = in.data();
        for (int i = 0; i < 3; ++i) {
            vp6::Plane &pl = enc.input().plane[i];
            const int pw = i ? cw / 2 : cw, ph = i ? ch / 2 : ch;
            for (int y = 0; y < ph; ++y, p += pw) std::memcpy(pl.row(y), p, pw);
        }
        bool is_key = false;
        const size_t size = enc.encode(false, out.data(), out.size(), &is_key);
        const uint8_t head[5] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                                 static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24),
                                 static_cast<uint8_t>(is_key)};
        if (std::fwrite(head, 1, 5, stdout) != 5 || std::fwrite(out.data(), 1, size, stdout) != size) return 1;
        std::fflush(stdout);
    }
    return 0;
}
