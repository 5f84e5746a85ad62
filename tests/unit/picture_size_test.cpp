// SPDX-License-Identifier: LGPL-2.1-or-later
// The VP6 encoders and the picture size the host states: a picture said to
// be smaller than width x |height| x 4 bytes is refused without being read;
// 0 states nothing and the picture is taken as whole.
#include <cstdint>
#include <vector>

#include "norvane.h"
#include "vp6_fixture.h"

namespace {

class PictureSizeTest : public Vp6Test {};

TEST_F(PictureSizeTest, VP6PicturesSmallerThanStatedAreRefusedUnread) {
    constexpr int kWidth = 64, kHeight = 48;
    constexpr int kWhole = kWidth * kHeight * 4;
    const struct {
        int imageSize;
        int expected;
    } sizes[] = {{16, 0}, {kWhole - 1, 0}, {-1, 0}, {INT32_MIN, 0}, {0, 1}, {kWhole, 1}, {kWhole + 4, 1}};
    for (const int codec : {NORVANE_VIDEO_VP6, NORVANE_VIDEO_VP6_ALPHA}) {
        for (const int height : {kHeight, -kHeight}) {
            for (const auto &c : sizes) {
                SCOPED_TRACE("codec " + std::to_string(codec) + ", height " + std::to_string(height) +
                             ", imageSize " + std::to_string(c.imageSize));
                vfw().Reset();
                bridge().Reset();
                FlvEncoderHandle h = FlvEncoder_Create(1, codec);
                FlvEncoderSettings s{};
                s.codec = codec;
                s.bitRate = 500000;
                s.width = kWidth;
                s.height = height;
                s.keyFrameInterval = -1;
                ASSERT_EQ(FlvEncoder_Open(h, &s), 1);
                // Exactly as many bytes as stated, so that reading one more is an overrun.
                const size_t given = c.imageSize > 0 ? static_cast<size_t>(c.imageSize) : kWhole;
                std::vector<uint8_t> picture(given, 0x7F);
                const unsigned char *data = nullptr;
                int size = -1, type = -1;
                EXPECT_EQ(FlvEncoder_EncodeVideo(h, picture.data(), c.imageSize, 0, &data, &size, &type), c.expected);
                if (c.expected == 0) {
                    EXPECT_TRUE(vfw().To(0, ICM_COMPRESS).empty()) << "the picture went to the compressor";
                    EXPECT_TRUE(bridge().CallsTo("VideoEncoder_SwapImageRowOrder").empty())
                        << "the picture's rows were copied";
                    EXPECT_EQ(type, -1);
                }
                FlvEncoder_Free(h);
            }
        }
    }
}

}  // namespace
