// SPDX-License-Identifier: LGPL-2.1-or-later
#include "codecs/flvh263encoder.h"

// Passes each call straight to one bridge stream, which owns the output buffer, and only turns the
// bridge's key flag into an FLV frame type.
int CFLVH263Encoder::Open(const FlvEncoderSettings *settings) {
    return video_.Open(settings, NORVANE_VIDEO_H263, VANTOR_CODEC_H263);
}

int CFLVH263Encoder::EncodeVideo(const void *image, int imageSize, int forceKeyFrame, const unsigned char **outData,
                                 int *outSize, int *outFrameType) {
    int nWritten = 0;
    int bIsKey = 0;
    // Offset 0 keeps no room before the frame; a failure leaves all three outputs untouched.
    if (!video_.Encode(image, imageSize, forceKeyFrame, 0, &nWritten, &bIsKey)) return 0;
    *outFrameType = bIsKey ? NORVANE_FRAME_KEY : NORVANE_FRAME_INTER;
    *outData = video_.buffer();
    *outSize = nWritten;
    return 1;
}

void CFLVH263Encoder::Close() { video_.Cleanup(); }
