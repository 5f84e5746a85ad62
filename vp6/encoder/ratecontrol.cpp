// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ratecontrol.h"

#include <algorithm>
#include <cmath>

#include "../common/tables.h"

namespace vp6 {

namespace {
// Bits fall roughly with the quantiser step to this power.
constexpr double kExponent = 1.1;
// First guesses of a picture's bits a pixel at the quantiser kGuessQ.
constexpr int kGuessQ = 30;
constexpr double kInterBitsPerPixel = 0.12;
constexpr double kKeyBitsPerPixel = 0.9;
// A key frame's bits in inter frames' worth: the first guess and its bounds.
constexpr double kKeyShareGuess = 6;
constexpr double kKeyShareMin = 2, kKeyShareMax = 20;
// A key frame gets this many times what it usually needs: it is also the
// golden frame, and what stays still after it keeps its quality.
constexpr double kKeyShareBoost = 1.6;
// A frame's aim never falls below this share of its target.
constexpr double kMinAimShare = 0.15;
// Quantiser steps an inter frame may move from the last one.
constexpr int kInterQMove = 3;
// Copy frames start once the spending is this many frames' budgets ahead
// of the plan at the coarsest quantiser.
constexpr double kCopyAhead = 0.5;
// Weight of the old complexity estimate in each update.
constexpr double kKeyKeep = 0.5, kInterKeep = 0.8;
double step(int q) { return std::pow(static_cast<double>(kAcDequant[q]), kExponent); }
}  // namespace

void RateControl::begin(int kbps, int fps_num, int fps_den, int q_min, int q_max, int pixels, int buffer_seconds,
                        int key_interval) {
    fps_ = fps_den > 0 && fps_num > 0 ? static_cast<double>(fps_num) / fps_den : 25.0;
    frame_bits_ = std::max(1.0, std::max(1, kbps) * 1000.0 / fps_);
    horizon_ = std::max(1.0, fps_ * std::max(1, buffer_seconds));
    key_interval_ = std::max(1, key_interval);
    buffer_ = 0;
    q_min_ = std::clamp(std::min(q_min, q_max), 0, 63);
    q_max_ = std::clamp(std::max(q_min, q_max), 0, 63);
    complexity_[0] = kInterBitsPerPixel * pixels * step(kGuessQ);
    complexity_[1] = kKeyBitsPerPixel * pixels * step(kGuessQ);
    key_share_ = kKeyShareGuess;
    inter_bits_ = 0;
    last_q_[0] = last_q_[1] = -1;
}

double RateControl::target(bool key) const {
    const double k = key_interval_;
    if (key_interval_ == 1) return frame_bits_;
    // The key frame's share, bounded so that inter frames keep a fair part.
    const double share = std::min(key_share_ * kKeyShareBoost, 1 + 0.5 * (k - 1));
    return key ? frame_bits_ * share : frame_bits_ * (k - share) / (k - 1);
}

double RateControl::aim(bool key) const {
    return std::max(target(key) - buffer_ / horizon_, target(key) * kMinAimShare);
}

int RateControl::pick(bool key) const {
    const double t = aim(key);
    const double cplx = complexity_[key ? 1 : 0];
    int best = q_min_;
    double best_err = 1e300;
    for (int q = q_min_; q <= q_max_; ++q) {
        // How far the estimate misses by, as a factor: |log r| ordered without
        // calling log, whose last bit differs between C libraries (so that
        // every platform picks the same quantiser).
        const double r = cplx / step(q) / t;
        const double err = r >= 1 ? r : 1 / r;
        if (err < best_err) {
            best_err = err;
            best = q;
        }
    }
    // Inter frames move a few steps at a time; the first one after the key
    // frame goes where its estimate says.
    if (!key && last_q_[0] >= 0) best = std::clamp(best, last_q_[0] - kInterQMove, last_q_[0] + kInterQMove);
    return std::clamp(best, q_min_, q_max_);
}

void RateControl::calibrate(bool key, int q, size_t bytes) {
    complexity_[key ? 1 : 0] = 8.0 * static_cast<double>(bytes) * step(q);
    if (key && !knows(false)) complexity_[0] = complexity_[1] / key_share_;
}

bool RateControl::wants_copy() const {
    return last_q_[0] >= 0 && last_q_[0] == q_min_ && pick(false) == q_min_ && buffer_ > kCopyAhead * frame_bits_;
}

void RateControl::update_copy(size_t bytes) { buffer_ += 8.0 * static_cast<double>(bytes) - target(false); }

void RateControl::update(bool key, int q, size_t bytes) {
    const double bits = 8.0 * static_cast<double>(bytes);
    buffer_ += bits - target(key);
    const double observed = bits * step(q);
    double &c = complexity_[key ? 1 : 0];
    // Inter frames alternate between cheap and dear around a good reference: a
    // slow average keeps the quantiser from following that swing.
    const double keep = key ? kKeyKeep : kInterKeep;
    c = last_q_[key ? 1 : 0] < 0 ? observed : keep * c + (1 - keep) * observed;
    last_q_[key ? 1 : 0] = q;
    if (key) {
        // How much larger a key frame comes out than the inter frames before it,
        // at the inter frames' quantiser.
        if (inter_bits_ > 0 && last_q_[0] >= 0) {
            const double at_inter_q = bits * step(q) / step(last_q_[0]);
            key_share_ = std::clamp(0.5 * key_share_ + 0.5 * at_inter_q / inter_bits_, kKeyShareMin, kKeyShareMax);
        }
    } else {
        inter_bits_ = inter_bits_ > 0 ? 0.8 * inter_bits_ + 0.2 * bits : bits;
    }
}

}  // namespace vp6
