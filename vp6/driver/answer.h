// SPDX-License-Identifier: LGPL-2.1-or-later
// What a driver function answers when a message's work throws: no instance
// for DRV_OPEN, ICERR_MEMORY for every other message (what runs out there is
// memory, and callers of ICM_* take any non-zero answer as a refusal).
#ifndef NORVANE_VP6_DRIVER_ANSWER_H
#define NORVANE_VP6_DRIVER_ANSWER_H

#include <vfw_calls.h>

#include "c_entry.h"

namespace vp6 {

inline LRESULT failure_answer(UINT msg) { return msg == DRV_OPEN ? 0 : static_cast<LRESULT>(ICERR_MEMORY); }

template <class Body>
LRESULT answer(UINT msg, Body &&body) {
    return norvane::CatchAll(failure_answer(msg), body);
}

}  // namespace vp6

#endif
