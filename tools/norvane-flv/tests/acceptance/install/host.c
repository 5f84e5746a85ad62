/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* A host built outside the tree against an installed Norvane: one picture
 * through the VP6 engine and one through the encoder bridge. */
#include <norvane.h>
#include <stdio.h>
#include <string.h>

static int encode_one(int codec) {
    static unsigned char picture[64 * 48 * 4];
    FlvEncoderSettings s;
    const unsigned char *payload = NULL;
    int size = 0, type = 0, ok;
    FlvEncoderHandle enc = FlvEncoder_Create(1, codec);
    memset(&s, 0, sizeof s);
    s.codec = codec;
    s.bitRate = 300000;
    s.width = 64;
    s.height = -48;
    s.keyFrameInterval = 25;
    ok = enc && FlvEncoder_Open(enc, &s) &&
         FlvEncoder_EncodeVideo(enc, picture, (int)sizeof picture, 0, &payload, &size, &type) && size > 0 &&
         type == NORVANE_FRAME_KEY;
    FlvEncoder_Free(enc);
    printf("codec %d: %s\n", codec, ok ? "ok" : "failed");
    return ok;
}

int main(void) {
    int ok = encode_one(NORVANE_VIDEO_VP6);
    ok &= encode_one(NORVANE_VIDEO_H264);
    return ok ? 0 : 1;
}
