// SPDX-License-Identifier: LGPL-2.1-or-later
#include "convert.h"

#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

// Changes pixel format without scaling: libswscale turns the decoder's three YUV planes into BGRA
// or YUY2 in a padded buffer, then the rows are copied tightly into the result. Rows are reversed
// only for BGRA with bottom_up set, so YUY2 stays top row first.
std::vector<uint8_t> converted_picture(const FfVp6Decoder &d, bool yuy2, bool bottom_up) {
    const int w = d.width(), h = d.height(), bpp = yuy2 ? 2 : 4;
    // Rows with room to spare: the converter writes past a row's end.
    const int stride = (w * bpp + 63) / 64 * 64 + 64;
    // At width 330 a BGRA row is 1320 bytes and stride is 1344 + 64 = 1408.
    std::vector<uint8_t> padded(static_cast<size_t>(stride) * h), pic(static_cast<size_t>(w) * h * bpp);
    SwsContext *sws = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, yuy2 ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_BGRA,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    const uint8_t *src[4] = {d.plane(0), d.plane(1), d.plane(2), nullptr};
    const int src_stride[4] = {d.stride(0), d.stride(1), d.stride(2), 0};
    uint8_t *dst[4] = {padded.data(), nullptr, nullptr, nullptr};
    int dst_stride[4] = {stride, 0, 0, 0};
    sws_scale(sws, src, src_stride, 0, h, dst, dst_stride);
    sws_freeContext(sws);
    const bool flip = !yuy2 && bottom_up;
    const size_t row = static_cast<size_t>(w) * bpp;
    for (int y = 0; y < h; ++y)
        std::memcpy(&pic[static_cast<size_t>(flip ? h - 1 - y : y) * row], &padded[static_cast<size_t>(y) * stride],
                    row);
    return pic;
}
