// SPDX-License-Identifier: LGPL-2.1-or-later
#include "decode/vp6_tag.h"

namespace nflv {

namespace {

constexpr uint8_t kFrameInfo = 5;  // FLV video frame type: video info or command frame

uint32_t U24(const uint8_t *p) { return static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]); }

// The row of a codec that decode reads, by its FLV number; null for any other.
const VideoRow *Decoded(int flvId) {
    for (const VideoRow &row : kVideoRows)
        if (row.decodes && row.flvId == flvId) return &row;
    return nullptr;
}

}  // namespace

bool ParseVp6KeyFrame(const uint8_t *f, size_t size, Vp6KeyFrame &key) {
    // VP6 frame header: bit 7 of byte 0 set marks an inter frame, bit 0 separated
    // coefficients; a key frame's byte 1 holds the sub-version and filter bits, and
    // when the coefficients are separated, or no filter header is present, two bytes
    // of partition offset come before the macroblock rows and columns.
    if (size < 2 || (f[0] & 0x80)) return false;
    const bool separated = f[0] & 1;
    const bool filterHeader = f[1] & 0x06;
    const size_t at = (separated || !filterHeader) ? 4 : 2;
    if (size < at + 2) return false;
    key.mbRows = f[at];
    key.mbCols = f[at + 1];
    return key.mbRows > 0 && key.mbCols > 0;
}

Vp6Tag ReadVp6Tag(const uint8_t *body, size_t size) {
    Vp6Tag tag;
    tag.codec = body[0] & 0x0F;
    if ((body[0] >> 4) == kFrameInfo) {
        tag.kind = Vp6Tag::kInfo;
        return tag;
    }
    tag.row = Decoded(tag.codec);
    if (!tag.row) {
        tag.kind = Vp6Tag::kOther;
        return tag;
    }
    // The tag's first byte and the payload's own bytes in front of the frame.
    const size_t head = 1 + static_cast<size_t>(tag.row->payloadOverhead);
    if (size < head) {
        tag.kind = Vp6Tag::kDamaged;
        return tag;
    }
    tag.adjust = body[1];
    tag.colour = body + head;
    tag.colourSize = size - head;
    if (tag.row->codec == VideoCodec::kVp6Alpha) {
        const size_t offset = U24(body + 2);
        if (offset > tag.colourSize) {
            tag.kind = Vp6Tag::kDamaged;
            return tag;
        }
        tag.alpha = tag.colour + offset;
        tag.alphaSize = tag.colourSize - offset;
        tag.colourSize = offset;
    }
    return tag;
}

std::string DecodedCodecIds() {
    std::string ids;
    for (const VideoRow &row : kVideoRows) {
        if (!row.decodes) continue;
        if (!ids.empty()) ids += " or ";
        ids += std::to_string(row.flvId);
    }
    return ids;
}

}  // namespace nflv
