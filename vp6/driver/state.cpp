// SPDX-License-Identifier: LGPL-2.1-or-later
#include "state.h"

#include <algorithm>
#include <cstring>

#include "include/norvane_vp6.h"

// The public header gives the record's length as a number of its own.
static_assert(NORVANE_VP6_STATE_WORDS == vp6codec::state::kWords);

namespace vp6 {

namespace {
using namespace vp6codec::state;
// The word is read as signed before clamping, so 0xFFFFFFFF counts as -1 and lands on lo, not on
// hi.
int clamp_word(uint32_t v, int lo, int hi) { return std::clamp(static_cast<int>(static_cast<int32_t>(v)), lo, hi); }

// The record's defaults are the encoder's. Word 14 holds k for a key frame at
// least every k + 1 frames, and the library's default interval writes 360 there.
constexpr EncoderSettings kDefaults{};
static_assert(kDefaults.key_interval == static_cast<int>(kDefaultKeyDistance) + 1);
}  // namespace

// Value-initialising w zeroes the whole record first, so words not assigned below, the reserved
// ones among them, start at 0.
StateRecord::StateRecord() : w() {
    const auto word = [](int v) { return static_cast<uint32_t>(v); };
    w[kWordMagic] = kMagic;
    w[kWordVersion] = 1;
    w[kWordFpsNum] = word(kDefaults.fps_num);
    w[kWordFpsDen] = word(kDefaults.fps_den);
    w[kWordBitRate] = word(kDefaults.target_kbps);
    w[kWordQualityLow] = word(kDefaults.q_min);
    w[kWordQualityHigh] = word(kDefaults.q_max);
    w[kWordSpeed] = word(kDefaults.speed);
    w[kWordFilter] = word(kDefaults.filter_selection);
    w[kWordKeyDistance] = word(kDefaults.key_interval - 1);
    w[kWordRateMode] = kRateModeTarget;
    w[kWordBufferSeconds] = word(kDefaults.buffer_seconds);
    w[kWordBilinear] = kFourTap;
}

bool StateRecord::has_magic() const { return w[kWordMagic] == kMagic; }

// Every word is brought into range here, so a record with arbitrary contents still gives usable
// settings.
EncoderSettings StateRecord::settings(int width, int height, bool luma_only) const {
    EncoderSettings s;
    s.width = width;
    s.height = height;
    s.luma_only = luma_only;
    // A zero rate term means the default, while a negative one clamps to 1.
    s.fps_num = w[kWordFpsNum] ? clamp_word(w[kWordFpsNum], 1, 1000000) : kDefaults.fps_num;
    s.fps_den = w[kWordFpsDen] ? clamp_word(w[kWordFpsDen], 1, 1000000) : kDefaults.fps_den;
    s.target_kbps = clamp_word(w[kWordBitRate], 1, 1000000);
    s.q_min = clamp_word(w[kWordQualityLow], 0, 63);
    s.q_max = clamp_word(w[kWordQualityHigh], 0, 63);
    if (s.q_min > s.q_max) std::swap(s.q_min, s.q_max);
    // This follows the swap, so the fixed quantiser is the larger word: 40 and 10 become 10..40,
    // then 40..40.
    if (w[kWordRateMode] == kRateModeFixedQuantiser) s.q_min = s.q_max;
    s.speed = clamp_word(w[kWordSpeed], 0, 2);
    s.filter_selection = clamp_word(w[kWordFilter], 0, 15);
    const int k = static_cast<int32_t>(w[kWordKeyDistance]);
    // The limits are tested before the addition, so k + 1 cannot overflow. 360 gives 361, 99999
    // gives 100000, and zero or less gives 1, which makes every frame a key frame.
    s.key_interval = k <= 0 ? 1 : k >= 100000 ? 100000 : k + 1;
    s.buffer_seconds = clamp_word(w[kWordBufferSeconds], 1, 10);
    return s;
}

}  // namespace vp6
