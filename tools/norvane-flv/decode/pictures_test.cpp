// SPDX-License-Identifier: LGPL-2.1-or-later
// Y4M and PNG output, read back by FFmpeg.
#include "decode/pictures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include "decode/vp6_tag.h"
#include "tests/temp_dir.h"

namespace {

// Checks the picture writers by decoding their files with FFmpeg, and the sequence names and VP6
// key frame headers against tables. Read turns a file into a Decoded, whose planes have the row
// padding taken out so that they compare directly with plain byte lists. The tests that write
// files each work in a TempDir, whose listing also shows when a file appears under its name.
struct Decoded {
    int width = 0, height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    AVRational rate{0, 1};
    std::vector<std::vector<uint8_t>> planes;  // of the first frame, rows packed
    int frames = 0;
};

// Reads a picture file through libavformat and libavcodec.
Decoded Read(const std::string &path) {
    Decoded d;
    AVFormatContext *fmt = nullptr;
    // A file that cannot be opened comes back with 0 frames, so the callers' checks of the frame
    // count fail.
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return d;
    avformat_find_stream_info(fmt, nullptr);
    AVStream *st = fmt->streams[0];
    const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, st->codecpar);
    avcodec_open2(ctx, codec, nullptr);
    d.rate = st->avg_frame_rate;
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        avcodec_send_packet(ctx, pkt);
        // The decoder holds on to what it needs of the packet, so this reference can go right
        // after the send.
        av_packet_unref(pkt);
        while (avcodec_receive_frame(ctx, frame) == 0) {
            // Later frames only raise the count; their samples are not compared.
            if (d.frames++ == 0) {
                d.width = frame->width;
                d.height = frame->height;
                d.format = static_cast<AVPixelFormat>(frame->format);
                const bool rgb = d.format == AV_PIX_FMT_RGBA || d.format == AV_PIX_FMT_RGB24;
                const int bpp = d.format == AV_PIX_FMT_RGBA ? 4 : 3;
                const bool halfRows = d.format == AV_PIX_FMT_YUV420P || d.format == AV_PIX_FMT_YUVJ420P;
                for (int p = 0; p < (rgb ? 1 : 3); ++p) {
                    // RGB is one plane of bpp bytes a pixel. In planar YUV, plane 0 is luma at
                    // full width and the other two are chroma at half, rounded up: 3 samples for a
                    // width of 6.
                    const int w = rgb ? d.width * bpp : p ? (d.width + 1) / 2 : d.width;
                    const int rows = p && halfRows ? (d.height + 1) / 2 : d.height;
                    std::vector<uint8_t> plane;
                    // linesize may be larger than the w bytes of samples, so rows are copied one
                    // by one and the padding is left behind.
                    for (int y = 0; y < rows; ++y)
                        plane.insert(plane.end(), frame->data[p] + y * frame->linesize[p],
                                     frame->data[p] + y * frame->linesize[p] + w);
                    d.planes.push_back(plane);
                }
            }
            av_frame_unref(frame);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return d;
}

// 4:2:0: the chroma of the second row of each pair, which the decoder's packing
// left as it was, the picture's coded rows past its height too; 4:2:2: every row's.
TEST(Y4mWriter, RepacksYuy2IntoPlanarFourTwoZeroOrFourTwoTwo) {
    // 6x3 pictures in 8x4 coded ones, as a decoder of coded sizes leaves them.
    const int w = 6, h = 3, rows = 4, stride = 16;
    std::vector<uint8_t> yuy2(stride * rows);
    for (int y = 0; y < rows; ++y) {
        // All 8 coded columns are filled, though the picture is 6 wide, so a writer that went by
        // the stride instead of the width would show the extra samples.
        for (int x = 0; x < 8; x += 2) {
            uint8_t *p = &yuy2[y * stride + x * 2];
            // c is 0, 1, 20 and 21 for rows 0 to 3, which gives every row its own chroma. The
            // first U of a row is then 100, 101, 120 or 121 and tells which row it was taken from.
            const int c = y / 2 * 20 + y % 2;  // the rows of a pair differ by 1
            p[0] = static_cast<uint8_t>(10 * y + x);      // Y0
            p[1] = static_cast<uint8_t>(100 + c + x);     // U
            p[2] = static_cast<uint8_t>(10 * y + x + 1);  // Y1
            p[3] = static_cast<uint8_t>(200 + c + x);     // V
        }
    }
    // The 4:2:0 lists start their second row with 121 and 221, from coded row 3, which lies below
    // the 3 rows of the picture. Stopping at the picture's height would give 120 and 220 from row
    // 2. The 4:2:2 lists take rows 0 to 2 as they are.
    const struct {
        nflv::Y4mChroma chroma;
        AVPixelFormat format;
        std::vector<uint8_t> u, v;
    } cases[] = {
        {nflv::Y4mChroma::k420, AV_PIX_FMT_YUV420P, {101, 103, 105, 121, 123, 125}, {201, 203, 205, 221, 223, 225}},
        {nflv::Y4mChroma::k422, AV_PIX_FMT_YUV422P, {100, 102, 104, 101, 103, 105, 120, 122, 124},
         {200, 202, 204, 201, 203, 205, 220, 222, 224}},
    };
    for (const auto &c : cases) {
        TempDir dir;
        nflv::Y4mWriter out;
        std::string error;
        ASSERT_TRUE(out.Open(dir / "a.y4m", w, h, {30000, 1001}, c.chroma, error)) << error;
        ASSERT_TRUE(out.WriteYuy2(yuy2.data(), stride, rows, error));
        // The same picture again: the reader finds 2 frames only if the first one had exactly the
        // size the header promises.
        ASSERT_TRUE(out.WriteYuy2(yuy2.data(), stride, rows, error));
        EXPECT_EQ(dir.Names(), std::vector<std::string>{}) << "nothing under a name until Close";
        ASSERT_TRUE(out.Close(error)) << error;
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"a.y4m"});
        const std::vector<uint8_t> bytes = ReadBytes(dir / "a.y4m");
        // The header is compared as text up to its line end, since the decoded result does not
        // show each of its fields.
        const std::string header(bytes.begin(), std::find(bytes.begin(), bytes.end(), '\n'));
        EXPECT_EQ(header, std::string("YUV4MPEG2 W6 H3 F30000:1001 Ip A1:1 ") +
                              (c.chroma == nflv::Y4mChroma::k420 ? "C420jpeg" : "C422"));

        const Decoded d = Read(dir / "a.y4m");
        EXPECT_EQ(d.frames, 2);
        EXPECT_EQ(d.width, w);
        EXPECT_EQ(d.height, h);
        EXPECT_EQ(d.format, c.format);
        EXPECT_EQ(d.rate.num, 30000);
        EXPECT_EQ(d.rate.den, 1001);
        ASSERT_EQ(d.planes.size(), 3u);
        // Row y starts at 10 * y and has 6 samples; columns 6 and 7 and coded row 3 must not
        // appear.
        EXPECT_EQ(d.planes[0], (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15, 20, 21, 22, 23, 24, 25}));
        EXPECT_EQ(d.planes[1], c.u);
        EXPECT_EQ(d.planes[2], c.v);
    }
}

// The writer goes out of scope without Close, so its sink is destroyed uncommitted. Neither the
// named file nor a scratch file may be left in the directory.
TEST(Y4mWriter, AbandonedFileLeavesNothing) {
    TempDir dir;
    {
        nflv::Y4mWriter out;
        std::string error;
        ASSERT_TRUE(out.Open(dir / "a.y4m", 2, 2, {25, 1}, nflv::Y4mChroma::k420, error));
    }
    EXPECT_TRUE(dir.Names().empty());
}

TEST(Png, WritesPicturesFfmpegReadsBack) {
    for (const bool alpha : {true, false}) {
        TempDir dir;
        // 5 RGBA pixels take 20 bytes, so each row ends in 4 bytes of 0xEE. They would turn up in
        // the result if WritePng took the rows as packed.
        const int w = 5, h = 3, stride = 24;
        std::vector<uint8_t> rgba(stride * h, 0xEE);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                uint8_t *p = &rgba[y * stride + x * 4];
                p[0] = static_cast<uint8_t>(x * 50);
                p[1] = static_cast<uint8_t>(y * 100);
                p[2] = static_cast<uint8_t>(x + y);
                // Alpha runs from 0 to 240 across a row. At x 0 the pixel is fully transparent but
                // still has green 100 in row 1, so colour must come back without being multiplied
                // by alpha.
                p[3] = static_cast<uint8_t>(x * 60);
            }
        }
        std::string error;
        ASSERT_TRUE(nflv::WritePng(dir / "a.png", rgba.data(), w, h, stride, alpha, error)) << error;
        const Decoded d = Read(dir / "a.png");
        ASSERT_EQ(d.frames, 1) << "alpha " << alpha;
        EXPECT_EQ(d.format, alpha ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24);
        std::vector<uint8_t> want;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Without alpha the fourth byte of each pixel is left out, to match the RGB24 that
                // the file then holds.
                for (int c = 0; c < (alpha ? 4 : 3); ++c) want.push_back(rgba[y * stride + x * 4 + c]);
            }
        }
        EXPECT_EQ(d.planes.at(0), want) << "alpha " << alpha;
    }
}

// The width in a pattern is a minimum, so 123456 keeps its six digits under %04d. A name with no
// '%' gets the number before its extension, and the directory part is kept. Another conversion, a
// second one, or a width without the leading 0 is refused.
TEST(Png, NamesTheSequence) {
    const struct {
        const char *pattern;
        long long n;
        const char *name;  // null: refused
    } cases[] = {
        {"f-%04d.png", 7, "f-0007.png"},
        {"f%d.png", 12, "f12.png"},
        {"dir/out.png", 3, "dir/out-000003.png"},
        {"f-%04d.png", 123456, "f-123456.png"},
        {"f-%s.png", 1, nullptr},
        {"%d-%d.png", 1, nullptr},
        {"f-%4d.png", 1, nullptr},
    };
    for (const auto &c : cases) {
        std::string name;
        const bool ok = nflv::PngSequenceName(c.pattern, c.n, name);
        EXPECT_EQ(ok, c.name != nullptr) << c.pattern;
        // The test of c.name keeps a null pointer out of the comparison if a pattern that should
        // be refused is accepted; the check above has reported that already.
        if (ok && c.name) {
            EXPECT_EQ(name, c.name) << c.pattern;
        }
    }
}

// The first three headers must be taken as key frames with the rows and columns given, whether or
// not an offset stands before the size. The other three must be refused: an inter frame, a header
// that ends too early and a size with no rows.
TEST(Vp6KeyFrame, ReadsTheCodedSize) {
    const struct {
        const char *what;
        std::vector<uint8_t> header;
        bool key;
        int rows, cols;
    } cases[] = {
        {"filter header, no partition offset", {0x46, 0x46, 15, 20, 15, 20}, true, 15, 20},
        {"separated coefficients: offset first", {0x47, 0x46, 0x01, 0x00, 30, 40, 30, 40}, true, 30, 40},
        {"no filter header: offset first", {0x46, 0x40, 0x01, 0x00, 8, 10, 8, 10}, true, 8, 10},
        {"inter frame", {0xC6, 0x46, 15, 20}, false, 0, 0},
        {"cut short", {0x47, 0x46, 0x01, 0x00, 30}, false, 0, 0},
        {"no macroblocks", {0x46, 0x46, 0, 20}, false, 0, 0},
    };
    for (const auto &c : cases) {
        nflv::Vp6KeyFrame key;
        ASSERT_EQ(nflv::ParseVp6KeyFrame(c.header.data(), c.header.size(), key), c.key) << c.what;
        // A refused header has no size to compare; the zeros in its table entry only fill the
        // fields.
        if (!c.key) continue;
        EXPECT_EQ(key.mbRows, c.rows) << c.what;
        EXPECT_EQ(key.mbCols, c.cols) << c.what;
    }
}

}  // namespace
