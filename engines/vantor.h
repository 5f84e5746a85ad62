// SPDX-License-Identifier: LGPL-2.1-or-later
/*
 * Vantor, the encoder bridge: H.263, H.264, MP3 and AAC compression and one
 * picture routine, behind nine C functions. Handles are opaque; 0 is
 * failure. A handle of one kind (video, audio) given to a function of the
 * other kind is refused. Distinct handles may be used from different threads
 * at once; calls on one handle must not overlap. The bridge prints nothing:
 * FFmpeg's messages about its own encoders are lifted above every log level
 * (the process-wide log settings are left to the program).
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

/*
 * Opens an encoder for pictures of `width` x |`height`| pixels, both even and
 * at most 16384, with (`width` + 128) x (|`height`| + 128) below 2^28
 * (FFmpeg's limit). The sign of `height` gives the row order of every picture:
 * positive, bottom row first; negative, top row first. `frameRate` is in
 * frames per second (above 0, at most 1000), `bitRate` in bits per second
 * (not 0). `keyFrameInterval` is the distance between key frames: -1 keeps
 * the encoder's own (12 for H.263, 250 with cuts at scene changes for
 * H.264); 0 and 1 make every frame a key frame; any other value n gives a
 * key frame every n frames and no others. For every bridge parameter 0 is a
 * good default:
 *   bridgeParam1  speed and quality, 1 (fastest) to 9 (best); 0 means 6.
 *                 H.264: x264's presets ultrafast .. veryslow (6: medium).
 *                 H.263: 1-3 choose macroblock modes by the simplest measure,
 *                 4-6 by bit count, 7-9 by rate and distortion with trellis
 *                 quantisation.
 *   bridgeParam2  encoder threads, 0 to 64; 0 lets the encoder choose.
 *                 H.264 splits each picture into slices, one per thread, so
 *                 threads add no delay. H.263 always runs on one thread.
 *   bridgeParam3  rate-control buffer, 0 to 60000 milliseconds of `bitRate`,
 *                 with `bitRate` as the peak rate; 0: no buffer, the rate is
 *                 kept on average only.
 * Returns 0 for an unknown `codecId` or a value outside these ranges, and
 * when the encoder refuses to open. H.264 also returns 0, without starting
 * x264, when the address space x264 would take is not free: x264 cannot
 * give back what a failed open of its own took (threads and memory).
 */
VANTOR_API VantorHandle VANTOR_CALL VideoEncoder_Open(int codecId, int width, int height, double frameRate,
                                                      uint32_t bitRate, int32_t bridgeParam1,
                                                      int keyFrameInterval, int32_t bridgeParam2,
                                                      int32_t bridgeParam3);

/*
 * Encodes one picture of 4-byte pixels (blue, green, red, alpha; alpha is
 * not coded), rows without gaps, in the order that Open's `height` gave.
 * `pixelFormat` must be VANTOR_PIX_BGRA32. `nSize`: in, the room at `out`;
 * out, the bytes written. `bIsKey`: set to 1 for a key frame, else 0.
 * There is no delay: the frame written is the frame of this picture.
 * H.263: the frame as FLV carries it. H.264: the picture's NAL units, each
 * behind the start code 00 00 00 01; key frames are IDR pictures; SPS and
 * PPS are never repeated (see GetCodecExtraData).
 * A null `picture` asks for frames the encoder still holds; as it holds
 * none, the call succeeds with 0 bytes and `bIsKey` 0, and the stream goes
 * on unchanged.
 * Returns 1 on success; 0, writing nothing through `out`, `nSize` or
 * `bIsKey`, for a bad handle or argument or when the frame is larger than
 * the room. Such a frame is lost, and the next picture becomes a key frame
 * so that decoding can go on.
 */
VANTOR_API int VANTOR_CALL VideoEncoder_Encode(VantorHandle handle, const void *picture, int pixelFormat,
                                               void *out, int *nSize, int *bIsKey);

/*
 * H.264: the SPS and the PPS, each behind 00 00 00 01, with their byte count
 * in `size`; the bytes belong to the encoder and live until Close. H.263 has
 * no stream headers: null, and `size` is not written.
 */
VANTOR_API const void *VANTOR_CALL VideoEncoder_GetCodecExtraData(VantorHandle handle, int *size);

/* Releases the encoder; 0 is ignored. Frames it has not handed out are dropped. */
VANTOR_API void VANTOR_CALL VideoEncoder_Close(VantorHandle handle);

/*
 * `dst` receives the `rows` rows of `src`, each `bytesPerRow` long, in
 * reverse order, one copy per row. `dst` equal to `src` reverses the rows in
 * place. Buffers that overlap otherwise give rows of undefined content, but
 * nothing outside `dst` is written. Nothing happens for a null pointer or a
 * count below 1.
 */
VANTOR_API void VANTOR_CALL VideoEncoder_SwapImageRowOrder(void *dst, const void *src, int bytesPerRow, int rows);

/*
 * Opens an MP3 (libmp3lame) or AAC-LC encoder for `channels` (1 or 2) at
 * `sampleRate` Hz: MP3 takes 8000, 11025, 12000, 16000, 22050, 24000,
 * 32000, 44100 and 48000; AAC those and 7350, 64000, 88200 and 96000.
 * `bitRate` is in bits per second (not 0); the encoders round it to what
 * they can do. `flag` names the stream the caller expects and must match
 * `codecId`: VANTOR_AUDIO_FLAG_MP3 with MP3, VANTOR_AUDIO_FLAG_AAC with AAC.
 * Returns 0 for anything else.
 */
VANTOR_API VantorHandle VANTOR_CALL AudioEncoder_Open(int codecId, uint32_t bitRate, int sampleRate, int channels,
                                                      int flag);

/*
 * Takes a block of `sampleBytes` bytes of 16-bit signed little-endian
 * samples, `channels` (1 or 2) interleaved, at `sampleRate` Hz (1000 to
 * 384000). A block whose rate or channel count differs from Open's is
 * converted to them, so 44100 Hz blocks into a 32000 Hz encoder keep their
 * duration. Samples are gathered across calls into whole encoder frames.
 * `size`: in, the room at `out`; out, the bytes written, 0 when no frame is
 * ready yet (a success). AAC: one raw AAC frame per call; frames beyond it
 * wait for the following calls. MP3: every waiting MP3 frame that fits.
 * At most one second of encoded frames waits: while frames wait, a block
 * that would make more wait is refused (0, nothing taken, nothing written),
 * and calls with no samples hand the waiting frames out one by one, after
 * which the same block is taken. A block given while nothing waits is always
 * taken, however long.
 * `duration`, if not null, receives the duration of the frames written, in
 * samples per channel at the encoder's rate; it is not read.
 * A block of no samples (`sampleBytes` 0) ends the stream: each such call
 * hands out one waiting frame; when none waits, it first pushes out what
 * the encoder still holds (its delay and the last, partial frame); 0 bytes
 * once nothing is left. A block with samples after that starts a new stream,
 * with the encoder's start-up delay again.
 * `passA` and `passB` are reserved: not read; pass 0.
 * Returns 1 on success; 0, writing nothing through `out`, `size` or `duration`,
 * for a bad handle or argument (a block that is not whole samples of every
 * channel) or when the next frame is larger than the room: the block is
 * taken even then, and the frame waits for a call with more room.
 */
VANTOR_API int VANTOR_CALL AudioEncoder_Encode(VantorHandle handle, const void *samples, int sampleBytes,
                                               int sampleRate, int channels, void *out, int *size, int *duration,
                                               int32_t passA, int32_t passB);

/*
 * AAC: the AudioSpecificConfig of ISO/IEC 14496-3, with its byte count in
 * `size`; the bytes belong to the encoder and live until Close. MP3: null,
 * and `size` is not written.
 */
VANTOR_API const void *VANTOR_CALL AudioEncoder_GetCodecExtraData(VantorHandle handle, int *size);

/* Releases the encoder; 0 is ignored. Frames it has not handed out are dropped. */
VANTOR_API void VANTOR_CALL AudioEncoder_Close(VantorHandle handle);

#ifdef __cplusplus
}
#endif

#endif /* NORVANE_ENGINES_VANTOR_H */
