// SPDX-License-Identifier: LGPL-2.1-or-later
// The VP6 encoder: key and inter frames, as FLV carries them (the picture
// coded top row first, no size-adjustment byte: the container adds it).
// The class holds one frame's state; its work is split by concern:
//   encoder.cpp     frame policy: frame types, coding passes, reference handling
//   analyse.cpp     mode decision and the interpolation filter
//   me.cpp          motion search, vector costs, luma prediction
//   macroblock.cpp  residual coding and reconstruction
//   trellis.cpp     rate-distortion choice of the quantised levels
//   adapt.cpp       probability adaptation into ModelUpdates
//   bitstream.cpp   the frame header, the updates and the macroblocks' syntax
//   syntax.h        the syntax elements over counting, costing and writing sinks
//   ratecontrol.cpp the quantiser of each frame
#ifndef NORVANE_VP6_ENCODER_ENCODER_H
#define NORVANE_VP6_ENCODER_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../common/dcpred.h"
#include "../common/dsp.h"
#include "../common/models.h"
#include "../common/mvpred.h"
#include "../common/picture.h"
#include "../common/tables.h"
#include "adapt.h"
#include "ratecontrol.h"
#include "syntax.h"
#include "trellis.h"

namespace vp6 {

struct EncoderSettings {
    int width = 0, height = 0;  // visible size; coded size is rounded up to 16
    bool luma_only = false;     // chroma is never shown (an alpha stream): code it flat
    int target_kbps = 1000;
    int fps_num = 25, fps_den = 1;
    int key_interval = 361;     // at most this many frames from one key frame to the next
    int q_min = 0, q_max = 63;  // bounds of the quantiser index (63 is the finest)
    int speed = 1;              // 0: thorough motion search, 1: normal, 2: fastest
    int filter_selection = 8;   // four-tap luma interpolation filter 0..15 (the first one, when adaptive)
    bool adaptive_filter = true;  // each inter frame picks the interpolation that predicts it best
    int buffer_seconds = 2;     // rate control evens out its error over this long
    unsigned cpu_flags = ~0u;   // instruction sets the primitives may use (of those the CPU has); 0: C only

    bool operator==(const EncoderSettings &o) const {
        return width == o.width && height == o.height && luma_only == o.luma_only && target_kbps == o.target_kbps &&
               fps_num == o.fps_num && fps_den == o.fps_den && key_interval == o.key_interval && q_min == o.q_min &&
               q_max == o.q_max && speed == o.speed && filter_selection == o.filter_selection &&
               buffer_seconds == o.buffer_seconds && adaptive_filter == o.adaptive_filter &&
               cpu_flags == o.cpu_flags;
    }
};

class Encoder {
public:
    // Largest frame for a coded size of mb_w x mb_h macroblocks (see the .cpp for why).
    static size_t max_frame_bytes(int mb_w, int mb_h);

    // Allocates everything the frames need; false for unusable settings.
    bool begin(const EncoderSettings &settings);
    void end();
    // Starts again from a key frame, keeping the rate control's history.
    void restart() { have_ref_ = false; }
    bool started() const { return mb_w_ != 0; }

    // The picture to encode next; fill it before encode().
    Picture &input() { return input_; }
    // Encodes input() into out; returns the size, or 0 when it does not fit.
    size_t encode(bool force_key, uint8_t *out, size_t capacity, bool *is_key);

    const Picture &reconstruction() const { return *ref_; }
    int last_quantiser() const { return last_q_; }
    // The four-tap luma filter selection (0..15) of the last frame.
    int luma_filter() const { return sent_filter_; }
    const EncoderSettings &settings() const { return settings_; }
    // The primitives this encoder runs; callers filling input() may use them too.
    const Dsp &dsp() const { return dsp_; }

private:
    // Frame policy (encoder.cpp).
    size_t code_frame(bool key, int q, uint8_t *out, size_t capacity);
    // Analysis (analyse.cpp).
    struct MbOption {
        int type, vx, vy, dx, dy;  // dx, dy: the coded delta of a delta-vector macroblock
        double cost;               // estimated: SAD and bits
    };
    static constexpr int kMaxOptions = 8;
    // The macroblock's options, cheapest first; their count.
    int choose_inter_mode(int col, int row, int q, MbOption *options, int &ctx);
    // Whether the intra option's estimate is too close to the best inter
    // option's to call (from the last choose_inter_mode).
    bool intra_close(const MbOption &intra, const MbOption &inter) const;
    // Codes the macroblock so (its DC prediction updated); rate and
    // distortion: SSE + lambda x bits.
    double trial_mb(int col, int row, int q, int ctx, const MbOption &o);
    // Codes options[set[0..n)] (cheapest estimate first) for real and leaves
    // the cheapest coded, as from the DC prediction before; returns its index
    // in options and its coded cost.
    int code_cheapest(int col, int row, int q, int ctx, const MbOption *options, const int *set, int n,
                      double &cost);
    // The same of the macroblock as coded last, with its type and vectors' bits.
    double coded_cost(int col, int row, int q, int header_bits) const;
    // Predicts and codes the macroblock's six blocks into blocks_.
    void code_mb(int col, int row, int q, int type, int mvx, int mvy);
    // A four-vector macroblock: each luma block its own vector.
    struct FourMv {
        int vx[4], vy[4], dx[4], dy[4];
        uint8_t sub[4];
        double cost;  // estimated, as MbOption's
    };
    // The blocks' vectors around the best option's; false when they do not
    // beat it.
    bool choose_four_mv(int col, int row, int q, int ctx, const MbOption &best, FourMv &f);
    void code_mb_four(int col, int row, int q, const FourMv &f);
    // Whether f, coded for real, costs less than `one`, the single vector's coded cost.
    bool four_mv_pays(int col, int row, int q, int ctx, const FourMv &f, double one);
    void choose_filter();
    // Macroblock coding (macroblock.cpp).
    // Per frame, before its first macroblock: the coefficient order and token prices.
    void start_residuals(bool key, int q);
    void encode_mb(int col, int row, bool key, int q);
    void code_residual(int col, int b, int plane, int x, int y, const uint8_t *pred, ptrdiff_t pred_stride,
                       bool intra, int q, RefFrame ref, BlockCode &bc);
    // Motion estimation (me.cpp).
    bool mv_allowed(int col, int row, int mvx, int mvy) const;
    void predict_mb_luma(int col, int row, int mvx, int mvy, uint8_t *dst) const;
    void predict_mb_luma(int col, int row, int mvx, int mvy, int selection, uint8_t *dst) const;
    void price_vectors();
    int mv_cost(int dx, int dy) const;
    int sad_whole(int col, int row, int ix, int iy) const;
    // The reference's half-pel luma predictions over every position a vector
    // may reach (kind 1: horizontal, 2: vertical, 3: both), made once a frame
    // so that the search's half-pel steps cost a SAD each.
    void allocate_half_pels();
    void prepare_half_pels();
    const uint8_t *half_pel(int kind, int x, int y) const {
        return half_pels_.data() + static_cast<size_t>(kind - 1) * half_plane_size_ + half_origin_ + y * half_stride_ + x;
    }
    int sad_at(int col, int row, int vx, int vy) const;
    // Against the prediction as coded: through the edge filter.
    // The SAD of the luma prediction a decoder makes, which it leaves in pred (16x16).
    int sad_coded(int col, int row, int vx, int vy, uint8_t *pred) const;
    // Whether every decoder forms the same prediction of the displayed pixels
    // for this vector (through the edge filter, inside the displayed area).
    bool mc_safe(int col, int row, int mvx, int mvy) const;
    bool luma_block_safe(int x0, int y0, int mvx, int mvy) const;
    bool chroma_safe(int col, int row, int mvx, int mvy) const;
    // The best vector from the starts; false when its delta cannot be coded.
    bool search_motion(int col, int row, double lambda, int basex, int basey, const int (*starts)[2],
                       int start_count, int &vx, int &vy) const;

    EncoderSettings settings_;
    Dsp dsp_{};
    // The chosen mode's luma prediction, kept from analysis for coding.
    VectorCandidates vc_;            // the macroblock's, from analysis
    double intra_doubt_[2] = {};     // how far below and above the intra estimate its real cost may be
    uint8_t chosen_pred_[256] = {};
    int chosen_vx_ = 0, chosen_vy_ = 0;
    bool chosen_kept_ = false;
    uint8_t raster_of_[64] = {}, scan_of_[64] = {};  // the frame's coefficient order, for quantise_ac
    TokenCosts token_costs_{};       // the frame's token prices, for rd_quantise
    std::vector<uint8_t> half_pels_;  // see prepare_half_pels
    ptrdiff_t half_stride_ = 0;
    size_t half_plane_size_ = 0, half_origin_ = 0;
    bool half_pels_ready_ = false;   // made for this frame's reference and filter
    int mb_w_ = 0, mb_h_ = 0;
    Picture input_, recon_a_, recon_b_;
    // The golden frame: the last key frame, which decoders keep without
    // being told (inter frames here never replace it).
    Picture golden_;
    Picture *ref_ = &recon_a_, *cur_ = &recon_b_;
    Models models_{};
    std::vector<MbVector> mbs_;
    std::vector<MbCode> mb_code_;
    std::vector<BlockCode> blocks_;
    DcPredictor dc_;
    uint8_t prev_type_ = 0;
    int frames_since_key_ = 0;
    int last_q_ = 0;
    bool have_ref_ = false;
    int filter_ = 8, sent_filter_ = 8;
    int edge_limit_ = 0;             // the inter frame's edge-filter limit
    bool copy_frame_ = false;        // this frame copies the last, macroblock by macroblock
    // The displayed area that a decoder may take the reference planes to
    // have, luma [x, y]: at least lo, at most hi. An alpha stream is coded at
    // whole macroblocks and its displayed size is the colour stream's, which
    // it cannot know: anything within the last macroblock.
    int visible_lo_[2] = {}, visible_hi_[2] = {};
    bool check_visible_ = false;     // some decoder may clamp reads inside the coded area
    RateControl rc_;
    std::vector<uint32_t> counts_;  // the frame's token statistics, for adaptation
    ModelUpdates updates_;           // model updates sent with the frame
    int mv_cost_[2][2 * kMaxDelta + 1] = {};  // 1/256 bits of a delta, per component
    int lambda_sad_[64] = {};        // SAD worth one bit, x256
    double lambda_sse_[64] = {};     // squared error worth 1/256 bit
};

}  // namespace vp6

#endif
