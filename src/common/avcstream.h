// SPDX-License-Identifier: LGPL-2.1-or-later
// From the H.264 byte stream that the bridge writes (ITU-T H.264 Annex B:
// NAL units behind start codes) to what FLV's AVC packets carry (ISO/IEC
// 14496-15: NAL units behind 4-byte big-endian lengths, and the
// AVCDecoderConfigurationRecord). Stateless.
#ifndef NORVANE_SRC_COMMON_AVCSTREAM_H
#define NORVANE_SRC_COMMON_AVCSTREAM_H

#include <cstddef>
#include <cstdint>

#include "common/bytestring.h"

namespace norvane {

// The first start code (00 00 01 with at least one byte after it, taking a
// 00 just before it along) in [pos, end), or `end`.
const uint8_t *FindStartCode(const uint8_t *pos, const uint8_t *end);

// Replaces `out` with the NAL units of the `inputSize` bytes at `input`,
// each behind its length; bytes before the first start code are dropped.
// False when `out` could not grow.
bool ConvertAnnexBToLengthPrefixed(const uint8_t *input, size_t inputSize, ByteString &out);

// Appends to `out` the configuration record built from the last SPS and
// PPS of the stream headers at `input`; headers that do not begin with a
// four-byte start code go in unchanged, and six bytes or fewer, or headers
// without a usable SPS and PPS, add nothing. False when a byte string could
// not grow.
bool BuildAvcConfigRecord(ByteString &out, const uint8_t *input, size_t inputSize);

}  // namespace norvane

#endif
