#include "state.h"

#include "fourcc.h"

#include <algorithm>
#include <cstring>

namespace vp6 {

namespace {
constexpr uint32_t kMagicValue = fourcc('V', 'P', '6', '2');
int clamp_word(uint32_t v, int lo, int hi) { return std::clamp(static_cast<int>(static_cast<int32_t>(v)), lo, hi); }
}  // namespace

StateRecord::StateRecord() : w() {
    w[kMagic] = kMagicValue;
    w[kVersion] = 1;
    w[kFpsNum] = 25;
    w[kFpsDen] = 1;
    w[kBitRate] = 1000;
    w[kQualityLow] = 0;
    w[kQualityHigh] = 63;
    w[kSpeed] = 1;
    w[kFilter] = 8;
    w[kKeyDistance] = 360;
    w[kRateMode] = 0;
    w[kBufferSeconds] = 2;
    w[kBilinear] = 0;
}

bool StateRecord::has_magic() const { return w[kMagic] == kMagicValue; }

EncoderSettings StateRecord::settings(int width, int height, bool luma_only) const {
    EncoderSettings s;
    s.width = width;
    s.height = height;
    s.luma_only = luma_only;
    s.fps_num = w[kFpsNum] ? clamp_word(w[kFpsNum], 1, 1000000) : 25;
    s.fps_den = w[kFpsDen] ? clamp_word(w[kFpsDen], 1, 1000000) : 1;
    s.target_kbps = clamp_word(w[kBitRate], 1, 1000000);
    s.q_min = clamp_word(w[kQualityLow], 0, 63);
    s.q_max = clamp_word(w[kQualityHigh], 0, 63);
    if (s.q_min > s.q_max) std::swap(s.q_min, s.q_max);
    if (w[kRateMode] == 1) s.q_min = s.q_max;
    s.speed = clamp_word(w[kSpeed], 0, 2);
    s.filter_selection = clamp_word(w[kFilter], 0, 15);
    const int k = static_cast<int32_t>(w[kKeyDistance]);
    s.key_interval = k <= 0 ? 1 : k >= 100000 ? 100000 : k + 1;
    s.buffer_seconds = clamp_word(w[kBufferSeconds], 1, 10);
    s.bicubic = w[kBilinear] == 0;
    return s;
}

}  // namespace vp6
