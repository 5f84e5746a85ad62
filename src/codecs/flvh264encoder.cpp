// SPDX-License-Identifier: LGPL-2.1-or-later
#include "codecs/flvh264encoder.h"

#include <climits>
#include <cstring>

#include "common/avcstream.h"

namespace {

// Every AVC packet opens with its type and a 24-bit composition time,
// which is 0 for a stream without reordering (FLV's AVCVIDEOPACKET).
constexpr uint32_t kAvcPacketHeader = 4;
constexpr unsigned char kAvcSequenceHeader = 0;
constexpr unsigned char kAvcNalUnits = 1;

void WriteAvcPacketHeader(unsigned char *to, unsigned char packetType) {
    to[0] = packetType;
    to[1] = 0;
    to[2] = 0;
    to[3] = 0;
}

}  // namespace

int CFLVH264Encoder::Open(const FlvEncoderSettings *settings) {
    Cleanup();
    return video_.Open(settings, NORVANE_VIDEO_H264, VANTOR_CODEC_H264);
}

int CFLVH264Encoder::EncodeVideo(const void *image, int imageSize, int forceKeyFrame, const unsigned char **outData,
                                 int *outSize, int *outFrameType) {
    int nWritten = 0;
    int bIsKey = 0;
    if (!video_.Encode(image, imageSize, forceKeyFrame, kAvcPacketHeader, &nWritten, &bIsKey)) return 0;

    // Not in place: lengths replacing three-byte start codes make the
    // result longer than the bridge's output.
    norvane::ByteString nalus;
    if (!norvane::ConvertAnnexBToLengthPrefixed(video_.buffer() + kAvcPacketHeader, static_cast<size_t>(nWritten),
                                                nalus))
        return 0;
    if (nalus.size() > static_cast<size_t>(INT_MAX) - kAvcPacketHeader) return 0;
    const auto nTotal = static_cast<uint32_t>(nalus.size() + kAvcPacketHeader);
    // A bridge that nearly fills its room with three-byte start codes
    // leaves a frame that does not fit: the buffer grows rather than the
    // frame being cut or lost.
    if (nTotal > video_.capacity() && !video_.Grow(nTotal, 0)) return 0;

    unsigned char *buffer = video_.buffer();
    WriteAvcPacketHeader(buffer, kAvcNalUnits);
    if (!nalus.empty()) std::memcpy(buffer + kAvcPacketHeader, nalus.data(), nalus.size());
    *outFrameType = bIsKey ? NORVANE_FRAME_KEY : NORVANE_FRAME_INTER;
    *outData = buffer;
    *outSize = static_cast<int>(nTotal);
    return 1;
}

void CFLVH264Encoder::Close() { Cleanup(); }

const unsigned char *CFLVH264Encoder::GetCodecExtraData(int *outSize) {
    *outSize = 0;
    if (!video_.handle()) return nullptr;
    const void *headers = VideoEncoder_GetCodecExtraData(video_.handle(), outSize);
    const int nHeaderBytes = *outSize;
    *outSize = 0;
    if (!headers) return nullptr;

    norvane::ByteString avcData;
    if (!norvane::BuildAvcConfigRecord(avcData, static_cast<const uint8_t *>(headers),
                                       nHeaderBytes > 0 ? static_cast<size_t>(nHeaderBytes) : 0))
        return nullptr;
    if (avcData.size() > static_cast<size_t>(INT_MAX) - kAvcPacketHeader) return nullptr;
    const auto nTotal = static_cast<uint32_t>(avcData.size() + kAvcPacketHeader);
    if (headerCapacity_ < nTotal) {
        norvane::Bytes grown = norvane::AllocateBytes(nTotal);
        if (!grown) return nullptr;
        header_ = std::move(grown);
        headerCapacity_ = nTotal;
    }
    WriteAvcPacketHeader(header_.get(), kAvcSequenceHeader);
    if (!avcData.empty()) std::memcpy(header_.get() + kAvcPacketHeader, avcData.data(), avcData.size());
    *outSize = static_cast<int>(nTotal);
    return header_.get();
}

void CFLVH264Encoder::Cleanup() {
    video_.Cleanup();
    header_.reset();
    headerCapacity_ = 0;
}
