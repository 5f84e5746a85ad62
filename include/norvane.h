// SPDX-License-Identifier: LGPL-2.1-or-later
/*
 * Norvane: raw pictures and PCM audio in, FLV tag bodies out; VP6 frames in,
 * pictures out.
 *
 * A host (an FLV writer or converter) creates one codec object per
 * elementary stream, opens it with a settings record, feeds it one picture
 * or one block of samples per call and receives the body of an FLV tag: the
 * bytes that follow the tag's first byte, which the host writes itself.
 *
 * Ownership. Every byte handed out through an `outData` parameter lies in a
 * buffer that the codec object owns. The host reads it and never frees or
 * resizes it. A payload or decoded picture stays valid until the next encode
 * or decode call, Open, Close or Free of the same object; a sequence header
 * until the next FlvEncoder_GetCodecExtraData, Open, Close or Free. The
 * library never frees or keeps memory of the host's.
 *
 * Threads. The library keeps no global state. Distinct objects may be used
 * from different threads at once; calls on one object must not overlap.
 *
 * Results. 1 is success and 0 failure (or a null handle). Nothing is thrown
 * and no error code is stored for later.
 *
 * Calling convention. On 32-bit Windows every function is __cdecl (the
 * caller removes the arguments), exported from Norvane.dll under its plain,
 * undecorated name at ordinals 1 to 13 in alphabetical order of the names.
 * Elsewhere the platform's C convention applies.
 */
#ifndef NORVANE_H
#define NORVANE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  define NORVANE_CALL __cdecl
#  if defined(NORVANE_BUILDING)
#    define NORVANE_API __declspec(dllexport)
#  elif defined(NORVANE_STATIC)
#    define NORVANE_API
#  else
#    define NORVANE_API __declspec(dllimport)
#  endif
#else
#  define NORVANE_CALL
#  if defined(NORVANE_BUILDING)
#    define NORVANE_API __attribute__((visibility("default")))
#  else
#    define NORVANE_API
#  endif
#endif

/* Video codec numbers: the CodecID of an FLV video tag. */
enum {
    NORVANE_VIDEO_H263 = 2,
    NORVANE_VIDEO_VP6 = 4,
    NORVANE_VIDEO_VP6_ALPHA = 5,
    NORVANE_VIDEO_H264 = 7
};

/* Audio codec numbers: the SoundFormat of an FLV audio tag. */
enum {
    NORVANE_AUDIO_MP3 = 2,
    NORVANE_AUDIO_AAC = 10
};

/* Frame types stored through `outFrameType`: the FLV video tag's values. */
enum {
    NORVANE_FRAME_KEY = 1,
    NORVANE_FRAME_INTER = 2
};

/* Output pixel formats of FlvDecoder_Open. */
enum {
    NORVANE_PIXEL_RGB32 = 0,      /* 4 bytes a pixel: blue, green, red, 4th byte */
    NORVANE_PIXEL_YUY2 = 1,       /* packed 4:2:2, bytes Y0 U Y1 V */
    NORVANE_PIXEL_RGB32_ALT = 6   /* the same as NORVANE_PIXEL_RGB32 */
};

/*
 * The record that configures an encoder: ten 32-bit little-endian integers,
 * 40 bytes, no gaps. It is read only during FlvEncoder_Open; the host may
 * change or release it as soon as Open returns.
 *
 * Frame rate. The record has none: every video encoder budgets each frame as
 * 1/25 s of `bitRate` (the bridge encoders are opened at 25 frames a second,
 * the VP6 engine at its default of 25/1). A host whose stream runs at F frames
 * a second passes bitRate x 25 / F to get `bitRate` bits a second out, e.g.
 * 2000000 for 800 kbit/s at 10 fps and 400000 at 50 fps. `bridgeParam3`
 * counts milliseconds of the rate as passed, so it scales the same way.
 * `keyFrameInterval` counts frames and needs no scaling.
 *
 * Picture sizes, per codec (EncodeVideo says how each checks `imageSize`):
 *   H.263, H.264  width and height nonzero and even, up to 16384 each.
 *   VP6           width and height nonzero and even, 16 to 4080 each
 *                 (255 macroblocks).
 *   VP6 alpha     width and height from 16 to 4080, odd ones too.
 *
 * Sound. `soundRate` selects the sample rate of the stream:
 *   code   MP3        AAC
 *   1      11025 Hz   11025 Hz
 *   2      22050 Hz   22050 Hz
 *   3      44100 Hz   32000 Hz (not 44100)
 * MP3 takes its PCM at the stream's own rate. AAC takes every block at
 * 44100 Hz, whatever `soundRate` says, and converts it to the stream's rate.
 * Both streams begin with the encoder's start-up delay, counted at the
 * stream's rate: 1105 samples for MP3 (576 of the encoder, 529 of the
 * decoder), 1024 (one frame) for AAC. A host that wants sound to start with
 * the pictures pads the front of its PCM with silence until the delay is
 * whole packets (MP3: 1152 samples at 44.1 kHz, 576 below) and leaves those
 * first packets out.
 */
typedef struct FlvEncoderSettings {
    int32_t codec;            /* the number the encoder was created for (VP6 alpha: not read) */
    uint32_t bitRate;         /* bits per second at 25 frames a second, whole stream */
    int32_t bridgeParam1;     /* H.263, H.264: handed to the encoder bridge */
    int32_t width;            /* pixels; even for H.263, H.264, VP6 (limits above) */
    int32_t height;           /* pixels; > 0: bottom row first, < 0: top row first */
    int32_t keyFrameInterval; /* frames between key frames; -1: a default */
    int32_t bridgeParam2;     /* H.263, H.264: handed to the encoder bridge */
    int32_t bridgeParam3;     /* H.263, H.264: handed to the encoder bridge */
    int32_t soundRate;        /* FLV SoundRate code 1, 2 or 3 (MP3, AAC; in Hz above) */
    int32_t soundType;        /* FLV SoundType code: 0 mono, 1 stereo (MP3, AAC) */
} FlvEncoderSettings;

#if defined(__cplusplus)
static_assert(sizeof(FlvEncoderSettings) == 40, "FlvEncoderSettings must be 40 bytes");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(FlvEncoderSettings) == 40, "FlvEncoderSettings must be 40 bytes");
#else
typedef char norvane_settings_size_check[sizeof(FlvEncoderSettings) == 40 ? 1 : -1];
#endif

/* Opaque, pointer-sized handles. 0 stands for no object. */
typedef struct FlvEncoderObject *FlvEncoderHandle;
typedef struct FlvDecoderObject *FlvDecoderHandle;

/*
 * Creates a closed encoder. `isVideo` other than 0 selects video, with
 * `codec` 2 (H.263), 4 (VP6), 5 (VP6 with alpha) or 7 (H.264); `isVideo` 0
 * selects audio, with `codec` 2 (MP3) or 10 (AAC). Returns 0 for any other
 * pair or when memory runs out. Creation calls no engine. Free with
 * FlvEncoder_Free.
 */
NORVANE_API FlvEncoderHandle NORVANE_CALL FlvEncoder_Create(int isVideo, int codec);

/*
 * Opens (or reopens) the encoder with `settings`. Whatever an earlier Open
 * acquired is released first, so a rejected record leaves the encoder closed.
 * Returns 1 when ready; 0 for handle 0 or `settings` 0 (the encoder is then
 * left as it was) and for every failure of the codec. A record whose `codec`
 * is not the encoder's number is such a failure, except for VP6 alpha, which
 * does not read `codec` and opens with any number as if it were 5. VP6 and
 * VP6 alpha need the VP6 codec installed (vidc.vp62; on Windows install.cmd
 * of the package): without it Open returns 0.
 */
NORVANE_API int NORVANE_CALL FlvEncoder_Open(FlvEncoderHandle handle, const FlvEncoderSettings *settings);

/*
 * Encodes one picture: width x |height| pixels of 4 bytes (blue, green, red,
 * alpha), rows without gaps, in the row order that the sign of `height`
 * gives. `imageSize` is its byte count: H.263 and H.264 require it exact;
 * VP6 and VP6 alpha refuse a smaller one, unread, and take 0 as not stated.
 * `forceKeyFrame` 1 (and no other value) makes a key frame. On success
 * returns 1 and stores the payload's address, its size and the frame type
 * (1 key, 2 inter) through the three out-parameters, which must be valid.
 * Returns 0 on failure and on audio encoders, which write nothing.
 * A null `image` fails with VP6 and VP6 alpha. H.263 and H.264 hand it to the
 * bridge as a request for frames it holds, of which there are none: H.263
 * returns 1 with size 0, H.264 returns 1 with the AVC packet header alone,
 * the 4 bytes 01 00 00 00 (size 4). A host writes no tag for either.
 */
NORVANE_API int NORVANE_CALL FlvEncoder_EncodeVideo(FlvEncoderHandle handle, const void *image, int imageSize,
                                                    int forceKeyFrame, const unsigned char **outData,
                                                    int *outSize, int *outFrameType);

/*
 * Encodes one block of 16-bit signed little-endian interleaved PCM samples
 * of `sampleBytes` bytes, at the rate given with the settings record (AAC:
 * always 44100 Hz). `passA` and `passB` are handed to the encoder bridge,
 * which does not read them: reserved, pass 0. On success returns 1 and
 * stores the payload's address and size; a size of 0 means the block was
 * taken and nothing came out yet.
 * Each call hands out at most one AAC frame (MP3: every frame ready), so
 * frames may wait inside the encoder. At most one second of them waits: a
 * block that would make more wait is refused with 0, nothing of it taken;
 * calls with `sampleBytes` 0 then hand the waiting frames out one a call,
 * and the same block can be given again. (A block of 0 bytes while nothing
 * waits ends the stream: the encoder hands out what it still holds.) A block
 * given while nothing waits is always taken, however long.
 * Returns 0 on failure and on video encoders, which write nothing.
 */
NORVANE_API int NORVANE_CALL FlvEncoder_EncodeAudio(FlvEncoderHandle handle, const void *samples, int sampleBytes,
                                                    const unsigned char **outData, int *outSize, int32_t passA,
                                                    int32_t passB);

/* Releases the engine and buffers; harmless on a closed encoder. */
NORVANE_API void NORVANE_CALL FlvEncoder_Close(FlvEncoderHandle handle);

/*
 * The codec's sequence header (H.264: the AVC sequence-header body; AAC: the
 * AAC sequence-header body). Always stores a byte count through `outSize`
 * (0 when there is none). Stores the address through `outData` and returns 1
 * only when there is a header; otherwise returns 0 and leaves `*outData`.
 */
NORVANE_API int NORVANE_CALL FlvEncoder_GetCodecExtraData(FlvEncoderHandle handle, const unsigned char **outData,
                                                          int *outSize);

/* Destroys the encoder, releasing everything as Close does. Handle 0: nothing. */
NORVANE_API void NORVANE_CALL FlvEncoder_Free(FlvEncoderHandle handle);

/*
 * Creates a closed decoder: `isVideo` other than 0 with `codec` 4 (VP6).
 * Returns 0 for every other pair.
 */
NORVANE_API FlvDecoderHandle NORVANE_CALL FlvDecoder_Create(int isVideo, int codec);

/*
 * Opens (or reopens) the decoder for pictures of `width` x `height` in
 * `outputFormat` 0 or 6 (32-bit RGB, bottom row first for a positive
 * height) or 1 (YUY2). Returns 1 or 0.
 */
NORVANE_API int NORVANE_CALL FlvDecoder_Open(FlvDecoderHandle handle, int outputFormat, int width, int height);

/*
 * Decodes one VP6 frame: the body of an FLV VP6 video tag after its
 * size-adjustment byte. On success returns 1 and stores the picture's
 * address, byte count, width and height. When the frame cannot be decoded,
 * returns 0 and stores null and zeros. On a closed decoder returns 0 and
 * writes nothing.
 */
NORVANE_API int NORVANE_CALL FlvDecoder_DecodeVideo(FlvDecoderHandle handle, const void *data, int size,
                                                    const unsigned char **outData, int *outSize, int *outWidth,
                                                    int *outHeight);

/* Audio decoding is not offered: always 0. */
NORVANE_API int NORVANE_CALL FlvDecoder_DecodeAudio(FlvDecoderHandle handle, int32_t a, int32_t b, int32_t c,
                                                    int32_t d);

/* Releases the engine and the picture buffer; harmless on a closed decoder. */
NORVANE_API void NORVANE_CALL FlvDecoder_Close(FlvDecoderHandle handle);

/* Destroys the decoder, releasing everything as Close does. Handle 0: nothing. */
NORVANE_API void NORVANE_CALL FlvDecoder_Free(FlvDecoderHandle handle);

#ifdef __cplusplus
}
#endif

#endif /* NORVANE_H */
