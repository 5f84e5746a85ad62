// SPDX-License-Identifier: LGPL-2.1-or-later
// The compressor's state record: what ICM_GETSTATE hands out and
// ICM_SETSTATE takes back. Words not listed are reserved: kept, not read.
#ifndef NORVANE_VP6_DRIVER_STATE_H
#define NORVANE_VP6_DRIVER_STATE_H

#include <cstddef>
#include <cstdint>

#include "encoder/encoder.h"
#include "vp6_codec.h"

namespace vp6 {

// Word names, sizes and the magic are the contract's (vp6_codec.h); the
// defaults and the reading of the words into encoder settings are ours.
struct StateRecord {
    static constexpr size_t kWords = vp6codec::state::kWords;
    uint32_t w[kWords];

    StateRecord();
    static constexpr size_t bytes() { return vp6codec::state::kWordBytes * kWords; }
    bool has_magic() const;
    // Encoder settings for a picture of the given size.
    EncoderSettings settings(int width, int height, bool luma_only) const;
};

}  // namespace vp6

#endif
