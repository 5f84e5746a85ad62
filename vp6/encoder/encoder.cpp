// SPDX-License-Identifier: LGPL-2.1-or-later
// Frame policy: which frames are key frames, how often a frame is coded,
// and what the next frame predicts from.
#include "encoder.h"

#include <algorithm>
#include <cstring>

#include "bitstream.h"

namespace vp6 {

namespace {
constexpr int kBorder = 64;  // luma border of the reference pictures
// Motion search weighs one bit of vector or mode against this much SAD per
// unit of the quantiser's AC step.
constexpr double kLambdaPerStep = 0.08;
// Squared error worth one bit, against the square of the SAD worth one bit.
constexpr double kSseLambdaScale = 8.0;
// A key frame whose size misses its aim by more than these ratios is coded again.
constexpr double kKeyRecodeAbove = 1.4;
constexpr double kKeyRecodeBelow = 0.7;
// A frame over its window's room is coded again at most this many times,
// aimed at this share of the room.
constexpr int kRefits = 2;
constexpr double kRefitAim = 0.85;
// The first thrift level puts every block through the rate-distortion choice;
// each further one raises the price of a bit by this factor.
constexpr double kThriftLambdaStep = 1.41421356;  // 2^(1/2)
}  // namespace

// Every binary decision narrows the coder's range (at least 128 before it) to
// at least 1, so it costs at most 7 bits of output. A block has at most 64
// tokens of at most 18 decisions (3 type nodes, 3 category nodes, 11 extra
// bits, the sign; a zero run takes fewer and is followed by a coefficient)
// and an end of block of 2: 1154. A macroblock adds its type (at most 5) and
// vectors (at most 4 x 2 x 10 and 4 x 2 bits of sub-types): 7017 decisions,
// under 6144 bytes. Headers and model updates stay under 6000 decisions;
// 8192 bytes covers them with the fixed bytes and the coder's flush.
size_t Encoder::max_frame_bytes(int mb_w, int mb_h) {
    return 8192 + static_cast<size_t>(mb_w) * mb_h * 6144;
}

bool Encoder::begin(const EncoderSettings &s) {
    end();
    if (s.width < 1 || s.height < 1 || s.width > kMaxSide || s.height > kMaxSide) return false;
    settings_ = s;
    settings_.key_interval = std::max(1, s.key_interval);
    settings_.filter_selection = std::clamp(s.filter_selection, 0, 15);
    settings_.speed = std::clamp(s.speed, 0, 2);
    settings_.cpu_flags = s.cpu_flags & cpu_flags();
    dsp_init(dsp_, settings_.cpu_flags);
    mb_w_ = (s.width + 15) / 16;
    mb_h_ = (s.height + 15) / 16;
    const int cw = mb_w_ * 16, ch = mb_h_ * 16;
    input_.allocate(cw, ch, 16);
    recon_a_.allocate(cw, ch, kBorder);
    recon_b_.allocate(cw, ch, kBorder);
    allocate_half_pels();
    golden_.allocate(cw, ch, kBorder);
    ref_ = &recon_a_;
    cur_ = &recon_b_;
    const size_t n = static_cast<size_t>(mb_w_) * mb_h_;
    mbs_.assign(n, MbVector{kIntra, 0, 0});
    mb_code_.assign(n, MbCode{});
    blocks_.assign(n * 6, BlockCode{});
    dc_.allocate(mb_w_);
    counts_.assign(2 * sizeof(Models), 0u);
    models_ = Models{};
    models_made_ = false;
    frames_since_key_ = 0;
    have_ref_ = false;
    filter_ = sent_filter_ = settings_.filter_selection;
    for (int a = 0; a < 2; ++a) {
        const int coded = a ? ch : cw, shown = a ? s.height : s.width;
        visible_hi_[a] = s.luma_only ? coded : shown;
        visible_lo_[a] = s.luma_only ? std::max(1, coded - 15) : shown;
    }
    // NihAV's decoder, opened at the displayed size as Ruffle opens it, clamps
    // its reference reads to that size; libavcodec to the coded size.
    check_visible_ = visible_lo_[0] < cw || visible_lo_[1] < ch;
    for (int q = 0; q < 64; ++q) lambda_sad_[q] = static_cast<int>(kLambdaPerStep * 256 * kAcDequant[q]);
    for (int q = 0; q < 64; ++q) {
        const double per_bit = kLambdaPerStep * kAcDequant[q];
        lambda_sse_[q] = kSseLambdaScale * per_bit * per_bit / 256;
    }
    rc_.begin(s.target_kbps, s.fps_num, s.fps_den, s.q_min, s.q_max, cw * ch, s.buffer_seconds,
              settings_.key_interval);
    return true;
}

void Encoder::end() {
    mb_w_ = mb_h_ = 0;
    have_ref_ = false;
}

size_t Encoder::code_frame(bool key, int q, int thrift, uint8_t *out, size_t capacity) {
    thrift_ = thrift;
    // The frame's lambdas, in its quantiser's entries (the scale by repeated
    // products, the same on every platform; 1 leaves them as begin() made them).
    double scale = 1;
    for (int t = 1; t < thrift; ++t) scale *= kThriftLambdaStep;
    lambda_sad_[q] = static_cast<int>(kLambdaPerStep * 256 * kAcDequant[q] * scale);
    const double per_bit = kLambdaPerStep * kAcDequant[q] * scale;
    lambda_sse_[q] = kSseLambdaScale * per_bit * per_bit / 256;
    dc_.start_frame();
    prev_type_ = kInterNoMv;
    edge_limit_ = kEdgeFilterLimit[q];
    start_residuals(key, q);
    for (int row = 0; row < mb_h_; ++row) {
        dc_.start_row();
        for (int col = 0; col < mb_w_; ++col) encode_mb(col, row, key, q);
    }
    adapt_coefficient_models(models_, blocks_, key, counts_, updates_);
    if (key)
        std::memset(updates_.mb_any, 0, sizeof updates_.mb_any);
    else {
        adapt_mb_type_models(models_, mb_code_, updates_);
        adapt_vector_models(models_, mb_code_, counts_, updates_);
    }
    FrameHeader h;
    h.key = key;
    h.q = q;
    h.mb_w = mb_w_;
    h.mb_h = mb_h_;
    h.filter = filter_;
    h.loop_filter = !key;
    return write_frame(h, models_, updates_, mb_code_, blocks_, out, capacity);
}

size_t Encoder::encode(bool force_key, uint8_t *out, size_t capacity, bool *is_key) {
    if (!started() || !out) return 0;
    const bool key = force_key || !have_ref_ || frames_since_key_ >= settings_.key_interval;
    const Models saved = models_;
    int level = rc_.pick(key);
    if (key) {
        models_.reset_for_key_frame();
    } else {
        choose_filter();
        models_.derive_mb_type();
        price_vectors();
    }
    const Models prepared = models_;
    // The thrift levels price tokens with the coefficient models, which the
    // first frame has yet to make: it tries its first coding without them,
    // then prices with the models that coding made.
    prices_ = models_made_ ? &models_ : nullptr;
    auto code = [&](int l) {
        models_ = prepared;
        const size_t n = code_frame(key, rc_.quantiser(l), prices_ ? rc_.thrift(l) : 0, out, capacity);
        if (!prices_) {
            first_prices_ = models_;
            prices_ = &first_prices_;
        }
        return n;
    };
    // A copy of the last frame (every macroblock without vector or residual):
    // a few bytes, where the coarsest level spends too much.
    auto copy = [&]() {
        copy_frame_ = true;
        models_ = prepared;
        return code_frame(false, last_q_, 0, out, capacity);
    };
    copy_frame_ = false;
    half_pels_ready_ = false;
    size_t size;
    int refits = 0;
    if (!key && rc_.wants_copy()) {
        size = copy();
    } else {
        if (!key) prepare_half_pels();
        size = code(level);
        const double ratio = 8.0 * static_cast<double>(size) / rc_.aim(key);
        if (size && (!rc_.knows(key) || (key && (ratio > kKeyRecodeAbove || ratio < kKeyRecodeBelow)))) {
            // The first key and the first inter frame have their level from a
            // guess, and a key frame's size is hard to foresee (and dear to get
            // wrong): with the real size known, code it again at the level the
            // target asks for.
            rc_.calibrate(key, level, size);
            const int first = level, l2 = rc_.pick(key);
            if (l2 != level) {
                level = l2;
                size = code(level);
            }
            // The estimate from one coding can miss widely the other way (a
            // still picture costs next to nothing until the quantiser is fine
            // enough to code its noise): then once more, between the two.
            if (size && level > first && 8.0 * static_cast<double>(size) > kKeyRecodeAbove * rc_.aim(key)) {
                const int l3 = std::max(first, rc_.refit(level, size, rc_.aim(key)));
                if (l3 != level) {
                    level = l3;
                    size = code(level);
                }
            }
        }
        // A frame that would take a one-second window past its bound (or
        // leave a key frame due next too little of it) is coded again coarser
        // (its size then teaches the estimates nothing); an inter frame that
        // does not fit even so is held, but never two in a row while the
        // coarsest level keeps the window within its bound.
        const double due = key ? 0 : rc_.key_due();
        while (size && 8.0 * static_cast<double>(size) > rc_.room() - due && refits < kRefits) {
            const int l2 = rc_.refit(level, size, kRefitAim * (rc_.room() - due));
            if (l2 == level) break;
            level = l2;
            size = code(level);
            ++refits;
        }
        const double bits = 8.0 * static_cast<double>(size);
        if (size && !key && bits > rc_.room(rc_.held())) size = copy();
    }
    if (!size) {
        models_ = saved;
        copy_frame_ = false;
        return 0;
    }
    if (copy_frame_) {
        rc_.update_copy(size);
    } else {
        rc_.update(key, level, size, refits == 0);
        last_q_ = rc_.quantiser(level);
    }
    sent_filter_ = filter_;
    std::swap(ref_, cur_);
    ref_->extend_edges();
    if (key) golden_.copy_pixels(*ref_);
    frames_since_key_ = key ? 1 : frames_since_key_ + 1;
    have_ref_ = true;
    models_made_ = true;
    if (is_key) *is_key = key;
    return size;
}

}  // namespace vp6
