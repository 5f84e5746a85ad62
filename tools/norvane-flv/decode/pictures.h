// SPDX-License-Identifier: LGPL-2.1-or-later
// Where decoded pictures go: a YUV4MPEG2 file or a numbered PNG sequence.
#ifndef NORVANE_FLV_DECODE_PICTURES_H
#define NORVANE_FLV_DECODE_PICTURES_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/media.h"
#include "output/output.h"

namespace nflv {

// How a Y4M file samples chroma: 4:2:0 with the samples between the rows
// (C420jpeg), or 4:2:2.
enum class Y4mChroma { k420, k422 };

// Planar YUV from packed YUY2 pictures (bytes Y0 U Y1 V, top row first) that a
// 4:2:0 picture was packed into: 4:2:2 keeps every row's chroma, 4:2:0 takes the
// chroma of the second row of each pair, where libswscale's packing puts the
// 4:2:0 row unchanged (it fills the first by interpolating, or repeats).
// A file is written aside and put in place on Close; "-" is standard output.
class Y4mWriter {
public:
    Y4mWriter() = default;
    Y4mWriter(const Y4mWriter &) = delete;
    Y4mWriter &operator=(const Y4mWriter &) = delete;
    ~Y4mWriter() = default;

    // A change of `cancel` while Close puts the file in place gives it up.
    bool Open(const std::string &path, int width, int height, Rational rate, Y4mChroma chroma, std::string &error,
              const volatile std::sig_atomic_t *cancel = nullptr);
    // `stride`: bytes from one row to the next; `rows`: the rows there are, at
    // least the height opened (a coded picture's rows beyond it give chroma).
    bool WriteYuy2(const uint8_t *yuy2, int stride, int rows, std::string &error);
    bool Close(std::string &error);
    bool IsOpen() const { return sink_ != nullptr; }
    // Whether the file is written aside and put in place at Close (see OpenOutput).
    bool WritesAside() const { return sink_ && sink_->Seekable(); }

private:
    std::string path_;
    std::unique_ptr<Sink> sink_;
    int width_ = 0, height_ = 0;
    Y4mChroma chroma_ = Y4mChroma::k420;
    std::vector<uint8_t> planes_;
};

// Expands a name into a numbered sequence: "a-%04d.png" as printf would, "a.png" as
// "a-000001.png", ... Fails on any other use of '%'.
bool PngSequenceName(const std::string &pattern, long long number, std::string &name);

// One PNG file from 8-bit RGBA rows, top row first; `alpha` false keeps only RGB.
// Written aside and put in place, as every output is.
bool WritePng(const std::string &path, const uint8_t *rgba, int width, int height, int stride, bool alpha,
              std::string &error);

}  // namespace nflv

#endif
