// SPDX-License-Identifier: LGPL-2.1-or-later
// Where decode's pictures go, in order: a Y4M file or stream of the YUY2 pictures,
// or a PNG a picture from RGB32 with the alpha stream's luma as its alpha; and
// the last good picture again in the place of a frame that has none.
#ifndef NORVANE_FLV_DECODE_PICTURE_OUT_H
#define NORVANE_FLV_DECODE_PICTURE_OUT_H

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "common/media.h"
#include "decode/decode.h"
#include "decode/pictures.h"

namespace nflv {

class PictureOut {
public:
    PictureOut(const DecodeOptions &o, const volatile std::sig_atomic_t &stop)
        : o_(o), stop_(stop), overwrite_(o.overwrite) {}

    // Before anything is read: OUTPUT is a Y4M file or stream, or a PNG name or pattern.
    bool Check(std::string &error);
    // Y4M takes the YUY2 pictures, PNG the RGB32 ones.
    bool Y4m() const { return y4m_; }
    bool Open(int width, int height, Rational rate, bool alpha, std::string &error);
    // `stride` bytes a row, `rows` rows, top row first; every row is kept for the next
    // Repeat, as 4:2:0 chroma comes from the row below a pair.
    bool WriteYuy2(const uint8_t *yuy2, int stride, int rows, std::string &error);
    // Bottom row first, blue first; `mask` the alpha stream's YUY2 picture, or null.
    bool WriteRgb32(const uint8_t *bgr, int width, int rows, const uint8_t *mask, int maskWidth, std::string &error);
    bool Repeat(std::string &error);
    bool Close(std::string &error);
    // The message for a run cut short, and what it keeps of OUTPUT.
    void Interrupted(std::string &error);

    long long Written() const { return written_; }  // pictures, repeated ones among them

private:
    bool WritePng(std::string &error);

    const DecodeOptions &o_;
    const volatile std::sig_atomic_t &stop_;
    Overwrite overwrite_;  // after one yes at the prompt, the whole PNG sequence
    bool y4m_ = false;
    Y4mWriter y4mOut_;
    int width_ = 0, height_ = 0;
    bool alpha_ = false;
    std::vector<uint8_t> rgba_;  // the PNG's, top row first
    struct {
        std::vector<uint8_t> pixels;
        int stride = 0, rows = 0;
    } last_;  // the last good YUY2 picture
    long long written_ = 0;
};

}  // namespace nflv

#endif
