/*
 * Vantor, the encoder bridge: H.263, H.264, MP3 and AAC compression and one
 * picture routine, behind nine C functions. Handles are opaque; 0 is
 * failure. The meaning of every argument is documented with the bridge that
 * implements these declarations (vantor/).
 */
#ifndef NORVANE_ENGINES_VANTOR_H
#define NORVANE_ENGINES_VANTOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  define VANTOR_CALL __cdecl
#  if defined(VANTOR_BUILDING)
#    define VANTOR_API __declspec(dllexport)
#  else
/* No dllimport: the import library's thunks serve callers, and a test
   double may define the functions inside the caller's own module. */
#    define VANTOR_API
#  endif
#else
#  define VANTOR_CALL
#  if defined(VANTOR_BUILDING)
#    define VANTOR_API __attribute__((visibility("default")))
#  else
#    define VANTOR_API
#  endif
#endif

typedef struct VantorEncoder *VantorHandle;

/* Codec identifiers: libavcodec's older numbering of these codecs. */
enum {
    VANTOR_CODEC_H263 = 22,    /* FLV's flavour of H.263 */
    VANTOR_CODEC_H264 = 28,
    VANTOR_CODEC_MP3 = 86017,
    VANTOR_CODEC_AAC = 86018
};

/* Pixel format of VideoEncoder_Encode: 32-bit packed, bytes B, G, R, A. */
enum { VANTOR_PIX_BGRA32 = 6 };

/* Final argument of AudioEncoder_Open. */
enum { VANTOR_AUDIO_FLAG_MP3 = 0, VANTOR_AUDIO_FLAG_AAC = 1 };

VANTOR_API VantorHandle VANTOR_CALL VideoEncoder_Open(int codecId, int width, int height, double frameRate,
                                                      uint32_t bitRate, int32_t bridgeParam1,
                                                      int keyFrameInterval, int32_t bridgeParam2,
                                                      int32_t bridgeParam3);

/* `nSize`: in, the room at `out`; out, the bytes written. `bIsKey` is preset to 0 by the caller. */
VANTOR_API int VANTOR_CALL VideoEncoder_Encode(VantorHandle handle, const void *picture, int pixelFormat,
                                               void *out, int *nSize, int *bIsKey);

VANTOR_API const void *VANTOR_CALL VideoEncoder_GetCodecExtraData(VantorHandle handle, int *size);

VANTOR_API void VANTOR_CALL VideoEncoder_Close(VantorHandle handle);

/* `dst` receives the `rows` rows of `src`, each `bytesPerRow` long, in reverse order. */
VANTOR_API void VANTOR_CALL VideoEncoder_SwapImageRowOrder(void *dst, const void *src, int bytesPerRow, int rows);

VANTOR_API VantorHandle VANTOR_CALL AudioEncoder_Open(int codecId, uint32_t bitRate, int sampleRate, int channels,
                                                      int flag);

/* `size`: in, the room at `out`; out, the bytes written. `spls` is preset to 0 and not read. */
VANTOR_API int VANTOR_CALL AudioEncoder_Encode(VantorHandle handle, const void *samples, int sampleBytes,
                                               int sampleRate, int channels, void *out, int *size, int *spls,
                                               int32_t passA, int32_t passB);

VANTOR_API const void *VANTOR_CALL AudioEncoder_GetCodecExtraData(VantorHandle handle, int *size);

VANTOR_API void VANTOR_CALL AudioEncoder_Close(VantorHandle handle);

#ifdef __cplusplus
}
#endif

#endif /* NORVANE_ENGINES_VANTOR_H */
