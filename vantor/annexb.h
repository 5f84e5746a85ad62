// SPDX-License-Identifier: LGPL-2.1-or-later
// H.264 byte streams (ISO/IEC 14496-10 Annex B) with every NAL unit behind a
// four-byte start code, whatever start codes the encoder used: x264 gives
// the second and later slices of a picture three-byte ones.
#ifndef VANTOR_ANNEXB_H
#define VANTOR_ANNEXB_H

#include <cstddef>
#include <cstdint>

namespace vantor {

// Bytes that WriteLongStartCodes makes of the stream `in`.
size_t LongStartCodeSize(const uint8_t *in, size_t size);

// Writes the NAL units of `in` to `out`, each led by 00 00 00 01, and
// returns the bytes written (LongStartCodeSize of the same stream). Bytes
// ahead of the first start code and zero bytes trailing a NAL unit are
// dropped.
size_t WriteLongStartCodes(const uint8_t *in, size_t size, uint8_t *out);

}  // namespace vantor

#endif
