// SPDX-License-Identifier: LGPL-2.1-or-later
// Running short of memory, told apart from other failures and said in words: the
// library answers only 0 or 1, and a thread that will not start throws.
#ifndef NORVANE_FLV_COMMON_MEMORY_H
#define NORVANE_FLV_COMMON_MEMORY_H

#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace nflv {

// Whether memory ran short in a call that failed: the errno it left says so, or the
// address space has not a few tens of megabytes left to give.
bool MemoryShort(int errorNumber);

// Why a thread did not start, from pthread_create's or std::thread's error number.
std::string ThreadFailure(int errorNumber);

// Starts `thread` running `work`; false, with a message, when it cannot.
template <typename Work>
bool StartThread(std::thread &thread, Work &&work, std::string &error) {
    try {
        thread = std::thread(std::forward<Work>(work));
        return true;
    } catch (const std::system_error &e) {
        error = "cannot start a thread: " + ThreadFailure(e.code().value());
    } catch (const std::bad_alloc &) {
        error = "cannot start a thread: not enough memory";
    }
    return false;
}

}  // namespace nflv

#endif
