// SPDX-License-Identifier: LGPL-2.1-or-later
#include "dsp_checks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/picture.h"
#include "common/predict.h"
#include "common/quant.h"
#include "common/tables.h"
#include "common/transform.h"

namespace vp6check {

namespace {

using vp6::Dsp;

// Pixels with room around them; the pattern picks random, flat or extreme content.
struct Buffer {
    // The padding lets a filter read to the left of and above a block at (0, 0), and lets blocks
    // run past the nominal rows, without leaving the vector.
    static constexpr int kPad = 48;
    static constexpr ptrdiff_t kStride = 160;
    std::vector<uint8_t> data;
    explicit Buffer(int rows) : data(static_cast<size_t>(kStride) * (rows + 2 * kPad)) {}
    // Takes coordinates down to -48. With a stride of 160, at(0, 0) is byte 48 * 160 + 48 = 7728.
    uint8_t *at(int x, int y) { return data.data() + (y + kPad) * kStride + x + kPad; }
    void fill(std::mt19937 &rng, int pattern) {
        for (size_t i = 0; i < data.size(); ++i) {
            switch (pattern) {
            case 0: data[i] = static_cast<uint8_t>(rng()); break;
            // The stride is even, so i alone would give the same parity on every row and produce
            // vertical stripes. Adding the row number shifts each row by one pixel and makes the
            // checkerboard.
            case 1: data[i] = (i + i / kStride) & 1 ? 255 : 0; break;  // checkerboard: the largest filter sums
            case 2: data[i] = 255; break;
            default: data[i] = (i / kStride) & 1 ? 0 : 255; break;      // stripes
            }
        }
    }
};

// Like the other checks here, it runs both tables on the same input and returns an empty string
// when they agree, or a description of the first mismatch. The random engine belongs to the
// caller, so the inputs depend on its state on entry.
std::string sad(const Dsp &c, const Dsp &o, std::mt19937 &rng) {
    Buffer a(64), b(64);
    for (int pattern = 0; pattern < 4; ++pattern) {
        a.fill(rng, pattern);
        b.fill(rng, pattern == 2 ? 0 : (pattern + 1) % 4);
        // This gives the largest sums possible: 256 * 255 = 65280 for 16x16, which still fits an
        // unsigned 16-bit lane but not a signed one.
        if (pattern == 2) std::memset(b.data.data(), 0, b.data.size());  // 255 against 0 everywhere
        for (int i = 0; i < 40; ++i) {
            const int ax = static_cast<int>(rng() % 33), bx = static_cast<int>(rng() % 33);
            const int ay = static_cast<int>(rng() % 40), by = static_cast<int>(rng() % 40);
            // Odd i uses the buffer's own stride. Even i gives 16 when i % 4 is 0 and 48 when it
            // is 2, so rows packed without gaps, as in a 16-wide prediction block, are covered
            // too.
            const ptrdiff_t as = i & 1 ? Buffer::kStride : 16 + 16 * (i % 4), bs = Buffer::kStride;
            if (c.sad16x16(a.at(ax, ay), as, b.at(bx, by), bs) != o.sad16x16(a.at(ax, ay), as, b.at(bx, by), bs))
                return "sad16x16, pattern " + std::to_string(pattern) + ", offsets " + std::to_string(ax) + "," +
                       std::to_string(bx);
            if (c.sad8x8(a.at(ax, ay), as, b.at(bx, by), bs) != o.sad8x8(a.at(ax, ay), as, b.at(bx, by), bs))
                return "sad8x8, pattern " + std::to_string(pattern);
            if (c.sad_mean16x16(a.at(ax, ay), as) != o.sad_mean16x16(a.at(ax, ay), as))
                return "sad_mean16x16, pattern " + std::to_string(pattern);
        }
    }
    return "";
}

// Both interpolation kinds, every filter and phase, both directions, both
// widths and the row counts the two-pass predictions use.
std::string interpolation(const Dsp &c, const Dsp &o, std::mt19937 &rng) {
    Buffer src(64);
    // Room for the largest case, 19 rows at a stride of 32. The widest block is 16, which leaves
    // at least 16 bytes after each row to show stray writes.
    uint8_t dc[19 * 32], dopt[19 * 32];
    for (int pattern = 0; pattern < 4; ++pattern) {
        src.fill(rng, pattern);
        for (int width : {8, 16})
            for (int rows : {1, 8, 9, 11, 16, 17, 19})
                for (ptrdiff_t step : {ptrdiff_t{1}, Buffer::kStride}) {
                    const int x = static_cast<int>(rng() % 17), y = static_cast<int>(rng() % 20);
                    for (int sel = 0; sel < 17; ++sel)
                        for (int phase = 0; phase < 8; ++phase) {
                            // Both outputs start with the same fill and are compared whole, so a
                            // version that writes past the width or the row count is caught as
                            // well as one with wrong pixels.
                            std::memset(dc, 0xAA, sizeof dc);
                            std::memset(dopt, 0xAA, sizeof dopt);
                            const int16_t *taps = vp6::kBicubic[sel][phase];
                            c.filter4(src.at(x, y), Buffer::kStride, step, taps, width, rows, dc, 32);
                            o.filter4(src.at(x, y), Buffer::kStride, step, taps, width, rows, dopt, 32);
                            if (std::memcmp(dc, dopt, sizeof dc) != 0)
                                return "filter4 width " + std::to_string(width) + " rows " + std::to_string(rows) +
                                       " step " + std::to_string(step) + " filter " + std::to_string(sel) + "/" +
                                       std::to_string(phase) + " pattern " + std::to_string(pattern);
                        }
                    // filter4_2d takes no row count or step, so this condition runs it once per
                    // width and pattern, when the row loop reaches 8 for width 8 or 16 for width
                    // 16.
                    if (rows == width && step == 1)
                        for (int sel = 0; sel < 17; ++sel)
                            for (int phase = 1; phase < 64; ++phase) {
                                // Every pair of phases, the whole-pel one alone in either direction.
                                const int ph = phase & 7, pv = phase >> 3;
                                std::memset(dc, 0xAA, sizeof dc);
                                std::memset(dopt, 0xAA, sizeof dopt);
                                const int16_t *wh = vp6::kBicubic[sel][ph], *wv = vp6::kBicubic[sel][pv];
                                c.filter4_2d(src.at(x, y), Buffer::kStride, wh, wv, width, dc, 32);
                                o.filter4_2d(src.at(x, y), Buffer::kStride, wh, wv, width, dopt, 32);
                                if (std::memcmp(dc, dopt, sizeof dc) != 0)
                                    return "filter4_2d width " + std::to_string(width) + " filter " +
                                           std::to_string(sel) + "/" + std::to_string(ph) + "," +
                                           std::to_string(pv) + " pattern " + std::to_string(pattern);
                            }
                    // The bilinear filter is given the fraction itself rather than a row of taps,
                    // so it stays outside the loop over the 17 filter sets.
                    for (int f = 0; f < 8; ++f) {
                        std::memset(dc, 0xAA, sizeof dc);
                        std::memset(dopt, 0xAA, sizeof dopt);
                        c.bilinear(src.at(x, y), Buffer::kStride, step, f, width, rows, dc, 32);
                        o.bilinear(src.at(x, y), Buffer::kStride, step, f, width, rows, dopt, 32);
                        if (std::memcmp(dc, dopt, sizeof dc) != 0)
                            return "bilinear width " + std::to_string(width) + " rows " + std::to_string(rows) +
                                   " step " + std::to_string(step) + " f " + std::to_string(f);
                    }
                }
    }
    return "";
}

std::string fdct(const Dsp &c, const Dsp &o, std::mt19937 &rng) {
    alignas(16) int16_t in[64], out_c[64], out_o[64];
    const int(&basis)[8][8] = vp6::forward_basis();
    for (int i = 0; i < 3000; ++i) {
        // Kind 4: signs following one basis row down and one across, which
        // drives that coefficient (and its intermediate sums) to the largest.
        const int kv = (i / 5) % 8, kh = (i / 40) % 8;
        for (int k = 0; k < 64; ++k) {
            switch (i % 5) {
            // The difference of two 8-bit pixels lies in -255..255, and rng() % 511 minus 255
            // gives exactly that range.
            case 0: in[k] = static_cast<int16_t>(static_cast<int>(rng() % 511) - 255); break;
            case 1: in[k] = static_cast<int16_t>(((k + k / 8) & 1) ? 255 : -255); break;  // the extremes
            case 2: in[k] = static_cast<int16_t>(i & 8 ? 255 : -255); break;
            case 3: in[k] = static_cast<int16_t>(static_cast<int>(rng() % 21) - 10); break;
            // The sample is negative when just one of the two basis factors is. Its product with
            // both factors is then never negative, so the 64 terms add up without cancelling.
            default: in[k] = static_cast<int16_t>((basis[kv][k / 8] < 0) != (basis[kh][k % 8] < 0) ? -255 : 255); break;
            }
        }
        c.fdct8x8(in, out_c);
        o.fdct8x8(in, out_o);
        if (std::memcmp(out_c, out_o, sizeof out_c) != 0) return "fdct8x8, input kind " + std::to_string(i % 5);
    }
    return "";
}

std::string idct(const Dsp &c, const Dsp &o, std::mt19937 &rng) {
    alignas(16) int16_t coeffs[64];
    // Eight rows at a stride of 24 leave 16 bytes after each 8-pixel row, and the comparisons
    // include them, so a write beyond the block shows up.
    uint8_t pred[8 * 24], dc[8 * 24], dopt[8 * 24];
    for (int i = 0; i < 3000; ++i) {
        std::memset(coeffs, 0, sizeof coeffs);
        // One coefficient; a few; all of them within the range the optimised
        // versions take, or at its edge with random signs (the largest sums);
        // all of them anywhere.
        const int kind = i % 5;
        // Kind 0 sets only coefficient 0. Kind 1 draws six positions at random, and since two may
        // coincide there can be fewer than six nonzero values. The other kinds fill all 64
        // positions.
        const int n = kind == 0 ? 1 : kind == 1 ? 6 : 64;
        const int range = kind == 0 ? 2048 : kind == 1 ? 700 : kind == 4 ? 32767 : 640;
        // At the edge, every other time the signs that drive one output
        // pixel (y, x) as high as the range allows.
        const int y0 = static_cast<int>(rng() % 8), x0 = static_cast<int>(rng() % 8);
        const bool aimed = kind == 3 && (i & 8);
        for (int k = 0; k < n; ++k) {
            // The modulus 2 * range + 1 makes both ends reachable: a range of 700 gives 0..1400,
            // then -700..700. Kind 3 takes only the two end values.
            int v = kind == 3 ? (rng() & 1 ? range : -range) : static_cast<int>(rng() % (2 * range + 1)) - range;
            // Each coefficient gets the sign of its cosine product at (y0, x0), so its
            // contribution there is positive. With y0 = 7 and k = 8, the vertical factor cos(15 *
            // pi / 16) is negative and the horizontal one is 1, so v becomes -640.
            if (aimed)
                v = range * (std::cos((2 * y0 + 1) * (k / 8) * 3.14159265 / 16) < 0 ? -1 : 1) *
                    (std::cos((2 * x0 + 1) * (k % 8) * 3.14159265 / 16) < 0 ? -1 : 1);
            coeffs[kind == 1 ? rng() % 64 : k] = static_cast<int16_t>(v);
        }
        // Kind 2 uses predictions of only 0 and 255, where adding a residual of the wrong sign
        // must clamp.
        for (auto &p : pred) p = static_cast<uint8_t>(kind == 2 ? (rng() & 1) * 255 : rng());
        // idct_add works in place, so each version needs its own copy of the same prediction.
        // idct_put then overwrites the block, and idct_dc_add reads pred, which is still
        // unchanged.
        std::memcpy(dc, pred, sizeof pred);
        std::memcpy(dopt, pred, sizeof pred);
        c.idct_add(coeffs, dc, 24);
        o.idct_add(coeffs, dopt, 24);
        if (std::memcmp(dc, dopt, sizeof dc) != 0) return "idct_add, kind " + std::to_string(kind);
        c.idct_put(coeffs, dc, 24);
        o.idct_put(coeffs, dopt, 24);
        if (std::memcmp(dc, dopt, sizeof dc) != 0) return "idct_put, kind " + std::to_string(kind);
        // Gives multiples of 4 from -8192 to 8192.
        const int dcv = 4 * (static_cast<int>(rng() % 4097) - 2048);
        c.idct_dc_add(dcv, pred, 24, dc, 24);
        o.idct_dc_add(dcv, pred, 24, dopt, 24);
        if (std::memcmp(dc, dopt, sizeof dc) != 0) return "idct_dc_add, dc " + std::to_string(dcv);
    }
    return "";
}

std::string colour(const Dsp &c, const Dsp &o, std::mt19937 &rng) {
    // The largest read is 80 pixels of 4 bytes from offset 12, which ends at byte 332 of 336.
    std::vector<uint8_t> row0(4 * 80 + 16), row1(row0.size());
    uint8_t yc[96], yo[96], uc[48], uo[48], vc[48], vo[48];
    for (int i = 0; i < 400; ++i) {
        for (size_t k = 0; k < row0.size(); ++k) {
            // The three kinds are random bytes, a white row above a black one, and pixels
            // alternating between 255 and 0 above a white row. Testing k & 4 switches the value
            // once per 4-byte pixel.
            row0[k] = static_cast<uint8_t>(i % 3 == 0 ? rng() : i % 3 == 1 ? 255 : (k & 4 ? 255 : 0));
            row1[k] = static_cast<uint8_t>(i % 3 == 0 ? rng() : i % 3 == 1 ? 0 : 255);
        }
        // The offset moves the source by 0 to 3 whole pixels, which varies its alignment while
        // keeping the channel order. Widths of 1 to 80 include those that are no multiple of a
        // vector's length.
        const int width = 1 + static_cast<int>(rng() % 80), offset = static_cast<int>(rng() % 4) * 4;
        std::memset(yc, 0, sizeof yc);
        std::memset(yo, 0, sizeof yo);
        c.bgra_to_luma(row0.data() + offset, yc, width);
        o.bgra_to_luma(row0.data() + offset, yo, width);
        if (std::memcmp(yc, yo, sizeof yc) != 0) return "bgra_to_luma, width " + std::to_string(width);
        // A width of 1 gives zero pairs, and then both versions still have to leave identical
        // buffers.
        const int pairs = width / 2;
        std::memset(uc, 0, sizeof uc);
        std::memset(uo, 0, sizeof uo);
        std::memset(vc, 0, sizeof vc);
        std::memset(vo, 0, sizeof vo);
        c.bgra_to_chroma(row0.data() + offset, row1.data() + offset, uc, vc, pairs);
        o.bgra_to_chroma(row0.data() + offset, row1.data() + offset, uo, vo, pairs);
        if (std::memcmp(uc, uo, sizeof uc) != 0 || std::memcmp(vc, vo, sizeof vc) != 0)
            return "bgra_to_chroma, pairs " + std::to_string(pairs);
    }
    return "";
}

// Residuals, and quantisation at every quantiser, both rounding kinds and
// coefficients from zero to the extremes.
std::string quant(const Dsp &c, const Dsp &o, std::mt19937 &rng) {
    Buffer a(16), b(16);
    int16_t rc[64], ro[64];
    for (int pattern = 0; pattern < 4; ++pattern) {
        a.fill(rng, pattern);
        b.fill(rng, 3 - pattern);
        for (int i = 0; i < 20; ++i) {
            const int x = static_cast<int>(rng() % 24), y = static_cast<int>(rng() % 8);
            const ptrdiff_t ps = i & 1 ? Buffer::kStride : 0;  // a stride of 0 repeats one row (intra's grey)
            // The second block takes x and y swapped, so the two blocks differ in alignment. Its
            // row can reach 23, and the eight rows from there end at row 30, inside the lower
            // padding of this 16-row buffer.
            c.sub8x8(a.at(x, y), Buffer::kStride, b.at(y, x), ps, rc);
            o.sub8x8(a.at(x, y), Buffer::kStride, b.at(y, x), ps, ro);
            if (std::memcmp(rc, ro, sizeof rc) != 0) return "sub8x8, pattern " + std::to_string(pattern);
        }
    }
    // The zig-zag itself, and a shuffled order as a custom one would be.
    uint8_t order[2][64], raster_of[2][64], scan_of[2][64];
    for (int k = 0; k < 64; ++k) order[0][k] = order[1][k] = static_cast<uint8_t>(k);
    // Shuffling starts at entry 1, so position 0, the DC coefficient, stays first in both orders.
    std::shuffle(order[1] + 1, order[1] + 64, rng);
    for (int k = 0; k < 2; ++k) vp6::scan_maps(order[k], vp6::kZigzag, raster_of[k], scan_of[k]);
    int16_t f[64], lc[64], lo[64], cc[64], co[64];
    for (int i = 0; i < 4000; ++i) {
        // The encoder's offsets: luma intra and inter, chroma intra and inter.
        static constexpr int kRounds[4] = {86, 60, 6, -20};
        // The quantiser changes with every i, the rounding offset every 64 and the input kind
        // every 128. For i = 200 that gives q 8, the offset -20 and kind 1.
        const int q = i % 64, step = vp6::kAcDequant[q] * 4, round = kRounds[(i / 64) % 4];
        // A level times the step must fit in 16 bits: a step of 100 allows 327, and 327 * 100 =
        // 32700. For steps below 16 the quotient exceeds 2114, and the fixed limit applies
        // instead.
        const int max_level = std::min(32767 / step, 2114);
        const int kind = (i / 128) % 4;
        for (int k = 0; k < 64; ++k) {
            // Kind 0 stays within two steps of zero, where rounding decides between small levels,
            // and the line after the draw clears about three in four values to make sparse blocks.
            // Kind 3 includes -32768, whose magnitude does not fit in int16_t.
            const int range = kind == 0 ? 2 * step : kind == 1 ? 8160 : 32767;
            f[k] = static_cast<int16_t>(kind == 3 ? (rng() & 1 ? 32767 : -32768)
                                                  : static_cast<int>(rng() % (2 * range + 1)) - range);
            if (kind == 0 && rng() % 4) f[k] = 0;
        }
        // Clearing the outputs before each call keeps leftovers of the previous block, or
        // uninitialised bytes, from deciding the comparison.
        for (auto *p : {lc, lo, cc, co}) std::memset(p, 0, sizeof lc);
        const int nc = c.quantise_ac(f, raster_of[i & 1], scan_of[i & 1], step, round, max_level, lc, cc);
        const int no = o.quantise_ac(f, raster_of[i & 1], scan_of[i & 1], step, round, max_level, lo, co);
        if (nc != no || std::memcmp(lc, lo, sizeof lc) != 0 || std::memcmp(cc, co, sizeof cc) != 0)
            return "quantise_ac, q " + std::to_string(q) + " kind " + std::to_string(kind);
    }
    return "";
}

// The edge filter on 12x12 windows, across vertical and horizontal edges at
// every position the predictions use, each limit of the format and beyond.
std::string edge(const Dsp &c, const Dsp &o, std::mt19937 &rng) {
    uint8_t wc[12 * 12], wo[12 * 12];
    for (int i = 0; i < 3000; ++i) {
        const int kind = i % 4;
        for (int k = 0; k < 144; ++k) {
            // Random; smooth with small steps (inside the limit); extremes.
            const int v = kind == 0 ? static_cast<int>(rng() & 255)
                          : kind == 1 ? 128 + static_cast<int>(rng() % 9) - 4 + (k % 12 > 5 ? 6 : 0)
                          : kind == 2 ? ((k + k / 12) & 1 ? 255 : 0)
                                      : (k % 12 < 6 ? 0 : 255) ^ static_cast<int>(rng() % 3);
            wc[k] = wo[k] = static_cast<uint8_t>(v);
        }
        // Positions run from 3 to 10, so at least three lines of the window lie before the edge
        // and two from it onwards.
        const int limit = 1 + static_cast<int>(rng() % 24), pos = 3 + static_cast<int>(rng() % 8);
        const bool vertical = i & 1;
        uint8_t *pc = vertical ? wc + pos : wc + pos * 12, *po = vertical ? wo + pos : wo + pos * 12;
        // The second argument steps across the edge and the third along it. A vertical edge
        // therefore has 1 and 12, and a horizontal edge swaps them.
        c.edge_filter12(pc, vertical ? 1 : 12, vertical ? 12 : 1, limit);
        o.edge_filter12(po, vertical ? 1 : 12, vertical ? 12 : 1, limit);
        if (std::memcmp(wc, wo, sizeof wc) != 0)
            return std::string("edge_filter12, ") + (vertical ? "vertical" : "horizontal") + " edge at " +
                   std::to_string(pos) + ", limit " + std::to_string(limit) + ", kind " + std::to_string(kind);
    }
    return "";
}

// ---- workloads: a 640x480 frame's worth of calls each ----

// Random pictures every workload reads, and a second one close to the first.
struct Pixels {
    static constexpr int kW = 640, kH = 480, kBorder = 32;
    static constexpr ptrdiff_t kStride = kW + 2 * kBorder;
    std::vector<uint8_t> a, b, bgra;
    std::vector<int16_t> coeffs;
    Pixels() {
        // The fixed seed gives each run the same pictures, so timings of different primitives are
        // taken on equal data.
        std::mt19937 rng(7);
        a.resize(static_cast<size_t>(kStride) * (kH + 2 * kBorder));
        b.resize(a.size());
        for (size_t i = 0; i < a.size(); ++i) {
            a[i] = static_cast<uint8_t>(rng());
            // Adds -8 to 7 and wraps at 8 bits, so 3 - 8 becomes 251. A few pixels therefore
            // differ a lot although the pictures are close.
            b[i] = static_cast<uint8_t>(a[i] + (rng() % 16) - 8);
        }
        bgra.resize(static_cast<size_t>(kW) * kH * 4);
        for (auto &v : bgra) v = static_cast<uint8_t>(rng());
        coeffs.resize(64 * 1200);
        // Only the first ten coefficients of each block are nonzero, from -256 to 255. There are
        // 1200 blocks, a quarter of the 4800 8x8 blocks in a frame, and block_coeffs wraps around
        // to reuse them.
        for (size_t i = 0; i < coeffs.size(); ++i) coeffs[i] = static_cast<int16_t>((i % 64 < 10) ? rng() % 512 - 256 : 0);
    }
    const uint8_t *pa(int x, int y) const { return a.data() + (y + kBorder) * kStride + x + kBorder; }
    uint8_t *pb(int x, int y) { return b.data() + (y + kBorder) * kStride + x + kBorder; }
    const int16_t *block_coeffs(int i) const { return coeffs.data() + 64 * (i % 1200); }
};
// Built on first use and shared by the workloads. The IDCT ones write into b, so its contents
// change from run to run, while a, bgra and the coefficients are only read.
Pixels &pixels() {
    static Pixels p;
    return p;
}

// Where the results go, so that no call is optimised away.
volatile int g_sink;

// f(x, y) at each size x size block of a frame `width` wide.
template <class F>
void each_block(int size, F &&f, int width = Pixels::kW) {
    // A full frame makes 1200 calls at size 16 and 4800 at size 8.
    for (int y = 0; y < Pixels::kH; y += size)
        for (int x = 0; x < width; x += size) f(x, y);
}

void predict_frame(const Dsp &d, int n, int size, int mvx, int mvy) {
    Pixels &p = pixels();
    uint8_t out[256];
    each_block(size, [&](int x, int y) {
        // Odd n adds 4 to the horizontal vector, so consecutive runs do not read the same source
        // pixels. Each block overwrites the same 16x16 output, and only the last one reaches
        // g_sink.
        vp6::predict_luma(d, p.pa(x, y), Pixels::kStride, mvx + 4 * (n & 1), mvy, 8, size, out, 16);
    });
    g_sink = out[5];
}

}  // namespace

const std::vector<Family> &families() {
    // Each entry joins the table slots it covers, the check that compares two tables, and the
    // named workloads. The workloads take a run number n, which many of them use to vary the
    // offsets.
    static const std::vector<Family> list = {
        {"sad16x16, sad8x8, sad_mean16x16", sad,
         {{"sad16x16", [](const Dsp &d, int n) {
               Pixels &p = pixels();
               int s = 0;
               each_block(16, [&](int x, int y) {
                   // n & 3 shifts the second picture by 0 to 3 pixels, which changes its alignment
                   // between runs. The last block of a row then reads up to three pixels into the
                   // border.
                   s += d.sad16x16(p.pa(x, y), Pixels::kStride, p.pb(x + (n & 3), y), Pixels::kStride);
               });
               g_sink = s;
           }},
          {"sad8x8", [](const Dsp &d, int n) {
               Pixels &p = pixels();
               int s = 0;
               each_block(8, [&](int x, int y) {
                   s += d.sad8x8(p.pa(x, y), Pixels::kStride, p.pb(x + (n & 3), y), Pixels::kStride);
               });
               g_sink = s;
           }},
          {"sad to 8x8 means, 16x16", [](const Dsp &d, int n) {
               Pixels &p = pixels();
               int s = 0;
               each_block(16, [&](int x, int y) { s += d.sad_mean16x16(p.pa(x + (n & 3), y), Pixels::kStride); });
               g_sink = s;
           }}}},
        {"filter4, filter4_2d, bilinear", interpolation,
         {{"luma 16x16 four-tap 2-D", [](const Dsp &d, int n) { predict_frame(d, n, 16, 1, 3); }},
          {"luma 16x16 four-tap 1-D", [](const Dsp &d, int n) { predict_frame(d, n, 16, 2, 0); }},
          {"luma 8x8 four-tap 2-D", [](const Dsp &d, int n) { predict_frame(d, n, 8, 1, 3); }},
          {"chroma 8x8 bilinear 2-D", [](const Dsp &d, int n) {
               Pixels &p = pixels();
               uint8_t out[64];
               // Both chroma planes of a frame.
               each_block(8, [&](int x, int y) {
                   // Half the width over the full height gives 40 * 60 = 2400 blocks, as many as
                   // two 320x240 planes hold.
                   vp6::predict_chroma8(d, p.pa(x, y), Pixels::kStride, 3 + (n & 1), 5, out, 8);
               }, Pixels::kW / 2);
               g_sink = out[5];
           }}}},
        {"edge_filter12", edge,
         {{"edge filter, both edges", [](const Dsp &d, int n) {
               Pixels &p = pixels();
               uint8_t win[144];
               // The two edges of one 12x12 window per 8x8 block.
               each_block(8, [&](int x, int y) {
                   // The filter works in place, so each window is copied afresh; otherwise later
                   // runs would filter pixels that are already smoothed. The last window reaches 4
                   // pixels beyond the frame, well within the border.
                   for (int r = 0; r < 12; ++r)
                       for (int c = 0; c < 12; ++c) win[r * 12 + c] = p.pa(x, y)[r * Pixels::kStride + c];
                   d.edge_filter12(win + 5 + (n & 1), 1, 12, 6);
                   // Runs on the output of the line above, so where the two edges cross, the
                   // pixels are filtered twice.
                   d.edge_filter12(win + 12 * 6, 12, 1, 6);
               });
               g_sink = win[70];
           }}}},
        {"fdct8x8", fdct,
         {{"forward DCT", [](const Dsp &d, int) {
               int16_t out[64];
               for (int i = 0; i < 1200 * 4; ++i) d.fdct8x8(pixels().block_coeffs(i), out);
               g_sink = out[3];
           }}}},
        {"idct_put, idct_add, idct_dc_add", idct,
         {{"IDCT add", [](const Dsp &d, int) {
               Pixels &p = pixels();
               each_block(8, [&](int x, int y) {
                   // There are 80 blocks to a row, so the block at (8, 16) has index 2 * 80 + 1 =
                   // 161. The result is added to b in place and carries over into the next run.
                   d.idct_add(p.block_coeffs(y / 8 * 80 + x / 8), p.pb(x, y), Pixels::kStride);
               });
               g_sink = *p.pb(1, 1);
           }},
          {"IDCT put", [](const Dsp &d, int) {
               Pixels &p = pixels();
               each_block(8, [&](int x, int y) {
                   d.idct_put(p.block_coeffs(y / 8 * 80 + x / 8), p.pb(x, y), Pixels::kStride);
               });
               g_sink = *p.pb(1, 1);
           }},
          {"IDCT DC add", [](const Dsp &d, int) {
               Pixels &p = pixels();
               each_block(8, [&](int x, int y) {
                   // The DC value follows the position, from -1888 at the bottom left to 2528 at
                   // the top right, so both signs occur.
                   d.idct_dc_add(4 * (x - y), p.pa(x, y), Pixels::kStride, p.pb(x, y), Pixels::kStride);
               });
               g_sink = *p.pb(1, 1);
           }}}},
        {"bgra_to_luma, bgra_to_chroma", colour,
         {{"BGRA to YUV 4:2:0", [](const Dsp &d, int) {
               // Allocated once, outside the clock.
               static struct Yuv {
                   // allocate() is a member call, so a small struct with a constructor wraps it;
                   // as a static it runs once, on the first call.
                   vp6::Picture pic;
                   Yuv() { pic.allocate(Pixels::kW, Pixels::kH, 16); }
               } yuv;
               vp6::bgra_to_yuv420(d, pixels().bgra.data(), Pixels::kW * 4, Pixels::kW, Pixels::kH, yuv.pic);
               g_sink = yuv.pic.plane[1].data[3];
           }}}},
        {"sub8x8, quantise_ac", quant,
         {{"residual 8x8", [](const Dsp &d, int) {
               Pixels &p = pixels();
               int16_t out[64];
               each_block(8, [&](int x, int y) {
                   d.sub8x8(p.pa(x, y), Pixels::kStride, p.pb(x, y), Pixels::kStride, out);
               });
               g_sink = out[9];
           }},
          {"quantise AC (q 40)", [](const Dsp &d, int) {
               uint8_t order[64], raster_of[64], scan_of[64];
               // The identity order, as in the first half of the check above. The maps are built
               // once per run, little work next to the 4800 blocks that follow.
               for (int k = 0; k < 64; ++k) order[k] = static_cast<uint8_t>(k);
               vp6::scan_maps(order, vp6::kZigzag, raster_of, scan_of);
               int16_t level[64] = {}, coeffs[64] = {};
               const int step = vp6::kAcDequant[40] * 4;
               int n = 0;
               for (int i = 0; i < 1200 * 4; ++i)
                   n += d.quantise_ac(pixels().block_coeffs(i), raster_of, scan_of, step, 60, 32767 / step, level,
                                      coeffs);
               g_sink = n;
           }}}},
    };
    return list;
}

// The families cover every slot of the table; a new slot needs a check.
static_assert(sizeof(Dsp) == 15 * sizeof(void (*)()), "a primitive without a check in this list");

}  // namespace vp6check
