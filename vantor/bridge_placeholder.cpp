/*
 * Defines the bridge's C functions with no encoder behind them: both opens return null, both
 * encodes return 0 and leave their output arguments as they were, and the closes do nothing. Only
 * the row reversal does real work.
 */
#include <cstring>

#include "vantor.h"

extern "C" {

VANTOR_API VantorHandle VideoEncoder_Open(int, int, int, double, uint32_t, int32_t, int, int32_t, int32_t) {
    return nullptr;
}
VANTOR_API int VideoEncoder_Encode(VantorHandle, const void *, int, void *, int *, int *) { return 0; }
VANTOR_API const void *VideoEncoder_GetCodecExtraData(VantorHandle, int *) { return nullptr; }
VANTOR_API void VideoEncoder_Close(VantorHandle) {}
VANTOR_API void VideoEncoder_SwapImageRowOrder(void *dst, const void *src, int bytesPerRow, int rows) {
    auto *d = static_cast<unsigned char *>(dst);
    const auto *s = static_cast<const unsigned char *>(src);
    // Row r is filled from source row rows - 1 - r: with three rows, row 0 takes row 2. Zero rows
    // copy nothing.
    for (int r = 0; r < rows; ++r)
        std::memcpy(d + static_cast<size_t>(r) * bytesPerRow, s + static_cast<size_t>(rows - 1 - r) * bytesPerRow,
                    static_cast<size_t>(bytesPerRow));
}
VANTOR_API VantorHandle AudioEncoder_Open(int, uint32_t, int, int, int) { return nullptr; }
VANTOR_API int AudioEncoder_Encode(VantorHandle, const void *, int, int, int, void *, int *, int *, int32_t, int32_t) {
    return 0;
}
VANTOR_API const void *AudioEncoder_GetCodecExtraData(VantorHandle, int *) { return nullptr; }
VANTOR_API void AudioEncoder_Close(VantorHandle) {}

}  // extern "C"
