// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/memory.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace nflv {

namespace {

// What any encoder or decoder here asks for at once, give or take: a space without
// this much left cannot have held what failed.
constexpr size_t kHeadroom = size_t{64} << 20;
constexpr size_t kPiece = size_t{16} << 20;

// Asked for in pieces, so that a fragmented space counts what it holds; nothing is kept.
bool AddressSpaceLeft(size_t bytes) {
    std::vector<void *> pieces;
    bool enough = true;
    for (size_t got = 0; got < bytes; got += kPiece) {
        void *p = mmap(nullptr, kPiece, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) {
            enough = false;
            break;
        }
        pieces.push_back(p);
    }
    for (void *p : pieces) munmap(p, kPiece);
    return enough;
}

}  // namespace

bool MemoryShort(int errorNumber) {
    if (errorNumber == ENOMEM) return true;
    try {
        return !AddressSpaceLeft(kHeadroom);
    } catch (const std::bad_alloc &) {
        return true;
    }
}

std::string ThreadFailure(int errorNumber) {
    // What pthread_create says when a stack cannot be had, or the user's threads are all taken.
    if (errorNumber == EAGAIN) return "not enough memory or too many threads";
    return std::strerror(errorNumber);
}

}  // namespace nflv
