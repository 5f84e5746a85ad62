// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading, decoding and converting on a thread of their own, a few events ahead
// of the encoders, so that both sides work at once.
#ifndef NORVANE_FLV_INPUT_READ_AHEAD_H
#define NORVANE_FLV_INPUT_READ_AHEAD_H

#include <csignal>
#include <memory>

#include "input/input.h"

namespace nflv {

// Wraps `inner`: Start starts it and the reading thread; Read hands out, in the
// same order, copies of what `inner` gave, and keeps the last picture (see
// Input::KeepsLastPicture). Once `stop` is set, Read fails with
// "interrupted" instead of waiting. The thread ends with the wrapper; one still
// inside a read of a quiet pipe after a second is left to the end of the process.
std::unique_ptr<Input> ReadAhead(std::unique_ptr<Input> inner, const volatile std::sig_atomic_t &stop);

}  // namespace nflv

#endif
