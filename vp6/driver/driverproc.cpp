// SPDX-License-Identifier: LGPL-2.1-or-later
// One driver function for both directions, the way an installable codec DLL
// has it: Windows opens a DLL named in the registry through its single
// DriverProc, for compression, decompression or queries alike. Each open
// instance holds one compressor and one decompressor instance and routes
// every message to the one that answers it.
#include <algorithm>
#include <cstring>
#include <new>

#include "include/norvane_vp6.h"
#include "answer.h"
#include "vp6_codec.h"

namespace vp6 {
namespace {

using vp6codec::kFccHandler;
using vp6codec::kFccVidc;

struct Instance {
    DWORD_PTR compressor = 0;
    DWORD_PTR decompressor = 0;
};

// Opens one side with an ICOPEN of that side's mode.
DWORD_PTR open_side(DRIVERPROC proc, HDRVR drv, LPARAM p1, const ICOPEN *open, DWORD mode) {
    ICOPEN side{};
    if (open) side = *open;
    side.dwSize = sizeof side;
    side.fccType = kFccVidc;
    side.fccHandler = kFccHandler;
    side.dwFlags = mode;
    return static_cast<DWORD_PTR>(proc(0, drv, DRV_OPEN, p1, reinterpret_cast<LPARAM>(&side)));
}

void close_sides(Instance &inst, HDRVR drv) {
    if (inst.compressor) NorvaneVp6_CompressorProc(inst.compressor, drv, DRV_CLOSE, 0, 0);
    if (inst.decompressor) NorvaneVp6_DecompressorProc(inst.decompressor, drv, DRV_CLOSE, 0, 0);
    inst.compressor = inst.decompressor = 0;
}

template <size_t N> void put(WCHAR (&dst)[N], const char16_t *src) {
    size_t i = 0;
    for (; i + 1 < N && src[i]; ++i) dst[i] = static_cast<WCHAR>(src[i]);
    dst[i] = 0;
}

LRESULT get_info(void *data, LPARAM size) {
    ICINFO info{};
    info.dwSize = sizeof info;
    info.fccType = kFccVidc;
    info.fccHandler = kFccHandler;
    // Inter frames, and neither side needs the caller to hand back the previous frame.
    info.dwFlags = VIDCF_TEMPORAL | VIDCF_FASTTEMPORALC | VIDCF_FASTTEMPORALD;
    info.dwVersion = 1;
    info.dwVersionICM = ICVERSION;
    put(info.szName, u"Norvane VP6");
    put(info.szDescription, u"Norvane VP6 (vp62)");
    if (!data) return sizeof info;
    if (size <= 0) return 0;
    const size_t n = std::min(static_cast<size_t>(size), sizeof info);
    std::memcpy(data, &info, n);
    return static_cast<LRESULT>(n);
}

bool for_compressor(UINT msg) {
    return msg == ICM_GETSTATE || msg == ICM_SETSTATE || (msg >= ICM_COMPRESS_GET_FORMAT && msg <= ICM_COMPRESS_END) ||
           msg == NORVANE_VP6_ICM_GET_RECONSTRUCTION;
}

bool for_decompressor(UINT msg) { return msg >= ICM_DECOMPRESS_GET_FORMAT && msg <= ICM_DECOMPRESS_END; }

}  // namespace
}  // namespace vp6

namespace {

LRESULT driver_proc(DWORD_PTR id, HDRVR drv, UINT msg, LPARAM p1, LPARAM p2) {
    using namespace vp6;
    auto *inst = reinterpret_cast<Instance *>(id);
    switch (msg) {
    case DRV_LOAD:
    case DRV_FREE:
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_INSTALL:
    case DRV_REMOVE:
        return DRVCNF_OK;
    case DRV_QUERYCONFIGURE:  // no configuration dialog
    case DRV_CONFIGURE:
        return DRVCNF_CANCEL;
    case DRV_OPEN: {
        // A null ICOPEN: opened as a plain driver (a control panel), not as a codec.
        auto *open = reinterpret_cast<ICOPEN *>(p2);
        if (open && open->fccType != kFccVidc && open->fccType != 0) return 0;
        if (open && open->dwFlags == ICMODE_DRAW) {
            open->dwError = ICERR_UNSUPPORTED;
            return 0;
        }
        auto *made = new (std::nothrow) Instance();
        if (made) {
            made->compressor = open_side(NorvaneVp6_CompressorProc, drv, p1, open, ICMODE_COMPRESS);
            made->decompressor = open_side(NorvaneVp6_DecompressorProc, drv, p1, open, ICMODE_DECOMPRESS);
            if (!made->compressor || !made->decompressor) {
                close_sides(*made, drv);
                delete made;
                made = nullptr;
            }
        }
        if (open) open->dwError = made ? ICERR_OK : ICERR_MEMORY;
        return reinterpret_cast<LRESULT>(made);
    }
    case DRV_CLOSE:
        if (inst) {
            close_sides(*inst, drv);
            delete inst;
        }
        return DRVCNF_OK;
    default:
        break;
    }
    if (msg < DRV_USER) return 0;
    // Asked of the driver as well as of instances (msvfw32 lists function drivers so).
    if (msg == ICM_GETINFO) return get_info(reinterpret_cast<void *>(p1), p2);
    if (!inst) return ICERR_BADHANDLE;
    if (for_compressor(msg)) return NorvaneVp6_CompressorProc(inst->compressor, drv, msg, p1, p2);
    if (for_decompressor(msg)) return NorvaneVp6_DecompressorProc(inst->decompressor, drv, msg, p1, p2);
    // ICM_ABOUT and ICM_CONFIGURE among them: no dialogs.
    return ICERR_UNSUPPORTED;
}

}  // namespace

extern "C" LRESULT CALLBACK NorvaneVp6_DriverProc(DWORD_PTR id, HDRVR drv, UINT msg, LPARAM p1, LPARAM p2) {
    return vp6::answer(msg, [&] { return driver_proc(id, drv, msg, p1, p2); });
}
