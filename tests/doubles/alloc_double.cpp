// SPDX-License-Identifier: LGPL-2.1-or-later
#include "alloc_double.h"

#include <mutex>
#include <new>
#include <vector>

namespace {

// One pending failure: the exact size it waits for and how many allocations of that size to let
// through first.
struct Armed {
    size_t bytes;
    int skip;
};

std::mutex g_mutex;
std::vector<Armed> g_armed;
int g_failed = 0;

bool ShouldFail(size_t bytes) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto it = g_armed.begin(); it != g_armed.end(); ++it) {
        if (it->bytes != bytes) continue;
        // Only requests of the matching size count down. With skip 2, two succeed and the third
        // fails. A request that passes here is still offered to later entries, so several entries
        // of one size count side by side.
        if (it->skip-- > 0) continue;
        // Each entry fires once; erasing it invalidates the iterator, which is why the function
        // returns at once.
        g_armed.erase(it);
        ++g_failed;
        return true;
    }
    return false;
}

}  // namespace

namespace testdouble {

void FailAllocation(size_t bytes, int nth) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_armed.push_back({bytes, nth});
}

void ClearAllocationFailures() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_armed.clear();
    g_failed = 0;
}

int FailedAllocations() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_failed;
}

}  // namespace testdouble

// Allocates through the ordinary array new, so that what it returns is
// released by the ordinary array delete.
void *operator new[](std::size_t bytes, const std::nothrow_t &) noexcept {
    if (ShouldFail(bytes)) return nullptr;
    try {
        // The throwing form is called on purpose: the nothrow form would come back to this
        // function without end.
        return ::operator new[](bytes);
    } catch (...) {
        return nullptr;
    }
}
