// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ratecontrol.h"

#include <algorithm>
#include <cmath>

#include "../common/tables.h"

namespace vp6 {

namespace {
// Bits fall roughly with the quantiser step to this power.
constexpr double kExponent = 1.1;
// Each thrift level's bits against the level before: as a quantiser step this
// much coarser would give.
constexpr double kThriftStep = 1.2;
// First guesses of a picture's bits a pixel at the quantiser kGuessQ.
constexpr int kGuessQ = 30;
constexpr double kInterBitsPerPixel = 0.12;
constexpr double kKeyBitsPerPixel = 0.9;
// A key frame's bits in inter frames' worth: the first guess and its bounds.
constexpr double kKeyRatioGuess = 6;
constexpr double kKeyRatioMin = 2, kKeyRatioMax = 20;
// A key frame gets this many times what it usually needs, as far as its
// windows allow: it is also the golden frame, and what stays still after it
// keeps its quality (2.2 against 1.6: +0.03 dB at equal rate over the corpus
// and generated sources, 300k to 3M, key-frame distances 360, 50 and 25).
constexpr double kKeyShareBoost = 2.2;
// A key frame takes at most this share of the budgets of the inter frames
// up to the next one (0.5 left launch at key 25, whose last key frame falls
// 17 frames before its end, 3.3 % over the target; 0.4: 2.9 %, -0.01 dB
// at equal rate over the corpus and generated sources).
constexpr double kKeyShareOfDistance = 0.4;
// A key frame's share never falls below this.
constexpr double kMinKeyShare = 0.5;
// The plan keeps its windows this far under their bound, for the estimates'
// misses; a frame is coded again where it would take one past this share.
constexpr double kWindowAim = 0.97;
constexpr double kWindowHard = 0.99;
// Inter frames pay at most this share of their budget for a key frame (0.5
// against 0.4: larger key frames, +0.1 dB at 10 frames a second).
constexpr double kMaxRepay = 0.5;
// An inter frame's share is never planned above this: a frame given more
// seldom uses it, and the rate would fall short (1.5 left 10 frames a second
// at a key-frame distance of 25 4 % under the target).
constexpr double kMaxFarShare = 1.35;
// The inter frames after a key frame's window pay for it within this many windows.
constexpr int kFarWindows = 3;
// The longest window counted, in frames.
constexpr int kMaxWindow = 1024;
// A frame's aim never falls below this share of its target.
constexpr double kMinAimShare = 0.15;
// Levels an inter frame may move from the last one (or half the way to its
// estimate, where that is further; coarser without bound where a window is
// full).
constexpr int kInterQMove = 3;
// Copy frames start once the spending is this many frames' budgets ahead
// of the plan at the coarsest level.
constexpr double kCopyAhead = 0.5;
// Weight of the old complexity estimate in each update.
constexpr double kKeyKeep = 0.5, kInterKeep = 0.8;
double quantiser_step(int q) { return std::pow(static_cast<double>(kAcDequant[q]), kExponent); }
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
    // A fixed quantiser is a fixed quality: no thrift beyond it.
    lo_ = q_min_ < q_max_ ? q_min_ - kThriftLevels : q_min_;
    for (int l = q_max_; l >= lo_; --l)
        // Beyond q_min by repeated products, the same on every platform.
        steps_[l - lo_] = l >= q_min_ ? quantiser_step(l) : steps_[l + 1 - lo_] * kThriftStep;
    complexity_[0] = kInterBitsPerPixel * pixels * quantiser_step(kGuessQ);
    complexity_[1] = kKeyBitsPerPixel * pixels * quantiser_step(kGuessQ);
    key_ratio_ = kKeyRatioGuess;
    inter_bits_ = 0;
    last_level_[0] = last_level_[1] = kNoLevel;
    last_held_ = false;
    last_bits_ = 0;
    debt_ = 0;
    after_ = even_ = 1;
    far_ = 0;
    far_span_ = 0;
    since_key_ = 0;
    window_ = static_cast<int>(std::clamp(std::ceil(fps_ - 1e-9), 1.0, static_cast<double>(kMaxWindow)));
    recent_.assign(static_cast<size_t>(window_ - 1), 0.0);
    recent_at_ = 0;
    recent_sum_ = 0;
}

double RateControl::step(int level) const { return steps_[level - lo_]; }

void RateControl::record(double bits) {
    if (recent_.empty()) return;
    recent_sum_ += bits - recent_[recent_at_];
    recent_[recent_at_] = bits;
    recent_at_ = (recent_at_ + 1) % recent_.size();
    // Summed again now and then, so that rounding cannot build up.
    if (recent_at_ == 0) {
        recent_sum_ = 0;
        for (double b : recent_) recent_sum_ += b;
    }
}

double RateControl::wanted_key_share() const {
    const double k = key_interval_, n = window_;
    const double w = kWindowAim * window_bits() / frame_bits_;
    // No boost while the inter frames are beyond the coarsest quantiser: they
    // need every bit.
    const double boost = last_level_[0] > kNoLevel && last_level_[0] < q_min_ ? 1.0 : kKeyShareBoost;
    double share = std::min({std::max(1.0, key_ratio_ * boost), 1 + kKeyShareOfDistance * (k - 1), w - (n - 1) * (1 - kMaxRepay)});
    if (k < 2 * n - 1) {
        // Key frames close together: the inter frames between two of them
        // pay for the first, and a window holds c key frames.
        for (double c : {std::floor(n / k), std::ceil(n / k)}) {
            if (c < 1) continue;
            const double a = c - (n - c) / (k - 1), b = w - (n - c) * k / (k - 1);
            if (a > 0) share = std::min(share, b / a);
        }
    } else {
        // The inter frames of the windows on either side of it at their most,
        // (w - share) / (n - 1) each, and the f others at most what a window
        // of them leaves, or kMaxFarShare: together the budget of the
        // key-frame distance.
        const double f = k - 2 * n + 1;
        const double far = f >= n ? w / n : f > 0 ? (w - (n - f) * (1 - kMaxRepay)) / f : 0;
        share = std::min(share, 2 * w - k + f * std::min(far, kMaxFarShare));
    }
    return std::max(share, kMinKeyShare);
}

double RateControl::key_share() const {
    if (key_interval_ == 1) return 1;
    // Within the windows that end with it, and those that start with it, whose
    // inter frames pay at most kMaxRepay each.
    return std::max(kMinKeyShare, std::min(wanted_key_share(), window_room(true) / frame_bits_));
}

double RateControl::near_share(double key) const {
    const double w = kWindowAim * window_bits() / frame_bits_;
    return window_ > 1 ? std::clamp((w - key) / (window_ - 1), 1 - kMaxRepay, 1.0) : 1.0;
}

double RateControl::share_at(int p) const {
    const int n = window_, k = key_interval_;
    if (p >= k) {
        if (p % k == 0) return wanted_key_share();
        p %= k;  // the next key frame's plan taken to be this one's
    }
    if (k < 2 * n - 1) return even_;
    if (p < n) return after_;
    if (k - p < n) return near_share(wanted_key_share());  // saving ahead for the next key frame
    return p < n + far_span_ ? std::max(1 + far_, kMinAimShare) : 1;
}

double RateControl::inter_share() const { return share_at(since_key_); }

double RateControl::target(bool key) const {
    return frame_bits_ * (key ? key_share() : inter_share());
}

double RateControl::window_bits() const {
    return kWindowBound * frame_bits_ * std::clamp(fps_, 1.0, static_cast<double>(window_));
}

double RateControl::aim(bool key, bool *full) const {
    const double t = target(key);
    // A key frame takes up what the frames before it left unspent, as far as
    // its windows allow; so do the inter frames between the windows of key
    // frames, before the next one.
    double h = horizon_;
    const int n = window_, p = since_key_;
    if (!key && buffer_ < 0 && key_interval_ >= 2 * n - 1 && p >= n && p < n + far_span_)
        h = std::min(h, static_cast<double>(n + far_span_ - p));
    const double a = key ? t - std::min(buffer_, 0.0) : std::max(t - buffer_ / h, t * kMinAimShare);
    const double room = window_room(key);
    if (full) *full = room < a;
    return std::max(std::min(a, room), kMinAimShare * kMinAimShare * frame_bits_);
}

double RateControl::window_room(bool key) const {
    // The windows that end with this frame and with each of the next ones:
    // the frames of each from before, this one, and the next ones. After a
    // key frame those get at least what they need; after an inter frame,
    // their plan, and this one its plan and an even part of what is left
    // over or missing.
    const double w = kWindowAim * window_bits(), least = (1 - kMaxRepay) * frame_bits_;
    const double own = key ? 0 : frame_bits_ * inter_share();
    double best = w - recent_sum_, dropped = 0, planned = 0;
    const size_t n = recent_.size();
    for (size_t j = 1; j <= n; ++j) {
        dropped += recent_[(recent_at_ + j - 1) % n];  // the oldest first
        const double rest = w - (recent_sum_ - dropped), next = static_cast<double>(j);
        if (key) {
            best = std::min(best, rest - next * least);
        } else {
            planned += frame_bits_ * share_at(since_key_ + static_cast<int>(j));
            best = std::min(best, own + (rest - own - planned) / (next + 1));
        }
    }
    return best;
}

double RateControl::room(bool bound) const { return (bound ? 1 : kWindowHard) * window_bits() - recent_sum_; }

double RateControl::key_due() const { return key_interval_ - since_key_ == 1 ? frame_bits_ : 0; }

int RateControl::pick(bool key) const {
    bool full = false;
    const double t = aim(key, &full);
    const double cplx = complexity_[key ? 1 : 0];
    int best = q_min_;
    double best_err = 1e300;
    for (int l = lo_; l <= q_max_; ++l) {
        // How far the estimate misses by, as a factor: |log r| ordered without
        // calling log, whose last bit differs between C libraries (so that
        // every platform picks the same quantiser).
        const double r = cplx / step(l) / t;
        const double err = r >= 1 ? r : 1 / r;
        if (err < best_err) {
            best_err = err;
            best = l;
        }
    }
    // Inter frames move a few levels at a time, coarser at once where a window
    // is full; the first one after the key frame goes where its estimate says.
    const int last = last_level_[0];
    if (!key && last > kNoLevel) {
        best = std::min(best, last + std::max(kInterQMove, (best - last) / 2));
        if (!full) best = std::max(best, last - kInterQMove);
    }
    return std::clamp(best, lo_, q_max_);
}

int RateControl::refit(int level, size_t bytes, double bits) const {
    const double c = 8.0 * static_cast<double>(bytes) * step(level);
    for (int l = level - 1; l > lo_; --l)
        if (c / step(l) <= bits) return l;
    return lo_;
}

void RateControl::calibrate(bool key, int level, size_t bytes) {
    complexity_[key ? 1 : 0] = 8.0 * static_cast<double>(bytes) * step(level);
    if (key && !knows(false)) complexity_[0] = complexity_[1] / key_ratio_;
}

bool RateControl::wants_copy() const {
    // Never two in a row, unless the spending is ahead by more than what a
    // window may carry beyond its budget (footage no level can code within it).
    // Only where the last frame coded (at the coarsest level) took more than
    // half its plan: a cheaper frame pays back by itself.
    const double ahead = last_held_ ? (kWindowBound - 1) * window_bits() / kWindowBound : kCopyAhead * frame_bits_;
    return last_level_[0] == lo_ && pick(false) == lo_ && buffer_ > ahead && last_bits_ > 0.5 * target(false);
}

void RateControl::pass_inter(double bits) {
    const double share = inter_share();
    buffer_ += bits - frame_bits_ * share;
    debt_ -= 1 - share;
    ++since_key_;
    record(bits);
}

void RateControl::update_copy(size_t bytes) {
    pass_inter(8.0 * static_cast<double>(bytes));
    last_held_ = true;
}

void RateControl::update(bool key, int level, size_t bytes, bool learn) {
    const double bits = 8.0 * static_cast<double>(bytes);
    const int n = window_, k = key_interval_;
    if (key) {
        const double share = key_share();
        buffer_ += bits - frame_bits_ * share;
        debt_ += share - 1;
        // The plan until the next key frame: the inter frames of the window
        // that starts here keep it within its aim, the next ones pay what
        // remains within a few windows (or spend what was saved beyond need),
        // and those of the window before the next key frame save for it. Key
        // frames close together: every inter frame pays alike.
        if (k < 2 * n - 1) {
            even_ = k > 1 ? 1 - debt_ / (k - 1) : 1;
        } else {
            const double repay = n > 1 ? debt_ / (n - 1) : 0;
            after_ = std::min(near_share(share), std::max(1 - repay, 1 - kMaxRepay));
            far_span_ = std::min(kFarWindows * n, k - 2 * n + 1);
            far_ = far_span_ > 0 ? -(debt_ - (n - 1) * (1 - after_)) / far_span_ : 0;
        }
        since_key_ = 1;
        record(bits);
    } else {
        pass_inter(bits);
    }
    last_held_ = false;
    if (!key) last_bits_ = bits;

    int &last = last_level_[key ? 1 : 0];
    if (!learn && last > kNoLevel) {
        last = level;
        return;
    }
    const double observed = bits * step(level);
    double &c = complexity_[key ? 1 : 0];
    // Inter frames alternate between cheap and dear around a good reference: a
    // slow average keeps the quantiser from following that swing.
    const double keep = key ? kKeyKeep : kInterKeep;
    c = last <= kNoLevel ? observed : keep * c + (1 - keep) * observed;
    last = level;
    if (key) {
        // How much larger a key frame comes out than the inter frames before it,
        // at the inter frames' level.
        if (inter_bits_ > 0 && last_level_[0] > kNoLevel) {
            const double at_inter = bits * step(level) / step(last_level_[0]);
            key_ratio_ = std::clamp(0.5 * key_ratio_ + 0.5 * at_inter / inter_bits_, kKeyRatioMin, kKeyRatioMax);
        }
    } else {
        inter_bits_ = inter_bits_ > 0 ? 0.8 * inter_bits_ + 0.2 * bits : bits;
    }
}

}  // namespace vp6
