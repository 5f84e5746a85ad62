// SPDX-License-Identifier: LGPL-2.1-or-later
// The words every part of the program shares: the codecs it encodes and rates
// as fractions.
#ifndef NORVANE_FLV_COMMON_MEDIA_H
#define NORVANE_FLV_COMMON_MEDIA_H

namespace nflv {

enum class VideoCodec { kH263, kVp6, kVp6Alpha, kH264, kNone };
enum class AudioCodec { kMp3, kAac, kNone };

struct Rational {
    int num = 0;
    int den = 0;  // 0: not set
    double Value() const { return den ? static_cast<double>(num) / den : 0.0; }
    bool operator==(const Rational &o) const { return num == o.num && den == o.den; }
};

// The widest and tallest picture the program makes.
constexpr int kMaxDimension = 8192;

}  // namespace nflv

#endif
