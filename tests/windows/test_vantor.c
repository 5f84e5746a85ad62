// SPDX-License-Identifier: LGPL-2.1-or-later
/* Vantor.dll for the Windows tests: loads, refuses every encoder, and
   reverses rows, so that Norvane.dll can be loaded and driven under Wine. */
#include <string.h>

#include "vantor.h"

// Provides the encoder library's entry points without keeping any state. Both open calls return
// NULL, so no handle ever comes from here, and the encode, extra-data and close calls ignore
// whatever they are given. Only the row swap does real work, and it needs no handle.
VANTOR_API VantorHandle VideoEncoder_Open(int codecId, int width, int height, double frameRate, uint32_t bitRate,
                                          int32_t p1, int keyFrameInterval, int32_t p2, int32_t p3) {
    (void)codecId, (void)width, (void)height, (void)frameRate, (void)bitRate, (void)p1, (void)keyFrameInterval,
        (void)p2, (void)p3;
    return NULL;
}
// Returns 0 without writing the size or the key flag, so a caller finds its own earlier values
// there.
VANTOR_API int VideoEncoder_Encode(VantorHandle h, const void *picture, int pixelFormat, void *out, int *nSize,
                                   int *bIsKey) {
    (void)h, (void)picture, (void)pixelFormat, (void)out, (void)nSize, (void)bIsKey;
    return 0;
}
VANTOR_API const void *VideoEncoder_GetCodecExtraData(VantorHandle h, int *size) {
    (void)h, (void)size;
    return NULL;
}
VANTOR_API void VideoEncoder_Close(VantorHandle h) { (void)h; }
// Row r of the target comes from row rows - 1 - r of the source: with 3 rows, 0 takes 2, 1 takes 1
// and 2 takes 0. The buffers must not overlap, since memcpy forbids it and an in-place swap would
// overwrite rows before reading them. Zero rows copy nothing.
VANTOR_API void VideoEncoder_SwapImageRowOrder(void *dst, const void *src, int bytesPerRow, int rows) {
    int r;
    for (r = 0; r < rows; ++r)
        memcpy((char *)dst + (size_t)r * (size_t)bytesPerRow,
               (const char *)src + (size_t)(rows - 1 - r) * (size_t)bytesPerRow, (size_t)bytesPerRow);
}
VANTOR_API VantorHandle AudioEncoder_Open(int codecId, uint32_t bitRate, int sampleRate, int channels, int flag) {
    (void)codecId, (void)bitRate, (void)sampleRate, (void)channels, (void)flag;
    return NULL;
}
VANTOR_API int AudioEncoder_Encode(VantorHandle h, const void *samples, int sampleBytes, int sampleRate, int channels,
                                   void *out, int *size, int *duration, int32_t passA, int32_t passB) {
    (void)h, (void)samples, (void)sampleBytes, (void)sampleRate, (void)channels, (void)out, (void)size, (void)duration,
        (void)passA, (void)passB;
    return 0;
}
VANTOR_API const void *AudioEncoder_GetCodecExtraData(VantorHandle h, int *size) {
    (void)h, (void)size;
    return NULL;
}
VANTOR_API void AudioEncoder_Close(VantorHandle h) { (void)h; }
