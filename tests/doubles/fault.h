// SPDX-License-Identifier: LGPL-2.1-or-later
// How a double's armed message or call goes wrong: it answers with its
// failure (Fail), or throws std::bad_alloc as C++ code under it running out
// of memory would (Throw).
#ifndef NORVANE_TESTS_FAULT_H
#define NORVANE_TESTS_FAULT_H

namespace testdouble {

enum class Fault { Fail, Throw };

}  // namespace testdouble

#endif
