// SPDX-License-Identifier: LGPL-2.1-or-later
#include "decode/pictures.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

namespace nflv {

namespace {

// Turns pictures into file bytes and hands them to a Sink. Y4mWriter holds one sink for the whole
// run: Open writes the stream header, each WriteYuy2 repacks a picture into planes_ and writes it
// after a FRAME line, and Close commits. A failed write drops the sink. WritePng instead builds a
// complete file in memory and opens a sink only when that has worked. PngSequenceName only makes
// names and touches no file.
void PutU32(std::vector<uint8_t> &out, uint32_t v) {
    // Highest byte first, the order PNG uses: 258 goes out as 0, 0, 1, 2.
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// A PNG chunk: length, type, data, CRC over type and data.
void Chunk(std::vector<uint8_t> &out, const char *type, const std::vector<uint8_t> &data) {
    PutU32(out, static_cast<uint32_t>(data.size()));
    // The length just written stays outside the checksum, which starts from here.
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
    PutU32(out, static_cast<uint32_t>(crc));
}

}  // namespace

bool Y4mWriter::Open(const std::string &path, int width, int height, Rational rate, Y4mChroma chroma,
                     std::string &error, const volatile std::sig_atomic_t *cancel) {
    path_ = path;
    width_ = width;
    height_ = height;
    chroma_ = chroma;
    sink_ = OpenOutput(path, error, cancel);
    if (!sink_) return false;
    char header[128];
    const int n = std::snprintf(header, sizeof header, "YUV4MPEG2 W%d H%d F%d:%d Ip A1:1 %s\n", width, height,
                                rate.num, rate.den, chroma == Y4mChroma::k420 ? "C420jpeg" : "C422");
    // Dropping the sink makes IsOpen false again after a failed header.
    if (!sink_->Write(reinterpret_cast<const uint8_t *>(header), static_cast<size_t>(n), error)) {
        sink_.reset();
        return false;
    }
    // Halves are rounded up so that an odd last column or row keeps its chroma: 5x3 in 4:2:0 takes
    // 15 + 2 * 3 * 2 = 27 bytes.
    const size_t cw = static_cast<size_t>(width + 1) / 2;
    const size_t ch = chroma == Y4mChroma::k420 ? static_cast<size_t>(height + 1) / 2 : static_cast<size_t>(height);
    planes_.resize(static_cast<size_t>(width) * height + 2 * cw * ch);
    return true;
}

bool Y4mWriter::WriteYuy2(const uint8_t *yuy2, int stride, int rows, std::string &error) {
    const size_t w = static_cast<size_t>(width_), cw = (w + 1) / 2;
    const bool half = chroma_ == Y4mChroma::k420;
    const int chromaRows = half ? (height_ + 1) / 2 : height_;
    uint8_t *y = planes_.data();
    // The planes lie one after another in planes_. Both chroma starts have to be worked out before
    // the luma loop moves y.
    uint8_t *u = y + w * height_;
    uint8_t *v = u + cw * chromaRows;
    for (int row = 0; row < height_; ++row) {
        const uint8_t *p = yuy2 + static_cast<ptrdiff_t>(row) * stride;
        for (size_t x = 0; x < w; ++x) *y++ = p[2 * x];
    }
    for (int row = 0; row < chromaRows; ++row) {
        // 4:2:0 reads the second row of each pair. At height 3, chroma row 1 wants row 3: with 4
        // coded rows it is there, with only 3 the min falls back to row 2.
        const int from = half ? std::min(2 * row + 1, rows - 1) : row;
        const uint8_t *p = yuy2 + static_cast<ptrdiff_t>(from) * stride;
        // Each four bytes carry one U and one V for two pixels. An odd width still reads the whole
        // last group: width 5 needs 12 bytes in a row, not 10.
        for (size_t x = 0; x < cw; ++x) {
            *u++ = p[4 * x + 1];
            *v++ = p[4 * x + 3];
        }
    }
    static const uint8_t kFrame[] = {'F', 'R', 'A', 'M', 'E', '\n'};
    if (!sink_->Write(kFrame, sizeof kFrame, error) || !sink_->Write(planes_.data(), planes_.size(), error)) {
        sink_.reset();
        return false;
    }
    return true;
}

bool Y4mWriter::Close(std::string &error) {
    // After an earlier Close there is nothing left to commit, which counts as success.
    if (!sink_) return true;
    const bool ok = sink_->Commit({}, error);
    sink_.reset();
    return ok;
}

bool PngSequenceName(const std::string &pattern, long long number, std::string &name) {
    const size_t pct = pattern.find('%');
    if (pct == std::string::npos) {
        // The last four characters are taken as the extension and the number goes before them:
        // "a.png" with 3 becomes "a-000003.png".
        const size_t dot = pattern.size() >= 4 ? pattern.size() - 4 : 0;
        char digits[32];
        std::snprintf(digits, sizeof digits, "-%06lld", number);
        name = pattern.substr(0, dot) + digits + pattern.substr(dot);
        return true;
    }
    // One conversion, %d or %0Nd, and no other '%'.
    size_t i = pct + 1;
    int width = 0;
    // A width is read only after a 0. So %04d passes, while %4d stops at the 4, which is not the d
    // wanted below.
    if (i < pattern.size() && pattern[i] == '0') {
        ++i;
        while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9' && width < 10)
            width = width * 10 + (pattern[i++] - '0');
    }
    if (i >= pattern.size() || pattern[i] != 'd' || pattern.find('%', i) != std::string::npos) return false;
    char digits[32];
    std::snprintf(digits, sizeof digits, "%0*lld", width, number);
    name = pattern.substr(0, pct) + digits + pattern.substr(i + 1);
    return true;
}

bool WritePng(const std::string &path, const uint8_t *rgba, int width, int height, int stride, bool alpha,
              std::string &error) {
    const int channels = alpha ? 4 : 3;
    // One byte more than the pixels for the filter type at the head of each row: 5 RGB pixels take
    // 16 bytes.
    const size_t rowBytes = static_cast<size_t>(width) * channels + 1;
    std::vector<uint8_t> raw(rowBytes * height);
    for (int y = 0; y < height; ++y) {
        uint8_t *dst = raw.data() + rowBytes * y;
        *dst++ = 0;  // filter type None
        const uint8_t *src = rgba + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x, src += 4) {
            for (int c = 0; c < channels; ++c) *dst++ = src[c];
        }
    }
    // compressBound gives the worst case to allocate for; compress2 then sets packedSize to what
    // it used, and the resize below cuts the rest off.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK) {
        error = "cannot compress '" + path + "'";
        return false;
    }
    packed.resize(packedSize);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    PutU32(ihdr, static_cast<uint32_t>(width));
    PutU32(ihdr, static_cast<uint32_t>(height));
    ihdr.push_back(8);                  // bit depth
    ihdr.push_back(alpha ? 6 : 2);      // colour type: RGBA or RGB
    ihdr.insert(ihdr.end(), {0, 0, 0});  // deflate, adaptive filtering, no interlace
    Chunk(png, "IHDR", ihdr);
    Chunk(png, "IDAT", packed);
    Chunk(png, "IEND", {});

    std::unique_ptr<Sink> sink = OpenOutput(path, error);
    if (!sink) return false;
    // A file gets the picture as the head of its result, not copied through the scratch.
    if (sink->Seekable()) return sink->Commit(png, error);
    // A sink that cannot seek takes the bytes in order, so Commit gets an empty head.
    return sink->Write(png.data(), png.size(), error) && sink->Commit({}, error);
}

}  // namespace nflv
