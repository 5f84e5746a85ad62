// What every handle of the bridge is: a video or an audio encoder, told
// apart by a tag so that a handle of the wrong kind is refused.
#ifndef VANTOR_ENCODER_H
#define VANTOR_ENCODER_H

#include <cstdint>

#include "vantor.h"

struct VantorEncoder {
    enum class Kind : uint32_t { Video = 0x56564944, Audio = 0x56415544 };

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
