// SPDX-License-Identifier: LGPL-2.1-or-later
// C callers cannot take an exception: a C entry point runs its body through
// CatchAll, so that whatever C++ throws inside (std::bad_alloc above all)
// comes out as the entry point's own failure result.
#ifndef NORVANE_ENGINES_C_ENTRY_H
#define NORVANE_ENGINES_C_ENTRY_H

#ifdef __cplusplus

namespace norvane {

template <class Result, class Body>
Result CatchAll(Result failure, Body &&body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

// Entry points without a result.
template <class Body>
void CatchAll(Body &&body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

}  // namespace norvane

#endif

#endif
