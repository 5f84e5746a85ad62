// SPDX-License-Identifier: LGPL-2.1-or-later
#include "decode/vp6_stream.h"

#include <cerrno>

#include "common/memory.h"

namespace nflv {

// Keeps the cropped size that Decode() later checks pictures against, while the decoders run at
// the coded size. 20 by 15 macroblocks with adjust 0x48 give 320x240 coded and 316x232 kept.
bool Vp6Stream::Open(const Vp6KeyFrame &key, uint8_t adjust, bool yuy2, bool alpha, const std::string &input,
                     std::string &error) {
    const int codedWidth = key.mbCols * 16, codedHeight = key.mbRows * 16;
    // The size adjustment crops the coded picture on the right and at the bottom.
    width_ = codedWidth - (adjust >> 4);
    height_ = codedHeight - (adjust & 0x0F);
    // Each crop is at most 15 and a macroblock is 16, so only a zero count in the key ends here.
    if (width_ <= 0 || height_ <= 0) {
        error = "'" + input + "': the first VP6 key frame has no picture size";
        return false;
    }
    const std::string size = std::to_string(codedWidth) + "x" + std::to_string(codedHeight) + " pictures";
    // Cleared so that a value left by an earlier call is not taken for this one running out of
    // memory.
    errno = 0;
    if (!colour_.Open(yuy2 ? Vp6Decoder::Pixels::kYuy2 : Vp6Decoder::Pixels::kRgb32, codedWidth, codedHeight)) {
        error = (MemoryShort(errno) ? "not enough memory to open the VP6 decoder for "
                                    : "the VP6 decoder failed to open for ") + size;
        return false;
    }
    // The alpha stream is a VP6 stream of its own whose luma is the alpha byte.
    if (alpha) {
        errno = 0;
        if (!alpha_.Open(Vp6Decoder::Pixels::kYuy2, codedWidth, codedHeight)) {
            error = (MemoryShort(errno) ? "not enough memory to open the VP6 decoder for the alpha stream of "
                                        : "the VP6 decoder failed to open for the alpha stream of ") + size;
            return false;
        }
    }
    // Set last, so a failed alpha decoder leaves IsOpen() false although the colour decoder
    // opened.
    open_ = true;
    return true;
}

bool Vp6Stream::Decode(const Vp6Tag &tag, Picture &p) {
    p = Picture{};
    errno = 0;
    if (!colour_.Decode(tag.colour, tag.colourSize, p.pixels, p.width, p.height) || p.width < width_ ||
        p.height < height_)
        return false;
    int maskHeight = 0;
    errno = 0;
    // With no alpha decoder or no alpha bytes the frame still succeeds, and the mask stays null.
    return !alpha_.Available() || tag.alphaSize == 0 ||
           (alpha_.Decode(tag.alpha, tag.alphaSize, p.mask, p.maskWidth, maskHeight) && p.maskWidth >= width_ &&
            maskHeight >= height_);
}

}  // namespace nflv
