// SPDX-License-Identifier: LGPL-2.1-or-later
// Any bytes through the host's MP3 frame splitter: the frames it finds lie
// end to end inside the data and cover all of it, each a Layer III frame
// that parses alone.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "library/audio_frames.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<nflv::Mp3Frame> frames;
    if (nflv::SplitMp3Frames(data, size, frames)) {
        size_t at = 0;
        for (const nflv::Mp3Frame &f : frames) {
            FUZZ_CHECK(f.offset == at && f.size > 0 && f.offset + f.size <= size);
            FUZZ_CHECK(f.samples == 1152 || f.samples == 576);
            nflv::Mp3Frame alone;
            FUZZ_CHECK(nflv::ParseMp3Frame(data + f.offset, f.size, alone) && alone.size == f.size);
            at += f.size;
        }
        FUZZ_CHECK(at == size);
    }
    nflv::AacConfig config;
    nflv::ParseAudioSpecificConfig(data, size, config);
    return 0;
}
