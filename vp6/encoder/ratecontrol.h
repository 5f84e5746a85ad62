// SPDX-License-Identifier: LGPL-2.1-or-later
// Frame-level rate control: a per-frame bit target from a plan, and a level
// (a quantiser, or beyond the coarsest one a thrift level) from a complexity
// estimate per frame type.
//
// The plan spends an average frame's budget on every frame, except that a
// key frame gets what it usually needs, bounded so that every one-second
// window stays within kWindowBound times the budget: the inter frames within
// a second after it pay for it, and when its distance is long enough, those
// within a second before a key frame that is due save half of it ahead. A
// buffer holds only the error against that plan, paid back over a few
// seconds, so the quantiser moves smoothly instead of saw-toothing within
// each second.
//
// Where even the coarsest quantiser spends too much, the thrift levels raise
// the price of bits (every coefficient and DC chosen by rate and
// distortion); only beyond the last of them is a frame held (a copy of the
// last), never two in a row unless a window would burst.
#ifndef NORVANE_VP6_ENCODER_RATECONTROL_H
#define NORVANE_VP6_ENCODER_RATECONTROL_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vp6 {

class RateControl {
public:
    // Thrift levels beyond the coarsest quantiser (none where the quantiser is fixed).
    static constexpr int kThriftLevels = 5;
    // A one-second window's bits never exceed its budget times this.
    static constexpr double kWindowBound = 1.2;

    void begin(int kbps, int fps_num, int fps_den, int q_min, int q_max, int pixels, int buffer_seconds,
               int key_interval);
    // The level of the next frame: a quantiser from q_min to q_max, or below
    // q_min, thrift(level) levels beyond it.
    int pick(bool key) const;
    int quantiser(int level) const { return level > q_min_ ? level : q_min_; }
    int thrift(int level) const { return level < q_min_ ? q_min_ - level : 0; }
    int coarsest() const { return lo_; }
    // The bits pick() aims the frame at; full: less than planned, for a window's bound.
    double aim(bool key, bool *full = nullptr) const;
    // The most bits the next frame may take without a window going over its
    // bound (bound: up to the bound itself; else with a small margin).
    double room(bool bound = false) const;
    // What an inter frame before a key frame that is due next leaves it, out
    // of room(): an average frame's budget (a key frame cannot be held, nor
    // coded for much less).
    double key_due() const;
    // A one-second window's bound in bits.
    double window() const { return window_bits(); }
    // A coarser level than `level` for a frame that took `bytes` there, whose
    // estimate fits in `bits`; `level` itself when there is none.
    int refit(int level, size_t bytes, double bits) const;
    // learn: whether the frame's size should teach the estimates (not where
    // it was coded coarser for a window).
    void update(bool key, int level, size_t bytes, bool learn = true);
    // Whether a frame of this type has been coded since begin().
    bool knows(bool key) const { return last_level_[key ? 1 : 0] > kNoLevel; }
    // Replaces the first guess of a frame type's complexity by a measured size.
    void calibrate(bool key, int level, size_t bytes);
    // Whether the next inter frame should be a copy of the last: the coarsest
    // level has not held the budget, the spending is ahead of the plan, and
    // the last frame was not held (or the spending is far ahead).
    bool wants_copy() const;
    // Whether the last frame was a copy.
    bool held() const { return last_held_; }
    // A copy frame counts against the budget and teaches the estimates nothing.
    void update_copy(size_t bytes);

private:
    static constexpr int kNoLevel = -1000;
    // The next frame's share of an average frame's budget in the plan; for
    // an inter frame, the part of it that pays for a key frame or saves for one.
    double key_share() const;
    // What a key frame asks for: what it usually needs, boosted, within what
    // the windows that start with it allow, and with key frames close together
    // the windows that hold more than one.
    double wanted_key_share() const;
    double inter_share() const;
    // The share planned for the frame p frames after the last key frame.
    double share_at(int p) const;
    // An inter frame's share in the window that starts or ends with a key frame of this share.
    double near_share(double key) const;
    double target(bool key) const;
    double step(int level) const;
    // A one-second window's bound in bits.
    double window_bits() const;
    // The most bits the next frame may take within the plan's windows (see the .cpp).
    double window_room(bool key) const;
    void record(double bits);
    // An inter or copy frame of these bits: the plan and the window move on.
    void pass_inter(double bits);

    double frame_bits_ = 0;   // the budget of an average frame
    double buffer_ = 0;       // bits spent beyond the plan so far
    double fps_ = 25;
    double horizon_ = 50;     // frames over which the buffer error is paid back
    double complexity_[2] = {0, 0};  // bits x step, [inter, key]
    double key_ratio_ = 6;    // a key frame's bits in inter frames of similar quantiser
    double inter_bits_ = 0;   // recent inter frames' bits
    int key_interval_ = 360;
    int q_min_ = 0, q_max_ = 63, lo_ = 0;
    double steps_[64 + kThriftLevels] = {};  // the bits' divisor of levels lo_..q_max_, by level - lo_
    int last_level_[2] = {kNoLevel, kNoLevel};
    bool last_held_ = false;
    double last_bits_ = 0;    // the last coded inter frame's
    // The plan around key frames, in average frames' budgets: what remains
    // to pay for key frames (below zero: saved ahead), the share of the
    // inter frames in the window after a key frame, what the next far_span_
    // ones pay (below zero) or spend beyond theirs, and (key frames close
    // together) the share of all.
    double debt_ = 0, after_ = 1, far_ = 1, even_ = 1;
    int far_span_ = 0;
    int since_key_ = 0;       // frames since the last key frame, itself included
    // The one-second window: its frame count and the bits of the last
    // window - 1 frames (a ring), with their sum.
    int window_ = 25;
    std::vector<double> recent_;
    size_t recent_at_ = 0;
    double recent_sum_ = 0;
};

}  // namespace vp6

#endif
