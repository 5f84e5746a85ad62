// SPDX-License-Identifier: LGPL-2.1-or-later
// What the program says of itself: --help, --encoders, and the codec names its
// messages list, all from the codec rows.
#ifndef NORVANE_FLV_CLI_USAGE_H
#define NORVANE_FLV_CLI_USAGE_H

#include <string>

namespace nflv {

std::string Usage();
// One line a codec, as --video and --audio spell them, so scripts can tell which
// rows of a job can run.
std::string EncodersText();

// The codecs as the parser's messages list them.
std::string VideoNames();      // --video's: h263, vp6, vp6a, h264 or none
std::string AudioNames();      // --audio's: mp3, aac or none
std::string VideoSpellings();  // -c:v's: flv (or h263), vp6, vp6a, h264 (or libx264)
std::string AudioSpellings();  // -c:a's: mp3 (or libmp3lame) or aac

}  // namespace nflv

#endif
