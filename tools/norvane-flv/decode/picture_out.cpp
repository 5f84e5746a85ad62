// SPDX-License-Identifier: LGPL-2.1-or-later
#include "decode/picture_out.h"

#include <unistd.h>

#include "common/address.h"
#include "output/output.h"

namespace nflv {

namespace {

// Sends decoded pictures to a Y4M output or to PNG files, as the output name decides. Check makes
// that choice and has to come first, then Open, then a write or Repeat for each picture, then
// Close or Interrupted. The last picture stays in memory, as YUY2 in last_ or already converted in
// rgba_, so Repeat needs nothing from the decoder. written_ counts repeats too, and it numbers the
// PNG files.
bool EndsWith(const std::string &s, const char *tail) {
    const size_t n = std::char_traits<char>::length(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

bool PictureOut::Check(std::string &error) {
    y4m_ = EndsWith(o_.output, ".y4m") || IsStandardOutput(o_.output);
    if (!y4m_ && !EndsWith(o_.output, ".png")) {
        error = "decode writes .y4m or .png, not '" + o_.output + "'";
        return false;
    }
    // A trial expansion with number 1; only whether the pattern is accepted matters here.
    std::string probe;
    if (!y4m_ && !PngSequenceName(o_.output, 1, probe)) {
        error = "'" + o_.output + "': a PNG pattern takes one %d or %0Nd";
        return false;
    }
    return true;
}

bool PictureOut::Open(int width, int height, Rational rate, bool alpha, std::string &error) {
    width_ = width;
    height_ = height;
    alpha_ = alpha;
    if (y4m_)
        return y4mOut_.Open(o_.output, width, height, rate, o_.yuv422 ? Y4mChroma::k422 : Y4mChroma::k420, error,
                            &stop_);
    rgba_.resize(static_cast<size_t>(width) * height * 4);
    return true;
}

bool PictureOut::WriteYuy2(const uint8_t *yuy2, int stride, int rows, std::string &error) {
    ++written_;
    last_.pixels.assign(yuy2, yuy2 + static_cast<size_t>(stride) * rows);
    last_.stride = stride;
    last_.rows = rows;
    return y4mOut_.WriteYuy2(last_.pixels.data(), last_.stride, last_.rows, error);
}

// PNG wants RGBA top row first.
bool PictureOut::WriteRgb32(const uint8_t *bgr, int width, int rows, const uint8_t *mask, int maskWidth,
                            std::string &error) {
    ++written_;
    for (int y = 0; y < height_; ++y) {
        // The source is bottom row first and may have more rows than the picture: with 16 rows and
        // a height of 10, y 0 reads row 15 and y 9 reads row 6.
        const uint8_t *src = bgr + static_cast<size_t>(rows - 1 - y) * width * 4;
        const uint8_t *a = mask ? mask + static_cast<size_t>(y) * maskWidth * 2 : nullptr;
        uint8_t *dst = rgba_.data() + static_cast<size_t>(y) * width_ * 4;
        for (int x = 0; x < width_; ++x, src += 4, dst += 4) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            // Luma is each even byte of YUY2, so pixel 3 takes a[6]. Without a mask the pixel is
            // opaque.
            dst[3] = a ? a[2 * x] : 255;
        }
    }
    return WritePng(error);
}

bool PictureOut::Repeat(std::string &error) {
    ++written_;
    if (y4m_) return y4mOut_.WriteYuy2(last_.pixels.data(), last_.stride, last_.rows, error);
    return WritePng(error);
}

// The picture converted last, under the next name of the sequence.
bool PictureOut::WritePng(std::string &error) {
    std::string name;
    // written_ already includes this picture, so the first file gets number 1. Check has accepted
    // the pattern before, so the result is not looked at.
    PngSequenceName(o_.output, written_, name);
    // Looked up before CheckOutput: a name that was free must not turn kAsk into kYes for later
    // files that do exist.
    const bool existed = access(name.c_str(), F_OK) == 0;
    if (!CheckOutput(name, o_.input, overwrite_, error)) return false;
    // One yes at the prompt is for the whole sequence.
    if (existed && overwrite_ == Overwrite::kAsk) overwrite_ = Overwrite::kYes;
    return nflv::WritePng(name, rgba_.data(), width_, height_, width_ * 4, alpha_, error);
}

bool PictureOut::Close(std::string &error) { return !y4m_ || y4mOut_.Close(error); }

void PictureOut::Interrupted(std::string &error) {
    const std::string pictures = std::to_string(written_) + (written_ == 1 ? " picture" : " pictures");
    if (!y4m_) {
        error = "interrupted after " + pictures;
        return;
    }
    // A stream, or a FIFO or device, has had the pictures already; a file not yet opened is untouched.
    const bool kept = y4mOut_.IsOpen() ? y4mOut_.WritesAside() : !IsStandardOutput(o_.output);
    error = kept ? "interrupted; '" + o_.output + "' is left as it was" : "interrupted";
    // With no picture written, or with stop_ above 1, the output is not closed and the message
    // above stands.
    if (written_ == 0 || stop_ > 1 || !y4mOut_.Close(error)) return;
    error = "interrupted; '" + o_.output + "' holds the first " + pictures;
}

}  // namespace nflv
