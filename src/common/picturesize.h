// SPDX-License-Identifier: LGPL-2.1-or-later
// Byte counts of pictures, checked before anything is allocated. Counts are
// handed on as int (payload sizes, the row routine's arguments), so every
// count must fit one; each returns false when it does not.
#ifndef NORVANE_SRC_COMMON_PICTURESIZE_H
#define NORVANE_SRC_COMMON_PICTURESIZE_H

#include <cstdint>

#include "norvane.h"

namespace norvane {

constexpr int32_t kBytesPerPixel = 4;  // blue, green, red, alpha

// The rows of a picture whose height's sign gives their order.
bool AbsoluteHeight(int32_t height, int32_t *absHeight);

bool ByteCount(int64_t width, int64_t rows, int64_t bytesPerPixel, uint32_t *count);

// Whether a picture of width x absHeight 32-bit pixels fits the byte count
// the host stated; 0 states nothing, and hosts pass it.
bool PictureFits(int imageSize, int32_t width, int32_t absHeight);

// The settings checks that the H.263, H.264 and VP6 encoders share: a record
// of another codec is misuse (reported), a width or height that is 0 or odd a
// plain refusal. On success *absHeight holds the rows.
bool VideoSettingsAccepted(const FlvEncoderSettings *settings, int ownCodec, int32_t *absHeight);

}  // namespace norvane

#endif
