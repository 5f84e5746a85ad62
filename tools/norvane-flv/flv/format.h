// SPDX-License-Identifier: LGPL-2.1-or-later
// Numbers and byte layouts that the FLV file format (version 10) defines.
#ifndef NORVANE_FLV_FLV_FORMAT_H
#define NORVANE_FLV_FLV_FORMAT_H

#include <cstddef>
#include <cstdint>

namespace flv {

constexpr uint8_t kSignature[3] = {'F', 'L', 'V'};
constexpr uint8_t kVersion = 1;
constexpr uint8_t kHeaderFlagAudio = 0x04;
constexpr uint8_t kHeaderFlagVideo = 0x01;
constexpr size_t kHeaderSize = 9;
constexpr size_t kTagHeaderSize = 11;
constexpr size_t kPreviousTagSizeBytes = 4;
constexpr uint32_t kMaxTagDataSize = 0xFFFFFF;  // 24-bit DataSize

enum TagType : uint8_t { kTagAudio = 8, kTagVideo = 9, kTagScript = 18 };

// Video tag, first byte: FrameType in the high nibble, CodecID in the low one. The
// CodecIDs and the SoundFormats below are the library's codec numbers (norvane.h).
enum FrameType : uint8_t { kFrameKey = 1, kFrameInter = 2 };

// Audio tag, first byte: SoundFormat(4) SoundRate(2) SoundSize(1) SoundType(1).
enum SoundRate : uint8_t { kRate5k = 0, kRate11k = 1, kRate22k = 2, kRate44k = 3 };
constexpr uint8_t kSoundSize16 = 1;
constexpr uint8_t kSoundMono = 0;
constexpr uint8_t kSoundStereo = 1;

// AVC and AAC packets: the byte after the tag's first byte.
constexpr uint8_t kPacketSequenceHeader = 0;
constexpr uint8_t kPacketData = 1;

inline uint8_t VideoTagByte(uint8_t frameType, uint8_t codec) {
    return static_cast<uint8_t>((frameType << 4) | (codec & 0x0F));
}

inline uint8_t AudioTagByte(uint8_t format, uint8_t rate, uint8_t size, uint8_t type) {
    return static_cast<uint8_t>((format << 4) | ((rate & 3) << 2) | ((size & 1) << 1) | (type & 1));
}

}  // namespace flv

#endif
