// SPDX-License-Identifier: LGPL-2.1-or-later
// What every handle of the bridge is: a video or an audio encoder, told
// apart by a tag so that a handle of the wrong kind is refused.
#ifndef VANTOR_ENCODER_H
#define VANTOR_ENCODER_H

#include <cstdint>

#include "vantor.h"

// A kind's tag: four letters, the first in the top byte, so that the number
// reads as the letters ("VVID", "VAUD").
constexpr uint32_t VantorKindTag(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<unsigned char>(a)) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(b)) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(c)) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(d));
}

struct VantorEncoder {
    enum class Kind : uint32_t {
        Video = VantorKindTag('V', 'V', 'I', 'D'),
        Audio = VantorKindTag('V', 'A', 'U', 'D'),
    };

    explicit VantorEncoder(Kind k) : kind(k) {}
    VantorEncoder(const VantorEncoder &) = delete;
    VantorEncoder &operator=(const VantorEncoder &) = delete;
    virtual ~VantorEncoder() = default;

    const Kind kind;
};

namespace vantor {

// Added to the level of every message that FFmpeg logs for one of the
// bridge's own contexts: it lifts them above AV_LOG_TRACE, the most verbose
// level a program can choose, so that the bridge prints nothing while the
// program's own use of FFmpeg logs as the program set it. (av_log_set_level
// and av_log_set_callback would act on the whole process.) FFmpeg keeps the
// level in the low byte of the value, so the sum must stay below 256.
constexpr int kQuietLogOffset = 64;

}  // namespace vantor

#endif
