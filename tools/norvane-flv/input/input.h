// SPDX-License-Identifier: LGPL-2.1-or-later
// Inputs of the encoder's main loop: libavformat's reader and the built-in test
// source. Both hand out 32-bit BGRA pictures (top row first, no gaps between
// rows) and interleaved signed 16-bit PCM, converted to the form Start asks for.
#ifndef NORVANE_FLV_INPUT_INPUT_H
#define NORVANE_FLV_INPUT_INPUT_H

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/media.h"

namespace nflv {

// What the source holds, before any conversion.
struct SourceInfo {
    bool hasVideo = false;
    int width = 0;
    int height = 0;
    Rational frameRate;  // nominal; unset when the source does not say
    Rational sampleAspect;  // width of a pixel over its height; unset: square

    bool hasAudio = false;
    int sampleRate = 0;
    int channels = 0;

    double duration = 0;  // seconds; 0 when unknown
    bool live = false;    // comes at its own pace: a capture device or a network stream
    std::vector<std::pair<std::string, std::string>> tags;  // the container's, keys in lower case
};

// What the encoder wants. A stream not wanted is dropped.
struct Target {
    bool video = false;
    int width = 0;
    int height = 0;
    Rational frameRate;  // the pace of generated pictures; readers keep the source's times

    bool audio = false;
    int sampleRate = 0;
    int channels = 0;
};

struct Event {
    enum Kind { kPicture, kSamples } kind = kPicture;
    // kPicture: valid until the next Read.
    const uint8_t *bgra = nullptr;
    double time = 0;      // seconds from the start of the source
    double duration = 0;  // seconds; 0 when unknown
    bool late = false;    // held to the wall clock (Paced): due too long ago to be shown
    // kSamples: `frames` frames of Target::channels samples, valid until the next Read.
    const int16_t *pcm = nullptr;
    int frames = 0;
};

class Input {
public:
    virtual ~Input() = default;
    virtual const SourceInfo &Source() const = 0;
    virtual bool Start(const Target &target, std::string &error) = 0;
    // The next event; false at the end of the source, or on failure with `error` set.
    virtual bool Read(Event &event, std::string &error) = 0;
    // After Start, before the first Read: goes close to `seconds`. Pictures keep the
    // source's times (a few from before `seconds` may come first); the audio then
    // starts exactly at `seconds`. False: the source cannot seek, nothing changed.
    virtual bool Seek(double) { return false; }
    // True when a picture stays valid until the Read after the one that hands out
    // the next picture, so that a reader may keep it instead of a copy.
    virtual bool KeepsLastPicture() const { return false; }
    // After Read returned false without an error: why the input ended before its
    // own end (a network input that stopped sending); empty when it did not. What
    // came before is whole and is kept.
    virtual std::string EndedEarly() const { return {}; }
};

// How OpenMediaFile reads its input, as ffmpeg's options before -i say.
struct MediaOptions {
    std::string format;  // -f: a demuxer or capture device by name; empty: guessed
    std::vector<std::pair<std::string, std::string>> demuxer;  // -video_size, -framerate
    // A network input that sends nothing for this long ends; 0: waits for ever.
    double timeoutSeconds = 0;
};

// Reading stops with an error once `stop` is set, even inside a read that waits.
std::unique_ptr<Input> OpenMediaFile(const std::string &path, std::string &error,
                                     const volatile std::sig_atomic_t *stop = nullptr,
                                     const MediaOptions &options = {});
std::unique_ptr<Input> OpenTestSource(double seconds);

// The part of `inner` from `start` seconds on, `length` seconds long (0: to the end),
// with times counted from `start`: -ss, -t and -to.
std::unique_ptr<Input> Trim(std::unique_ptr<Input> inner, double start, double length);

}  // namespace nflv

#endif
