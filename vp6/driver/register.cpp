// SPDX-License-Identifier: LGPL-2.1-or-later
// Installs both driver functions with the compressor manager when the library
// is loaded, the way a Windows system has its VP6 codec installed, and
// removes them when it is unloaded.
#include <mutex>

#include "include/norvane_vp6.h"
#include "vp6_codec.h"

using vp6codec::kFccHandler;
using vp6codec::kFccVidc;

namespace {

std::mutex g_lock;        // the only state: whether we installed
bool g_installed = false;

#if defined(VP6_HAVE_VFW)
char g_description[] = "Norvane VP6";
#endif

}  // namespace

extern "C" int NorvaneVp6_Register(void) {
    std::lock_guard<std::mutex> guard(g_lock);
#if defined(VP6_HAVE_VFW)
    if (!g_installed) {
        const BOOL a = ICInstall(kFccVidc, kFccHandler,
                                 reinterpret_cast<LPARAM>(&NorvaneVp6_CompressorProc), g_description,
                                 ICINSTALL_FUNCTION);
        const BOOL b = ICInstall(kFccVidc, kFccHandler,
                                 reinterpret_cast<LPARAM>(&NorvaneVp6_DecompressorProc), g_description,
                                 ICINSTALL_FUNCTION);
        if (a && b) {
            g_installed = true;
        } else if (a || b) {
            ICRemove(kFccVidc, kFccHandler, 0);
        }
    }
#endif
    return g_installed ? 1 : 0;
}

#if defined(VP6_HAVE_VFW) && !defined(_WIN32)
__attribute__((constructor)) static void vp6_install_on_load() { NorvaneVp6_Register(); }

__attribute__((destructor)) static void vp6_remove_on_unload() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_installed) ICRemove(kFccVidc, kFccHandler, 0);
    g_installed = false;
}
#endif
