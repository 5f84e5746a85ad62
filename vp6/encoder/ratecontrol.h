// SPDX-License-Identifier: LGPL-2.1-or-later
// Frame-level rate control: a per-frame bit target from a buffer model, and
// a quantiser from a complexity estimate per frame type. Each key-frame
// distance is planned to spend its share of the budget: the key frame gets
// what it usually needs, the inter frames split the rest, and the buffer
// holds only the error against that plan, paid back over a few seconds, so
// the quantiser moves smoothly instead of saw-toothing within each second.
// The encoder codes the first frame of each type, and a key frame that
// misses its aim widely, a second time once calibrate() knows its real size.
#ifndef NORVANE_VP6_ENCODER_RATECONTROL_H
#define NORVANE_VP6_ENCODER_RATECONTROL_H

#include <cstddef>

namespace vp6 {

class RateControl {
public:
    void begin(int kbps, int fps_num, int fps_den, int q_min, int q_max, int pixels, int buffer_seconds,
               int key_interval);
    int pick(bool key) const;
    // The bits pick() aims the frame at.
    double aim(bool key) const;
    void update(bool key, int q, size_t bytes);
    // Whether a frame of this type has been coded since begin().
    bool knows(bool key) const { return last_q_[key ? 1 : 0] >= 0; }
    // Replaces the first guess of a frame type's complexity by a measured size.
    void calibrate(bool key, int q, size_t bytes);
    // Whether the next inter frame should be a copy of the last: the
    // coarsest quantiser allowed has not held the budget and the spending is
    // ahead of the plan.
    bool wants_copy() const;
    // A copy frame counts against the budget and teaches the estimates nothing.
    void update_copy(size_t bytes);

private:
    double target(bool key) const;

    double frame_bits_ = 0;   // the budget of an average frame
    double buffer_ = 0;       // bits spent beyond the plan so far
    double fps_ = 25;
    double horizon_ = 50;     // frames over which the buffer error is paid back
    double complexity_[2] = {0, 0};  // bits x step, [inter, key]
    double key_share_ = 6;    // a key frame's bits in inter frames of similar quantiser
    double inter_bits_ = 0;   // recent inter frames' bits
    int key_interval_ = 360;
    int q_min_ = 0, q_max_ = 63;
    int last_q_[2] = {-1, -1};
};

}  // namespace vp6

#endif
