// SPDX-License-Identifier: LGPL-2.1-or-later
// Bit rates as the codecs give them: what the library is handed for the rate a
// user asks, and which rate comes out.
#ifndef NORVANE_FLV_LIBRARY_RATES_H
#define NORVANE_FLV_LIBRARY_RATES_H

#include <cstdint>
#include <string>

#include "common/media.h"

namespace nflv {

// The library budgets each frame as 1/25 s of its bit rate; this is the rate to hand
// it so that frames at `frameRate` add up to `bitRate`.
uint32_t LibraryBitRate(uint32_t bitRate, Rational frameRate);

// What the engine is handed for a rate at 25 frames a second: whole kbit/s where it counts in them.
uint32_t EngineRate(VideoCodec codec, uint32_t rate);

// What a codec makes of a bit rate: `rate` goes into the setup (video: at the
// stream's frame rate), and where the codec gives another rate than the one asked
// (past its least or most, or between the rates it has), `warning` names the one it
// gives. False, with a message, for a rate under 1 kbit/s (at the library's 25 frames
// a second) that no codec here gives: most likely kbit/s were meant.
struct RateChoice {
    uint32_t rate = 0;
    std::string warning;
};
bool ChooseVideoRate(VideoCodec codec, uint32_t asked, Rational frameRate, RateChoice &choice, std::string &error);
bool ChooseAudioRate(AudioCodec codec, int sampleRate, int channels, uint32_t asked, RateChoice &choice,
                     std::string &error);

// "800 kbit/s", or "1500 bit/s" where it is not whole kbit/s.
std::string Kbps(uint32_t bitRate);

}  // namespace nflv

#endif
