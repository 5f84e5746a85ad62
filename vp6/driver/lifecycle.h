// SPDX-License-Identifier: LGPL-2.1-or-later
// The driver messages that the compressor and the decompressor answer alike:
// the load, enable, disable and free notices, DRV_OPEN (a new instance, or
// none for another driver type or a mode this direction does not serve) and
// DRV_CLOSE.
#ifndef NORVANE_VP6_DRIVER_LIFECYCLE_H
#define NORVANE_VP6_DRIVER_LIFECYCLE_H

#include <new>

#include "vfw_calls.h"
#include "vp6_codec.h"

namespace vp6 {

// True when `msg` is one of those messages, its answer in *answer.
template <class Instance, class RefusesMode>
bool answer_lifecycle(Instance *inst, UINT msg, LPARAM p2, RefusesMode refuses_mode, LRESULT *answer) {
    switch (msg) {
    case DRV_LOAD:
    case DRV_FREE:
    case DRV_ENABLE:
    case DRV_DISABLE:
        *answer = 1;
        return true;
    case DRV_OPEN: {
        auto *open = reinterpret_cast<ICOPEN *>(p2);
        *answer = 0;
        if (open && open->fccType != vp6codec::kFccVidc && open->fccType != 0) return true;
        if (open && refuses_mode(open->dwFlags)) {
            open->dwError = ICERR_UNSUPPORTED;
            return true;
        }
        // Set first: a constructor that throws leaves no chance to set it.
        if (open) open->dwError = ICERR_MEMORY;
        auto *made = new (std::nothrow) Instance();
        if (open && made) open->dwError = ICERR_OK;
        *answer = reinterpret_cast<LRESULT>(made);
        return true;
    }
    case DRV_CLOSE:
        delete inst;
        *answer = 1;
        return true;
    default:
        return false;
    }
}

}  // namespace vp6

#endif
