#include "codecs/flvh263encoder.h"

int CFLVH263Encoder::Open(const FlvEncoderSettings *settings) {
    return video_.Open(settings, NORVANE_VIDEO_H263, VANTOR_CODEC_H263);
}

int CFLVH263Encoder::EncodeVideo(const void *image, int imageSize, int forceKeyFrame, const unsigned char **outData,
                                 int *outSize, int *outFrameType) {
    int written = 0;
    int isKey = 0;
    if (!video_.Encode(image, imageSize, forceKeyFrame, 0, &written, &isKey)) return 0;
    *outFrameType = isKey ? NORVANE_FRAME_KEY : NORVANE_FRAME_INTER;
    *outData = video_.buffer();
    *outSize = written;
    return 1;
}

int CFLVH263Encoder::EncodeAudio(const void *, int, const unsigned char **, int *, int32_t, int32_t) { return 0; }

void CFLVH263Encoder::Close() { video_.Cleanup(); }

const unsigned char *CFLVH263Encoder::GetCodecExtraData(int *outSize) {
    *outSize = 0;
    return nullptr;
}
