// SPDX-License-Identifier: LGPL-2.1-or-later
// A recording stand-in for the encoder bridge. Every call is recorded with
// its arguments in order; results are scripted per call; open handles are
// counted. VideoEncoder_SwapImageRowOrder really reverses the rows.
#ifndef NORVANE_TESTS_VANTOR_DOUBLE_H
#define NORVANE_TESTS_VANTOR_DOUBLE_H

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fault.h"
#include "vantor.h"

namespace testdouble {

struct VantorCall {
    std::string fn;
    // Integer and pointer arguments in order; pointers as their addresses.
    std::vector<int64_t> args;
    double frameRate = 0;  // VideoEncoder_Open only
    int inSize = 0;        // *room on entry to an encode call
    int inFlag = 0;        // *bIsKey (video) or *duration (audio) on entry
};

struct EncodeReply {
    int result = 1;
    std::vector<uint8_t> bytes;  // written at the output address; must fit the room
    int isKey = 0;               // video only
};

class VantorDouble {
public:
    static VantorDouble &Get();

    // Forgets every call and script; handles still open are forgotten too.
    void Reset();

    // Scripts, consumed front first; when empty the defaults apply.
    std::deque<bool> videoOpenAccepts;  // default: accept
    std::deque<bool> audioOpenAccepts;
    std::deque<EncodeReply> videoReplies;
    EncodeReply videoDefault;
    std::deque<EncodeReply> audioReplies;
    EncodeReply audioDefault;
    bool videoExtraPresent = false;
    std::vector<uint8_t> videoExtra;
    bool audioExtraPresent = false;
    std::vector<uint8_t> audioExtra;
    // Functions, by name, that go wrong on every call while armed: they
    // return 0 or null, writing nothing, or throw.
    std::map<std::string, Fault> faults;

    std::vector<VantorCall> calls;
    std::vector<VantorCall> CallsTo(const std::string &fn) const;
    std::vector<std::string> Names() const;
    int OpenHandles() const { return static_cast<int>(open_.size()); }
    int BadCloses() const { return badCloses_; }

    // Used by the recording functions.
    std::recursive_mutex mutex;
    VantorHandle NewHandle();
    // True when `fn` is armed to fail; throws when it is armed to throw.
    bool Faulted(const std::string &fn) const;
    void CloseHandle(VantorHandle handle);
    bool IsOpen(VantorHandle handle) const { return open_.count(handle) != 0; }

private:
    std::set<VantorHandle> open_;
    uintptr_t next_ = 0x10000;
    int badCloses_ = 0;
};

inline int64_t Ptr(const void *p) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(p)); }

}  // namespace testdouble

#endif
