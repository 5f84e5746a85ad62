// SPDX-License-Identifier: LGPL-2.1-or-later
#include "factory.h"

#include <new>

#include "codecs/avp6encoder.h"
#include "codecs/flvh263encoder.h"
#include "codecs/flvaacencoder.h"
#include "codecs/flvh264encoder.h"
#include "codecs/flvmp3encoder.h"
#include "codecs/vp6decoder.h"
#include "codecs/vp6encoder.h"

namespace norvane {

namespace {

// Each instantiation is a plain function returning the base pointer, which lets codecs of
// different classes share one table of function pointers. The nothrow form turns a lack of memory
// for the object into null.
template <class T, class Base>
Base *Make() {
    return new (std::nothrow) T();
}

// One table entry: the stream kind and codec number to match, and the function that builds the
// object.
template <class Base>
struct Row {
    bool video;
    int codec;
    Base *(*make)();
};

// FLV numbers: the video CodecID or the audio SoundFormat of a tag.
constexpr Row<CFLVEncoder> kEncoders[] = {
    {true, NORVANE_VIDEO_H263, &Make<CFLVH263Encoder, CFLVEncoder>},
    {true, NORVANE_VIDEO_VP6, &Make<CVP6Encoder, CFLVEncoder>},
    {true, NORVANE_VIDEO_VP6_ALPHA, &Make<CAVP6Encoder, CFLVEncoder>},
    {true, NORVANE_VIDEO_H264, &Make<CFLVH264Encoder, CFLVEncoder>},
    {false, NORVANE_AUDIO_MP3, &Make<CFLVMP3Encoder, CFLVEncoder>},
    {false, NORVANE_AUDIO_AAC, &Make<CFLVAACEncoder, CFLVEncoder>},
};

constexpr Row<CFLVDecoder> kDecoders[] = {
    {true, NORVANE_VIDEO_VP6, &Make<CVP6Decoder, CFLVDecoder>},
};

template <class Base, size_t N>
Base *Create(const Row<Base> (&rows)[N], int isVideo, int codec) {
    // Any non-zero value means video, so 2 selects the same rows as 1.
    const bool bVideo = isVideo != 0;
    for (const auto &row : rows) {
        // Both fields must match because the numbers overlap between the kinds: in FLV, 2 is H.263
        // as video and MP3 as audio.
        if (row.make && row.video == bVideo && row.codec == codec) return row.make();
    }
    return nullptr;
}

}  // namespace

CFLVEncoder *CreateEncoder(int isVideo, int codec) { return Create(kEncoders, isVideo, codec); }

CFLVDecoder *CreateDecoder(int isVideo, int codec) { return Create(kDecoders, isVideo, codec); }

}  // namespace norvane
