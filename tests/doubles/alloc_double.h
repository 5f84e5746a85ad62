// SPDX-License-Identifier: LGPL-2.1-or-later
// Makes chosen buffer allocations of the code under test fail. The codec
// classes allocate their buffers with nothrow array new, which this double
// replaces for the whole test program; every other allocation is untouched.
#ifndef NORVANE_TESTS_ALLOC_DOUBLE_H
#define NORVANE_TESTS_ALLOC_DOUBLE_H

#include <cstddef>

namespace testdouble {

// The `nth` (0: the next) nothrow array allocation of exactly `bytes` bytes
// from now on returns null. Several may be armed at once.
void FailAllocation(size_t bytes, int nth = 0);
void ClearAllocationFailures();
// Allocations that were made to fail since the last clear.
int FailedAllocations();

}  // namespace testdouble

#endif
