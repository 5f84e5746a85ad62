// Inputs of the encoder's main loop: libavformat's reader and the built-in test
// source. Both hand out 32-bit BGRA pictures (top row first, no gaps between
// rows) and interleaved signed 16-bit PCM, converted to the form Start asks for.
#ifndef NORVANE_FLV_INPUT_H
#define NORVANE_FLV_INPUT_H

#include <cstdint>
#include <memory>
#include <string>

#include "options.h"

namespace nflv {

// What the source holds, before any conversion.
struct SourceInfo {
    bool hasVideo = false;
    int width = 0;
    int height = 0;
    Rational frameRate;  // nominal; unset when the source does not say

    bool hasAudio = false;
    int sampleRate = 0;
    int channels = 0;

    double duration = 0;  // seconds; 0 when unknown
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
    // True when a picture stays valid until the Read after the one that hands out
    // the next picture, so that a reader may keep it instead of a copy.
    virtual bool KeepsLastPicture() const { return false; }
};

std::unique_ptr<Input> OpenMediaFile(const std::string &path, std::string &error);
std::unique_ptr<Input> OpenTestSource(double seconds);

}  // namespace nflv

#endif
