// SPDX-License-Identifier: LGPL-2.1-or-later
// A recording Video for Windows driver, installed through the real
// compressor manager. Each DRV_OPEN makes an instance numbered from 0 in
// the order of the opens since Reset; each instance answers by its own
// script. Every message is recorded with its arguments and with copies of
// the formats, state records, pictures and frames it is given.
#ifndef NORVANE_TESTS_VFW_DOUBLE_H
#define NORVANE_TESTS_VFW_DOUBLE_H

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fault.h"
#include "vfw_calls.h"

namespace testdouble {

// What ICM_COMPRESS does. On success the frame is `size` bytes of the
// pattern from `fill`, written at the output address, but never more than
// the instance's GET_SIZE answer, so that a size beyond it is a lie and not
// an overrun.
struct CompressReply {
    LRESULT result = ICERR_OK;
    DWORD size = 16;
    DWORD flags = 0;  // stored through lpdwFlags
    uint8_t fill = 0x40;
};

// What ICM_DECOMPRESS does. On success the output format's biSizeImage
// bytes of the pattern from `fill` are written; then biSizeImage becomes
// `size` when `setSize`.
struct DecompressReply {
    LRESULT result = ICERR_OK;
    uint8_t fill = 0x80;
    bool setSize = false;
    DWORD size = 0;
};

struct DriverScript {
    bool refuseOpen = false;
    LRESULT query = ICERR_OK;  // ICM_COMPRESS_QUERY and ICM_DECOMPRESS_QUERY
    // Handed out by ICM_GETSTATE (empty: size 0) and replaced by ICM_SETSTATE.
    std::vector<uint8_t> state;
    LRESULT getSize = 4096;  // ICM_COMPRESS_GET_SIZE
    LRESULT compressBegin = ICERR_OK;
    LRESULT decompressBegin = ICERR_OK;
    std::deque<CompressReply> compress;  // consumed front first, then the default
    CompressReply compressDefault;
    std::deque<DecompressReply> decompress;
    DecompressReply decompressDefault;
};

struct VfwMessage {
    int instance = -1;  // -1: a message to the driver as a whole
    UINT msg = 0;
    LPARAM p1 = 0, p2 = 0;
    ICOPEN open{};                      // DRV_OPEN
    bool hasIn = false, hasOut = false;  // the format copies below are set
    BITMAPINFOHEADER in{}, out{};        // as given, before the driver writes
    std::vector<uint8_t> record;         // ICM_SETSTATE
    ICCOMPRESS compress{};
    ICDECOMPRESS decompress{};
    std::vector<uint8_t> data;  // ICM_COMPRESS: the picture; ICM_DECOMPRESS: the frame
};

class VfwDouble {
public:
    static VfwDouble &Get();

    // Forgets every message and script and numbers instances from 0 again.
    void Reset();
    // Installs the driver under vidc and `handler`, or removes it.
    bool Install(DWORD handler);
    void Remove();

    bool refuseLoad = false;
    // Messages that go wrong for every instance while armed: DRV_OPEN makes
    // no instance, every other message answers ICERR_MEMORY (or throws).
    std::map<UINT, Fault> faults;
    DriverScript defaultScript;  // for every instance without a script of its own
    // The script of instance `n`, made from the default when first asked for.
    DriverScript &Script(int n);

    std::vector<VfwMessage> messages;
    std::vector<VfwMessage> To(int instance, UINT msg) const;
    // Names of the messages to `instance` ("GETSTATE", "COMPRESS_BEGIN", ...).
    std::vector<std::string> Names(int instance) const;
    int Opens() const { return opens_; }
    int OpenInstances() const { return static_cast<int>(open_.size()); }
    // Messages that came with an id this driver never gave or already closed.
    int BadMessages() const { return badMessages_; }

    LRESULT Handle(DWORD_PTR id, UINT msg, LPARAM p1, LPARAM p2);

    std::recursive_mutex mutex;

private:
    LRESULT Answer(int instance, DriverScript &script, VfwMessage &m);

    std::map<int, DriverScript> scripts_;
    std::map<DWORD_PTR, int> open_;  // id -> instance
    int opens_ = 0;
    int badMessages_ = 0;
    DWORD handler_ = 0;
};

std::string MessageName(UINT msg);

// `n` bytes counting up from `fill`: what the driver writes as a frame.
std::vector<uint8_t> Pattern(uint8_t fill, size_t n);

}  // namespace testdouble

#endif
