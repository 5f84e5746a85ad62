// SPDX-License-Identifier: LGPL-2.1-or-later
#include "vantor_double.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace testdouble {

// Plays the Vantor bridge for tests: the C functions below all work on this one shared instance,
// under its mutex. Each records its call first; the open, encode and extra-data functions then
// look for an armed fault and, failing that, answer from what the test has set up, so a failed
// call still appears in the log. Opening hands out invented handles, encoding copies a scripted
// reply into the caller's buffer, and closing checks the handle against those still open. Script
// and log last until Reset.
VantorDouble &VantorDouble::Get() {
    static VantorDouble instance;
    return instance;
}

void VantorDouble::Reset() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    videoOpenAccepts.clear();
    audioOpenAccepts.clear();
    videoReplies.clear();
    videoDefault = EncodeReply{};
    audioReplies.clear();
    audioDefault = EncodeReply{};
    videoExtraPresent = false;
    videoExtra.clear();
    audioExtraPresent = false;
    audioExtra.clear();
    faults.clear();
    calls.clear();
    // Handles given out earlier are forgotten, so closing one after a reset counts as a bad close.
    // next_ is not rewound, which keeps new handles distinct from the old ones.
    open_.clear();
    badCloses_ = 0;
}

// Returns copies in call order, so calls recorded later do not change a result already taken.
std::vector<VantorCall> VantorDouble::CallsTo(const std::string &fn) const {
    std::vector<VantorCall> out;
    for (const auto &c : calls)
        if (c.fn == fn) out.push_back(c);
    return out;
}

std::vector<std::string> VantorDouble::Names() const {
    std::vector<std::string> out;
    for (const auto &c : calls) out.push_back(c.fn);
    return out;
}

// The lookup does not use the fault up: once armed, it hits every later call to that function
// until it is removed or Reset runs. When it throws, the caller's lock_guard releases the mutex.
bool VantorDouble::Faulted(const std::string &fn) const {
    const auto fault = faults.find(fn);
    if (fault == faults.end()) return false;
    // As an allocation that failed leaves it.
    if (fault->second == Fault::Throw) {
        errno = ENOMEM;
        throw std::bad_alloc();
    }
    return true;
}

VantorHandle VantorDouble::NewHandle() {
    // The handle is just a number with no object behind it. If next_ were 0x1000, two calls would
    // give 0x1000 and 0x1010.
    auto handle = reinterpret_cast<VantorHandle>(next_);
    next_ += 0x10;
    open_.insert(handle);
    return handle;
}

void VantorDouble::CloseHandle(VantorHandle handle) {
    // erase returns 0 for a handle that is not in the set, so a second close of the same handle is
    // counted, as is one that was never given out.
    if (!open_.erase(handle)) ++badCloses_;
}

namespace {

bool NextAccept(std::deque<bool> &script) {
    // An exhausted script accepts. With {false, true} the first open is refused, and the second
    // and all later ones succeed.
    if (script.empty()) return true;
    bool accept = script.front();
    script.pop_front();
    return accept;
}

EncodeReply NextReply(std::deque<EncodeReply> &script, const EncodeReply &fallback) {
    if (script.empty()) return fallback;
    // Copied before the pop, which destroys the front element. The fallback, by contrast, is never
    // used up.
    EncodeReply reply = script.front();
    script.pop_front();
    return reply;
}

// Writes a reply within the room; a reply that does not fit fails as the
// real bridge does, writing nothing.
int Deliver(VantorDouble &d, const EncodeReply &reply, VantorHandle handle, void *out, int *room) {
    // The caller has already taken the reply from the script, so an encode on a closed handle
    // still consumes one.
    if (!d.IsOpen(handle) || reply.result == 0) return 0;
    if (reply.bytes.size() > static_cast<size_t>(*room)) return 0;
    // An empty vector may have a null data pointer, which memcpy must not be given even for 0
    // bytes.
    if (!reply.bytes.empty()) std::memcpy(out, reply.bytes.data(), reply.bytes.size());
    *room = static_cast<int>(reply.bytes.size());
    // By now *room has changed from capacity to byte count: a 5-byte reply into a room of 100
    // leaves 5, while a room of 4 would have returned 0 and stayed 4.
    return reply.result;
}

}  // namespace

}  // namespace testdouble

using testdouble::Ptr;
using testdouble::VantorCall;
using testdouble::VantorDouble;

extern "C" {

VantorHandle VideoEncoder_Open(int codecId, int width, int height, double frameRate, uint32_t bitRate,
                               int32_t bridgeParam1, int keyFrameInterval, int32_t bridgeParam2,
                               int32_t bridgeParam3) {
    auto &d = VantorDouble::Get();
    std::lock_guard<std::recursive_mutex> lock(d.mutex);
    VantorCall call{"VideoEncoder_Open",
                    {codecId, width, height, bitRate, bridgeParam1, keyFrameInterval, bridgeParam2, bridgeParam3}};
    // The frame rate is a double, so it has its own field beside the argument list.
    call.frameRate = frameRate;
    d.calls.push_back(call);
    // Tested before the accept script, so a faulted open leaves the scripted answers for later
    // calls.
    if (d.Faulted(call.fn)) return nullptr;
    return testdouble::NextAccept(d.videoOpenAccepts) ? d.NewHandle() : nullptr;
}

int VideoEncoder_Encode(VantorHandle handle, const void *picture, int pixelFormat, void *out, int *nSize,
                        int *bIsKey) {
    auto &d = VantorDouble::Get();
    std::lock_guard<std::recursive_mutex> lock(d.mutex);
    VantorCall call{"VideoEncoder_Encode", {Ptr(handle), Ptr(picture), pixelFormat, Ptr(out), Ptr(nSize), Ptr(bIsKey)}};
    // Both values are saved on the way in, because a successful encode overwrites them with the
    // reply's size and key flag.
    call.inSize = *nSize;
    call.inFlag = *bIsKey;
    d.calls.push_back(call);
    if (d.Faulted(call.fn)) return 0;
    const auto reply = testdouble::NextReply(d.videoReplies, d.videoDefault);
    const int result = testdouble::Deliver(d, reply, handle, out, nSize);
    // After a failure the caller's flag keeps the value it came with.
    if (result) *bIsKey = reply.isKey;
    return result;
}

const void *VideoEncoder_GetCodecExtraData(VantorHandle handle, int *size) {
    auto &d = VantorDouble::Get();
    std::lock_guard<std::recursive_mutex> lock(d.mutex);
    d.calls.push_back(VantorCall{"VideoEncoder_GetCodecExtraData", {Ptr(handle), Ptr(size)}});
    if (d.Faulted("VideoEncoder_GetCodecExtraData")) return nullptr;
    // Presence is separate from content: a header that is present but empty reports size 0, while
    // an absent one leaves *size untouched.
    if (!d.videoExtraPresent) return nullptr;
    *size = static_cast<int>(d.videoExtra.size());
    return d.videoExtra.data();
}

void VideoEncoder_Close(VantorHandle handle) {
    auto &d = VantorDouble::Get();
    std::lock_guard<std::recursive_mutex> lock(d.mutex);
    d.calls.push_back(VantorCall{"VideoEncoder_Close", {Ptr(handle)}});
    d.CloseHandle(handle);
}

void VideoEncoder_SwapImageRowOrder(void *dst, const void *src, int bytesPerRow, int rows) {
    auto &d = VantorDouble::Get();
    std::lock_guard<std::recursive_mutex> lock(d.mutex);
    d.calls.push_back(VantorCall{"VideoEncoder_SwapImageRowOrder", {Ptr(dst), Ptr(src), bytesPerRow, rows}});
    auto *to = static_cast<unsigned char *>(dst);
    const auto *from = static_cast<const unsigned char *>(src);
    const auto row = static_cast<size_t>(bytesPerRow);
    // Does the real work, so tests can compare the pixels. With 3 rows, target rows 0, 1, 2 come
    // from source rows 2, 1, 0. The offsets are computed in size_t to avoid int overflow, and the
    // two buffers must not overlap.
    for (int r = 0; r < rows; ++r) std::memcpy(to + static_cast<size_t>(r) * row, from + static_cast<size_t>(rows - 1 - r) * row, row);
}

VantorHandle AudioEncoder_Open(int codecId, uint32_t bitRate, int sampleRate, int channels, int flag) {
    auto &d = VantorDouble::Get();
    std::lock_guard<std::recursive_mutex> lock(d.mutex);
    d.calls.push_back(VantorCall{"AudioEncoder_Open", {codecId, bitRate, sampleRate, channels, flag}});
    if (d.Faulted("AudioEncoder_Open")) return nullptr;
    // Audio has its own accept script, so a test can refuse one kind of encoder and let the other
    // open.
    return testdouble::NextAccept(d.audioOpenAccepts) ? d.NewHandle() : nullptr;
}

int AudioEncoder_Encode(VantorHandle handle, const void *samples, int sampleBytes, int sampleRate, int channels,
                        void *out, int *size, int *duration, int32_t passA, int32_t passB) {
    auto &d = VantorDouble::Get();
    std::lock_guard<std::recursive_mutex> lock(d.mutex);
    VantorCall call{"AudioEncoder_Encode",
                    {Ptr(handle), Ptr(samples), sampleBytes, sampleRate, channels, Ptr(out), Ptr(size), Ptr(duration),
                     passA, passB}};
    call.inSize = *size;
    // The incoming duration is recorded here, but this double never writes one back.
    call.inFlag = *duration;
    d.calls.push_back(call);
    if (d.Faulted(call.fn)) return 0;
    const auto reply = testdouble::NextReply(d.audioReplies, d.audioDefault);
    return testdouble::Deliver(d, reply, handle, out, size);
}

const void *AudioEncoder_GetCodecExtraData(VantorHandle handle, int *size) {
    auto &d = VantorDouble::Get();
    std::lock_guard<std::recursive_mutex> lock(d.mutex);
    d.calls.push_back(VantorCall{"AudioEncoder_GetCodecExtraData", {Ptr(handle), Ptr(size)}});
    if (d.Faulted("AudioEncoder_GetCodecExtraData")) return nullptr;
    if (!d.audioExtraPresent) return nullptr;
    *size = static_cast<int>(d.audioExtra.size());
    // Points into the double's own vector, so it holds only until that vector is changed or
    // cleared.
    return d.audioExtra.data();
}

void AudioEncoder_Close(VantorHandle handle) {
    auto &d = VantorDouble::Get();
    std::lock_guard<std::recursive_mutex> lock(d.mutex);
    d.calls.push_back(VantorCall{"AudioEncoder_Close", {Ptr(handle)}});
    // Audio and video handles share one set of open handles, so a handle closed through the other
    // kind's function is not counted as bad.
    d.CloseHandle(handle);
}

}  // extern "C"
