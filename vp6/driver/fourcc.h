// FourCCs the drivers compare against, as typed constants (the shared header's
// macros are C casts).
#ifndef NORVANE_VP6_DRIVER_FOURCC_H
#define NORVANE_VP6_DRIVER_FOURCC_H

#include <cstdint>

namespace vp6 {

constexpr uint32_t fourcc(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

constexpr uint32_t kFccVideo = fourcc('v', 'i', 'd', 'c');
constexpr uint32_t kFccHandler = fourcc('v', 'p', '6', '2');
constexpr uint32_t kFccVp62 = fourcc('V', 'P', '6', '2');
constexpr uint32_t kFccYuy2 = fourcc('Y', 'U', 'Y', '2');
constexpr uint32_t kChunkId = fourcc('0', '0', 'd', 'c');

}  // namespace vp6

#endif
