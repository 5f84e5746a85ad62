// SPDX-License-Identifier: LGPL-2.1-or-later
#include "vfw_double.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

namespace testdouble {

namespace {

// A function driver that the compressor manager calls for each message; it passes them all to the
// one VfwDouble. Handle takes the lock, finds the instance by its id, applies any armed fault and
// otherwise lets Answer reply from that instance's script. Answer also fills the message record
// with copies of what the caller's pointers lead to, and Handle then adds the record to messages,
// which To and Names search. Install must come before the manager can open an instance, and Reset
// clears scripts and records but leaves the driver installed.
LRESULT CALLBACK RecordingDriver(DWORD_PTR id, HDRVR, UINT msg, LPARAM p1, LPARAM p2) {
    return VfwDouble::Get().Handle(id, msg, p1, p2);
}

constexpr DWORD kVidc = 0x63646976;  // 'vidc'

const BITMAPINFOHEADER *Format(LPARAM p) { return reinterpret_cast<const BITMAPINFOHEADER *>(p); }

void CopyFormats(VfwMessage &m, const BITMAPINFOHEADER *in, const BITMAPINFOHEADER *out) {
    if (in) {
        m.in = *in;
        m.hasIn = true;
    }
    if (out) {
        m.out = *out;
        m.hasOut = true;
    }
}

// The bytes of a picture that `format` describes.
size_t PictureBytes(const BITMAPINFOHEADER &format) {
    const uint64_t rows = static_cast<uint64_t>(std::llabs(format.biHeight));
    return static_cast<size_t>(static_cast<uint64_t>(format.biWidth < 0 ? 0 : format.biWidth) * rows *
                               format.biBitCount / 8);
}

#if defined(_WIN32)
// msvfw32 lists a function driver in ICInfo, and so lets ICLocate with
// handler 0 find it, only by its answer to ICM_GETINFO without an instance.
LRESULT DriverInfo(DWORD handler, LPARAM p1, LPARAM p2) {
    // Returning 0 leaves the caller's buffer untouched when it is null or too small for an ICINFO.
    if (!p1 || static_cast<size_t>(p2) < sizeof(ICINFO)) return 0;
    ICINFO &info = *reinterpret_cast<ICINFO *>(p1);
    info.dwSize = sizeof(ICINFO);
    info.fccType = kVidc;
    info.fccHandler = handler;
    info.dwFlags = 0;
    info.dwVersion = 1;
    info.dwVersionICM = ICVERSION;
    wcsncpy(info.szName, L"recording", sizeof info.szName / sizeof info.szName[0]);
    wcsncpy(info.szDescription, L"Recording test driver", sizeof info.szDescription / sizeof info.szDescription[0]);
    return sizeof(ICINFO);
}
#endif

// Values wrap at 256: a fill of 0xFE gives FE, FF, 00, 01.
void WritePattern(void *to, uint8_t fill, size_t n) {
    auto *bytes = static_cast<uint8_t *>(to);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(fill + i);
}

}  // namespace

VfwDouble &VfwDouble::Get() {
    static VfwDouble instance;
    return instance;
}

// Close every instance first. Ids start at 1 again, so a message with an old id would count as bad
// or reach the new instance that was given the same id. handler_ is kept, since Remove still needs
// it.
void VfwDouble::Reset() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    refuseLoad = false;
    faults.clear();
    defaultScript = DriverScript{};
    scripts_.clear();
    messages.clear();
    open_.clear();
    opens_ = 0;
    badMessages_ = 0;
}

bool VfwDouble::Install(DWORD handler) {
    // Stored first, because DriverInfo reports it and Remove must name the same handler.
    handler_ = handler;
    return ICInstall(kVidc, handler, reinterpret_cast<LPARAM>(&RecordingDriver), nullptr, ICINSTALL_FUNCTION) != 0;
}

void VfwDouble::Remove() { ICRemove(kVidc, handler_, 0); }

// The default is copied at the first request, so later changes to defaultScript do not reach this
// instance. The reference stays good while other scripts are added, as map entries do not move,
// but Reset ends it.
DriverScript &VfwDouble::Script(int n) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = scripts_.find(n);
    if (it == scripts_.end()) it = scripts_.emplace(n, defaultScript).first;
    return it->second;
}

std::vector<VfwMessage> VfwDouble::To(int instance, UINT msg) const {
    std::vector<VfwMessage> out;
    for (const auto &m : messages)
        if (m.instance == instance && m.msg == msg) out.push_back(m);
    return out;
}

// Instance -1 gives the messages to the whole driver and also those with an unknown id. Like To,
// this takes no lock, so no other thread may be sending messages meanwhile.
std::vector<std::string> VfwDouble::Names(int instance) const {
    std::vector<std::string> out;
    for (const auto &m : messages)
        if (m.instance == instance) out.push_back(MessageName(m.msg));
    return out;
}

LRESULT VfwDouble::Handle(DWORD_PTR id, UINT msg, LPARAM p1, LPARAM p2) {
    // The mutex must be recursive: Script, called below, locks it again on the same thread.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    VfwMessage m;
    m.msg = msg;
    m.p1 = p1;
    m.p2 = p2;
    LRESULT result = 0;
    switch (msg) {
    case DRV_LOAD:
        result = refuseLoad ? 0 : 1;
        break;
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_FREE:
        result = 1;
        break;
#if defined(_WIN32)
    case ICM_GETINFO:
        result = DriverInfo(handler_, p1, p2);
        break;
#endif
    case DRV_OPEN: {
        // A refused open uses up a number too: if the first open is refused, the next one is
        // instance 1 with id 2.
        const int n = opens_++;
        m.instance = n;
        if (p2) m.open = *reinterpret_cast<const ICOPEN *>(p2);
        // Leaving result at 0 refuses the open. Either kind of fault refuses here; neither throws.
        if (Script(n).refuseOpen || faults.count(DRV_OPEN)) break;
        // Ids are one above the instance number, because an id of 0 would read as a refusal.
        const auto newId = static_cast<DWORD_PTR>(n + 1);
        open_[newId] = n;
        result = static_cast<LRESULT>(newId);
        break;
    }
    default: {
        auto it = open_.find(id);
        // The record keeps instance -1, so it turns up under no real instance.
        if (it == open_.end()) {
            ++badMessages_;
            result = ICERR_BADHANDLE;
            break;
        }
        m.instance = it->second;
        // Handled ahead of the faults, so a close releases the instance whatever is armed.
        if (msg == DRV_CLOSE) {
            open_.erase(it);
            result = 1;
            break;
        }
        if (const auto fault = faults.find(msg); fault != faults.end()) {
            if (fault->second == Fault::Throw) {
                // Recorded here because the throw skips the push at the end of the method.
                messages.push_back(std::move(m));
                throw std::bad_alloc();
            }
            // The script is not consulted, so a faulted call uses up no queued reply.
            result = ICERR_MEMORY;
            break;
        }
        result = Answer(m.instance, Script(m.instance), m);
        break;
    }
    }
    messages.push_back(std::move(m));
    return result;
}

LRESULT VfwDouble::Answer(int, DriverScript &script, VfwMessage &m) {
    switch (m.msg) {
    case ICM_GETSTATE: {
        // A null buffer asks only for the size of the state.
        if (m.p1 == 0) return static_cast<LRESULT>(script.state.size());
        // Copies no more than the caller's room: 10 bytes of state and a p2 of 4 give 4 bytes and
        // a result of 4.
        const size_t n = std::min(script.state.size(), static_cast<size_t>(m.p2));
        if (n) std::memcpy(reinterpret_cast<void *>(m.p1), script.state.data(), n);
        return static_cast<LRESULT>(n);
    }
    case ICM_SETSTATE: {
        if (m.p1 == 0) return 0;
        const auto *bytes = reinterpret_cast<const uint8_t *>(m.p1);
        m.record.assign(bytes, bytes + m.p2);
        // The next ICM_GETSTATE to this instance hands back exactly this record.
        script.state = m.record;
        return m.p2;
    }
    case ICM_COMPRESS_QUERY:
    case ICM_DECOMPRESS_QUERY:
        CopyFormats(m, Format(m.p1), Format(m.p2));
        return script.query;
    case ICM_COMPRESS_GET_SIZE:
        CopyFormats(m, Format(m.p1), Format(m.p2));
        return script.getSize;
    case ICM_COMPRESS_BEGIN:
        CopyFormats(m, Format(m.p1), Format(m.p2));
        return script.compressBegin;
    case ICM_DECOMPRESS_BEGIN:
        CopyFormats(m, Format(m.p1), Format(m.p2));
        return script.decompressBegin;
    case ICM_COMPRESS_END:
    case ICM_DECOMPRESS_END:
        return ICERR_OK;
    case ICM_COMPRESS: {
        m.compress = *reinterpret_cast<const ICCOMPRESS *>(m.p1);
        const ICCOMPRESS &ic = m.compress;
        // Copied before the reply is written, since biSizeImage of the caller's output format
        // changes below. The pointers inside m.compress still lead to the caller's memory, so the
        // picture is copied as well.
        CopyFormats(m, ic.lpbiInput, ic.lpbiOutput);
        if (ic.lpInput && ic.lpbiInput) {
            const auto *bytes = static_cast<const uint8_t *>(ic.lpInput);
            m.data.assign(bytes, bytes + PictureBytes(*ic.lpbiInput));
        }
        CompressReply reply = script.compressDefault;
        if (!script.compress.empty()) {
            reply = script.compress.front();
            script.compress.pop_front();
        }
        // A failing reply has already left the queue, and it writes nothing.
        if (reply.result != ICERR_OK) return reply.result;
        // A zero or negative getSize, such as an error code, leaves no room. With getSize 4096 and
        // a reply size of 5000, 4096 bytes are written while biSizeImage reports 5000.
        const uint64_t room = script.getSize > 0 ? static_cast<uint64_t>(script.getSize) : 0;
        WritePattern(ic.lpOutput, reply.fill, static_cast<size_t>(std::min<uint64_t>(reply.size, room)));
        ic.lpbiOutput->biSizeImage = reply.size;
        if (ic.lpdwFlags) *ic.lpdwFlags = reply.flags;
        if (ic.lpckid) *ic.lpckid = 0x63643030;  // '00dc'
        return ICERR_OK;
    }
    case ICM_DECOMPRESS: {
        m.decompress = *reinterpret_cast<const ICDECOMPRESS *>(m.p1);
        const ICDECOMPRESS &id = m.decompress;
        CopyFormats(m, id.lpbiInput, id.lpbiOutput);
        if (id.lpInput && id.lpbiInput) {
            const auto *bytes = static_cast<const uint8_t *>(id.lpInput);
            // A compressed frame's length cannot be worked out from its dimensions, so biSizeImage
            // must hold it on entry.
            m.data.assign(bytes, bytes + id.lpbiInput->biSizeImage);
        }
        DecompressReply reply = script.decompressDefault;
        if (!script.decompress.empty()) {
            reply = script.decompress.front();
            script.decompress.pop_front();
        }
        if (reply.result != ICERR_OK) return reply.result;
        // The length is the biSizeImage the caller passed in, so this must precede the setSize
        // step; otherwise the scripted size would decide how much is written.
        if (id.lpOutput) WritePattern(id.lpOutput, reply.fill, id.lpbiOutput->biSizeImage);
        if (reply.setSize) id.lpbiOutput->biSizeImage = reply.size;
        return ICERR_OK;
    }
    default:
        return ICERR_UNSUPPORTED;
    }
}

std::string MessageName(UINT msg) {
    switch (msg) {
    case DRV_LOAD: return "LOAD";
    case DRV_ENABLE: return "ENABLE";
    case DRV_OPEN: return "OPEN";
    case DRV_CLOSE: return "CLOSE";
    case DRV_DISABLE: return "DISABLE";
    case DRV_FREE: return "FREE";
    case ICM_GETSTATE: return "GETSTATE";
    case ICM_SETSTATE: return "SETSTATE";
    case ICM_COMPRESS_QUERY: return "COMPRESS_QUERY";
    case ICM_COMPRESS_GET_SIZE: return "COMPRESS_GET_SIZE";
    case ICM_COMPRESS_BEGIN: return "COMPRESS_BEGIN";
    case ICM_COMPRESS: return "COMPRESS";
    case ICM_COMPRESS_END: return "COMPRESS_END";
    case ICM_DECOMPRESS_QUERY: return "DECOMPRESS_QUERY";
    case ICM_DECOMPRESS_BEGIN: return "DECOMPRESS_BEGIN";
    case ICM_DECOMPRESS: return "DECOMPRESS";
    case ICM_DECOMPRESS_END: return "DECOMPRESS_END";
    // The number is kept so that an unlisted message, ICM_GETINFO among them, can still be told
    // apart in a list of names.
    default: return "message " + std::to_string(msg);
    }
}

// Shares WritePattern with the driver's replies, so expected bytes follow the same wrapping rule.
std::vector<uint8_t> Pattern(uint8_t fill, size_t n) {
    std::vector<uint8_t> out(n);
    WritePattern(out.data(), fill, n);
    return out;
}

}  // namespace testdouble
