/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* A host program, built for Linux and for Windows from this one source:
   encodes the same moving picture with every video codec and a tone with
   both audio codecs through the public interface, writes one FLV file each
   into the folder it is given, and decodes its own VP6 file back through the
   library's decoder (32-bit RGB and YUY2), writing the raw pictures.
     e2e_host FOLDER */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "e2e_media.h"
#include "norvane.h"

#include "../support/c_check.h"

static const char *folder;

static FILE *open_out(const char *name) {
    char path[1024];
    FILE *f;
    snprintf(path, sizeof path, "%s/%s", folder, name);
    f = fopen(path, "wb");
    if (!f) {
        fprintf(stderr, "cannot write %s\n", path);
        exit(1);
    }
    return f;
}

static void put_be(FILE *f, unsigned long v, int bytes) {
    while (bytes--) fputc((int)((v >> (8 * bytes)) & 0xff), f);
}

static void flv_header(FILE *f, int audio, int video) {
    fwrite("FLV\x01", 1, 4, f);
    fputc((audio ? 4 : 0) | (video ? 1 : 0), f);
    put_be(f, 9, 4);
    put_be(f, 0, 4);
}

/* One tag: its type (8 audio, 9 video), time in ms, first byte, then the payload. */
static void flv_tag(FILE *f, int type, unsigned long ms, int first, const unsigned char *data, int size) {
    const unsigned long body = (unsigned long)size + 1;
    fputc(type, f);
    put_be(f, body, 3);
    put_be(f, ms & 0xffffff, 3);
    fputc((int)((ms >> 24) & 0xff), f);
    put_be(f, 0, 3);
    fputc(first, f);
    fwrite(data, 1, (size_t)size, f);
    put_be(f, body + 11, 4);
}

static void encode_video(int codec, const char *name) {
    FlvEncoderHandle enc = FlvEncoder_Create(1, codec);
    FlvEncoderSettings s;
    unsigned char *picture = malloc(E2E_WIDTH * E2E_HEIGHT * 4);
    const unsigned char *data;
    int size, type, frame;
    FILE *f = open_out(name);
    memset(&s, 0, sizeof s);
    s.codec = codec;
    s.bitRate = E2E_VIDEO_BITRATE;
    s.width = E2E_WIDTH;
    s.height = -E2E_HEIGHT;
    s.keyFrameInterval = E2E_KEY_INTERVAL;
    s.bridgeParam2 = 1; /* one encoder thread: the same slices on every machine */
    CHECK(enc && FlvEncoder_Open(enc, &s));
    flv_header(f, 0, 1);
    if (FlvEncoder_GetCodecExtraData(enc, &data, &size)) flv_tag(f, 9, 0, 0x10 | codec, data, size);
    for (frame = 0; frame < E2E_FRAMES; ++frame) {
        e2e_picture(frame, picture);
        /* A key frame asked for in the middle as well. */
        if (FlvEncoder_EncodeVideo(enc, picture, E2E_WIDTH * E2E_HEIGHT * 4, frame == 17, &data, &size, &type)) {
            flv_tag(f, 9, (unsigned long)frame * 40, type << 4 | codec, data, size);
        } else {
            fprintf(stderr, "%s: frame %d failed\n", name, frame);
            ++failures;
        }
    }
    FlvEncoder_Close(enc);
    FlvEncoder_Free(enc);
    fclose(f);
    free(picture);
}

static void encode_audio(int codec, int rate_code, int hz, const char *name) {
    FlvEncoderHandle enc = FlvEncoder_Create(0, codec);
    FlvEncoderSettings s;
    /* AAC hands out one frame a call: blocks shorter than a frame keep none waiting. */
    const int in_rate = codec == NORVANE_AUDIO_AAC ? 44100 : hz, block = codec == NORVANE_AUDIO_AAC ? 1024 : hz / 10;
    short *pcm = malloc(sizeof(short) * 2 * (size_t)block);
    const unsigned char *data;
    const int first = codec << 4 | 3 << 2 | 1 << 1 | 1; /* 16-bit stereo */
    int size, n, i, written = 0, left = 64;
    long sample = 0;
    FILE *f = open_out(name);
    memset(&s, 0, sizeof s);
    s.codec = codec;
    s.bitRate = 128000;
    s.soundRate = rate_code;
    s.soundType = 1;
    CHECK(enc && FlvEncoder_Open(enc, &s));
    flv_header(f, 1, 0);
    if (FlvEncoder_GetCodecExtraData(enc, &data, &size)) flv_tag(f, 8, 0, first, data, size);
    for (n = 0; n < E2E_AUDIO_SECONDS * in_rate / block; ++n) {
        for (i = 0; i < block; ++i, ++sample) {
            const short v = (short)lrint(12000.0 * sin(2.0 * 3.14159265358979323846 * E2E_TONE_HZ * (double)sample /
                                                      in_rate));
            pcm[2 * i] = pcm[2 * i + 1] = v;
        }
        if (!FlvEncoder_EncodeAudio(enc, pcm, block * 4, &data, &size, 0, 0)) {
            fprintf(stderr, "%s: block %d failed\n", name, n);
            ++failures;
            continue;
        }
        if (size) flv_tag(f, 8, (unsigned long)(written++ * 23), first, data, size);
    }
    /* The end: what the encoder still holds. */
    while (left-- > 0 && FlvEncoder_EncodeAudio(enc, pcm, 0, &data, &size, 0, 0) && size)
        flv_tag(f, 8, (unsigned long)(written++ * 23), first, data, size);
    FlvEncoder_Close(enc);
    FlvEncoder_Free(enc);
    fclose(f);
    free(pcm);
}

static unsigned long get_be(const unsigned char *p, int bytes) {
    unsigned long v = 0;
    while (bytes--) v = v << 8 | *p++;
    return v;
}

/* Decodes every VP6 tag of `name` into pictures of `format`, appended raw to `out`. */
static void decode_vp6(const char *name, int format, const char *out) {
    char path[1024];
    FILE *f, *o;
    long length;
    unsigned char *file;
    size_t at = 13;
    int frames = 0;
    FlvDecoderHandle dec = FlvDecoder_Create(1, NORVANE_VIDEO_VP6);
    snprintf(path, sizeof path, "%s/%s", folder, name);
    f = fopen(path, "rb");
    if (!f) {
        ++failures;
        return;
    }
    fseek(f, 0, SEEK_END);
    length = ftell(f);
    fseek(f, 0, SEEK_SET);
    file = malloc((size_t)length);
    CHECK(fread(file, 1, (size_t)length, f) == (size_t)length);
    fclose(f);
    o = open_out(out);
    /* Top row first in 32-bit RGB; YUY2 rows run that way anyway. */
    CHECK(dec && FlvDecoder_Open(dec, format, E2E_WIDTH, -E2E_HEIGHT));
    while (at + 11 <= (size_t)length) {
        const size_t body = get_be(file + at + 1, 3);
        const unsigned char *tag = file + at + 11;
        const unsigned char *picture;
        int size, w, h;
        if (at + 11 + body + 4 > (size_t)length) break;
        /* The payload after the tag's first byte and the size-adjustment byte. */
        if (file[at] == 9 && body > 2) {
            if (FlvDecoder_DecodeVideo(dec, tag + 2, (int)body - 2, &picture, &size, &w, &h)) {
                CHECK(w == E2E_WIDTH && (h == E2E_HEIGHT || h == -E2E_HEIGHT));
                fwrite(picture, 1, (size_t)size, o);
                ++frames;
            } else {
                fprintf(stderr, "%s: frame %d does not decode\n", name, frames);
                ++failures;
            }
        }
        at += 11 + body + 4;
    }
    CHECK(frames == E2E_FRAMES);
    FlvDecoder_Close(dec);
    FlvDecoder_Free(dec);
    fclose(o);
    free(file);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    folder = argv[1];
    encode_video(NORVANE_VIDEO_H263, "h263.flv");
    encode_video(NORVANE_VIDEO_VP6, "vp6.flv");
    encode_video(NORVANE_VIDEO_VP6_ALPHA, "vp6a.flv");
    encode_video(NORVANE_VIDEO_H264, "h264.flv");
    encode_audio(NORVANE_AUDIO_MP3, 3, 44100, "mp3.flv");
    encode_audio(NORVANE_AUDIO_AAC, 3, 32000, "aac.flv");
    decode_vp6("vp6.flv", NORVANE_PIXEL_RGB32, "vp6-decoded.bgra");
    decode_vp6("vp6.flv", NORVANE_PIXEL_YUY2, "vp6-decoded.yuy2");
    if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
    else printf("end-to-end host: every file written\n");
    return failures ? 1 : 0;
}
