// SPDX-License-Identifier: LGPL-2.1-or-later
// Decoded frames into the forms Start asks for: pictures packed BGRA of the
// target's size with libswscale, sound interleaved s16 at the target's rate and
// channels with libswresample.
#ifndef NORVANE_FLV_INPUT_CONVERT_H
#define NORVANE_FLV_INPUT_CONVERT_H

extern "C" {
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <vector>

#include "input/input.h"

namespace nflv {

class PictureConverter {
public:
    PictureConverter() = default;
    PictureConverter(const PictureConverter &) = delete;
    PictureConverter &operator=(const PictureConverter &) = delete;
    ~PictureConverter();

    // False when memory runs out.
    bool Start(int width, int height);
    // `packed` stays valid until the next call. False with `code` 0 when no scaler
    // takes the frame's form, else libswscale's error.
    bool Convert(const AVFrame *frame, const uint8_t *&packed, int &code);

private:
    void Rebuild(const AVFrame *frame);

    int width_ = 0, height_ = 0;
    AVFrame *bgra_ = nullptr;
    std::vector<uint8_t> packed_;  // where rows with gaps between them are copied without
    SwsContext *sws_ = nullptr;
    struct {
        int width = 0, height = 0;
        AVPixelFormat format = AV_PIX_FMT_NONE;
        bool details = false;  // colour space and range set on the scaler
        AVColorSpace space = AVCOL_SPC_UNSPECIFIED;
        AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    } from_;  // what the scaler was made for
};

class SoundConverter {
public:
    SoundConverter() = default;
    SoundConverter(const SoundConverter &) = delete;
    SoundConverter &operator=(const SoundConverter &) = delete;
    ~SoundConverter() { swr_free(&swr_); }

    void Start(int rate, int channels) {
        rate_ = rate;
        channels_ = channels;
    }
    // The samples event for one decoded frame that starts `start` seconds after the
    // point the input starts or was sought to (`timed` false: unknown): sound that
    // starts late gets silence in front, sound from before the point is dropped.
    // Returns the frames handed out in `e`, 0 for none yet, -1 on failure with
    // `code` (0: no resampler for the frame's form).
    int Convert(const AVFrame *frame, bool timed, double start, Event &e, int &code);
    // At the end of the input, once: what the resampler still holds.
    int Flush(Event &e, int &code);

private:
    bool Make(const AVFrame *frame);
    int Resample(const uint8_t **in, int frames, Event &e, int &code);

    int rate_ = 0, channels_ = 0;
    SwrContext *swr_ = nullptr;
    struct {
        int rate = 0, format = -1, channels = 0;
    } from_;  // what the resampler was made for
    bool started_ = false, flushed_ = false;
    int lead_ = 0;        // frames of silence still to put in front
    long long skip_ = 0;  // frames still to drop
    std::vector<int16_t> pcm_;
};

}  // namespace nflv

#endif
