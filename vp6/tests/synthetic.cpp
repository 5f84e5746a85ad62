// SPDX-License-Identifier: LGPL-2.1-or-later
#include "synthetic.h"

#include <cmath>

void synthetic_frame(int width, int height, int n, std::vector<uint8_t> &bgra) {
    bgra.resize(static_cast<size_t>(width) * height * 4);
    const double t = n;
    const int bx = n * 2, by = n;  // background pan, pixels a frame
    const double cx = width * (0.5 + 0.35 * std::sin(t * 0.05)), cy = height * (0.5 + 0.3 * std::cos(t * 0.04));
    const double r = std::min(width, height) * 0.2;
    // Per column: the stripes and the alpha ellipse's horizontal term.
    std::vector<int> stripes(static_cast<size_t>(width));
    std::vector<double> ex2(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
        stripes[x] = static_cast<int>(20 * std::sin((x + bx) * 0.7));
        const double ex = (x - width * (0.5 + 0.2 * std::cos(t * 0.03))) / (width * 0.35);
        ex2[x] = ex * ex;
    }
    for (int y = 0; y < height; ++y) {
        const double ey = (y - height * 0.5) / (height * 0.4);
        uint8_t *row = &bgra[static_cast<size_t>(y) * width * 4];
        for (int x = 0; x < width; ++x) {
            const int u = x + bx, v = y + by;
            // Smooth gradients plus a checker texture and fine stripes.
            int R = (u * 255 / (width + 1)) & 255;
            int G = (v * 3) & 255;
            int B = ((u / 16 + v / 16) & 1) ? 200 : 60;
            B += stripes[x];
            // A moving disc with a ring pattern.
            const double dx = x - cx, dy = y - cy, d2 = dx * dx + dy * dy;
            if (d2 < r * r) {
                const double d = std::sqrt(d2);
                R = 230;
                G = static_cast<int>(128 + 100 * std::sin(d * 0.4 - t * 0.3));
                B = 40;
            }
            // A rectangle sliding the other way.
            const int rx = (width - (n * 3) % (width + 80)), ry = height / 5;
            if (x >= rx && x < rx + 80 && y >= ry && y < ry + 60) R = G = B = ((x - rx) ^ (y - ry)) & 0x1f ? 240 : 20;
            row[4 * x + 0] = static_cast<uint8_t>(B < 0 ? 0 : B > 255 ? 255 : B);
            row[4 * x + 1] = static_cast<uint8_t>(G < 0 ? 0 : G > 255 ? 255 : G);
            row[4 * x + 2] = static_cast<uint8_t>(R);
            // Alpha: opaque inside a moving ellipse, a soft ramp at its edge.
            const double e = std::sqrt(ex2[x] + ey * ey);
            const double a = e < 0.9 ? 255 : e > 1.1 ? 0 : 255 * (1.1 - e) / 0.2;
            row[4 * x + 3] = static_cast<uint8_t>(a);
        }
    }
}
