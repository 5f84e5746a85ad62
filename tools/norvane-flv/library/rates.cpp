// SPDX-License-Identifier: LGPL-2.1-or-later
#include "library/rates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "library/codec_table.h"

namespace nflv {

namespace {

// The frame rate every codec of the library assumes (the settings record has none).
constexpr double kLibraryFrameRate = 25;
// Below 1 kbit/s at the library's 25 frames a second no codec gives anything near.
constexpr uint32_t kLeastVideoRate = 1000;
constexpr double kColourShare = 0.85, kAlphaShare = 0.15;  // as the library splits VP6 alpha's rate
// A rate the codec gives within this share of the one asked is the one asked: rate
// control is not closer than that anyway.
constexpr double kRateTolerance = 0.01;

// The rate the engine then aims at, at 25 frames a second. VP6 alpha gives its two
// streams their shares, each whole kbit/s and at least 1.
double GivenRate(VideoCodec codec, uint32_t rate) {
    const VideoRow &row = Row(codec);
    if (row.rate.unit != RateUnit::kKbpsShares) return EngineRate(codec, rate);
    const auto share = [&](double part) {
        return std::clamp(std::floor(std::floor(rate * part) / 1000), 1.0, row.rate.mostKbps) * 1000;
    };
    return share(kColourShare) + share(kAlphaShare);
}

// The most the engine takes, at 25 frames a second.
double MostRate(VideoCodec codec) {
    const VideoRow &row = Row(codec);
    return row.rate.unit == RateUnit::kBits ? UINT32_MAX : row.rate.mostKbps * 1000;
}

// As -b:v and -b:a take it: 800k, 4000M, 1500.
std::string RateOption(uint32_t bitRate) {
    if (bitRate >= 1000000 && bitRate % 1000000 == 0) return std::to_string(bitRate / 1000000) + "M";
    if (bitRate >= 1000 && bitRate % 1000 == 0) return std::to_string(bitRate / 1000) + "k";
    return std::to_string(bitRate);
}

// LAME's rates, in kbit/s: MPEG-1 Layer III at 44.1 kHz, MPEG-2 at 22.05 kHz, MPEG-2.5 at 11.025 kHz.
const std::vector<uint32_t> &Mp3Rates(int sampleRate) {
    static const std::vector<uint32_t> mpeg1 = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const std::vector<uint32_t> mpeg2 = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const std::vector<uint32_t> mpeg25 = {8, 16, 24, 32, 40, 48, 56, 64};
    return sampleRate >= 32000 ? mpeg1 : sampleRate >= 16000 ? mpeg2 : mpeg25;
}

// The least AAC rate FFmpeg's encoder meets (on noise and on tones; below it, it gives
// this much anyway), per channel count at each stream rate.
uint32_t LeastAacRate(int sampleRate, int channels) {
    if (sampleRate <= 11025) return channels == 2 ? 12000 : 8000;
    if (sampleRate <= 22050) return channels == 2 ? 16000 : 12000;
    return channels == 2 ? 20000 : 16000;
}

// FFmpeg's AAC encoder spends at most 6144 bits a channel on a frame of 1024 samples.
uint32_t MostAacRate(int sampleRate, int channels) { return static_cast<uint32_t>(6 * channels * sampleRate); }

// The rate asked for is under any a codec gives: most likely kbit/s were meant.
std::string TooLow(const char *codec, const char *option, const char *what, uint32_t asked, uint32_t least,
                   const std::string &where) {
    std::string e = std::string("the ") + codec + " encoder refuses " + option + " " + RateOption(asked) + " (the " +
                    what + "): it gives " + Kbps(least) + " at the least" + where;
    if (asked < 1000) e += "; " + std::to_string(asked) + "k is " + std::to_string(asked) + " kbit/s";
    return e;
}

}  // namespace

uint32_t EngineRate(VideoCodec codec, uint32_t rate) {
    const VideoRow &row = Row(codec);
    if (row.rate.unit != RateUnit::kKbps) return rate;
    return static_cast<uint32_t>(std::clamp(std::round(rate / 1000.0), 1.0, row.rate.mostKbps) * 1000);
}

std::string Kbps(uint32_t bitRate) {
    return bitRate % 1000 ? std::to_string(bitRate) + " bit/s" : std::to_string(bitRate / 1000) + " kbit/s";
}

uint32_t LibraryBitRate(uint32_t bitRate, Rational frameRate) {
    if (bitRate == 0 || frameRate.num <= 0 || frameRate.den <= 0) return bitRate;
    const double scaled = std::round(static_cast<double>(bitRate) * kLibraryFrameRate * frameRate.den / frameRate.num);
    return static_cast<uint32_t>(std::clamp(scaled, 1.0, static_cast<double>(UINT32_MAX)));
}

bool ChooseVideoRate(VideoCodec codec, uint32_t asked, Rational frameRate, RateChoice &choice, std::string &error) {
    const char *name = VideoCodecName(codec);
    const double perLibrary = frameRate.num > 0 && frameRate.den > 0 ? frameRate.Value() / kLibraryFrameRate : 1.0;
    const auto user = [&](double rate) { return static_cast<uint32_t>(std::clamp(std::round(rate * perLibrary), 1.0, 4294967295.0)); };
    char fps[32];
    std::snprintf(fps, sizeof fps, "%g", frameRate.num > 0 && frameRate.den > 0 ? frameRate.Value() : kLibraryFrameRate);
    const std::string at = std::string(" at ") + fps + " frames a second";
    choice = RateChoice{};
    const uint32_t rate = LibraryBitRate(asked, frameRate);
    if (rate < kLeastVideoRate) {
        error = TooLow(name, "-b:v", "video bit rate", asked, user(kLeastVideoRate), at);
        return false;
    }
    choice.rate = asked;
    if (rate > MostRate(codec)) {
        choice.rate = user(MostRate(codec));
        choice.warning = "-b:v " + RateOption(asked) + " is more than " + name + " gives; using " +
                         Kbps(user(GivenRate(codec, LibraryBitRate(choice.rate, frameRate))));
        return true;
    }
    const uint32_t given = user(GivenRate(codec, rate));
    if (std::abs(static_cast<double>(given) - asked) > kRateTolerance * asked)
        choice.warning = "-b:v " + RateOption(asked) + ": " + name + " has no such rate" + at + "; using " + Kbps(given) +
                         ", the nearest";
    return true;
}

bool ChooseAudioRate(AudioCodec codec, int sampleRate, int channels, uint32_t asked, RateChoice &choice,
                     std::string &error) {
    const char *name = AudioCodecName(codec);
    const std::string at = " at " + std::to_string(sampleRate) + " Hz" +
                           (codec == AudioCodec::kAac ? channels == 2 ? " in stereo" : " in mono" : "");
    uint32_t least = 0, most = 0, nearest = asked;
    if (codec == AudioCodec::kMp3) {
        const auto &kbps = Mp3Rates(sampleRate);
        least = kbps.front() * 1000;
        most = kbps.back() * 1000;
        // As LAME picks: the nearest, the lower of two as near.
        const auto off = [&](uint32_t r) { return r > asked ? r - asked : asked - r; };
        nearest = least;
        for (const uint32_t k : kbps)
            if (off(k * 1000) < off(nearest)) nearest = k * 1000;
    } else {
        least = LeastAacRate(sampleRate, channels);
        most = MostAacRate(sampleRate, channels);
    }
    choice = RateChoice{};
    if (asked < 1000) {
        error = TooLow(name, "-b:a", "audio bit rate", asked, least, at);
        return false;
    }
    choice.rate = std::clamp(nearest, least, most);
    const std::string using_ = "; using " + Kbps(choice.rate);
    if (asked < least) {
        choice.warning = "-b:a " + RateOption(asked) + ": " + name + at + " gives " + Kbps(least) + " at the least" + using_;
    } else if (asked > most) {
        choice.warning = "-b:a " + RateOption(asked) + ": " + name + at + " gives " + Kbps(most) + " at the most" + using_;
    } else if (choice.rate != asked) {
        choice.warning = "-b:a " + RateOption(asked) + ": " + name + at + " has no such rate" + using_ + ", the nearest";
    }
    return true;
}

}  // namespace nflv
