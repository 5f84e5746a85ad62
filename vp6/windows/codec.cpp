// SPDX-License-Identifier: LGPL-2.1-or-later
// The codec DLL's entry point, under the name that Windows' driver loader
// asks for.
#include "include/norvane_vp6.h"

extern "C" LRESULT CALLBACK DriverProc(DWORD_PTR id, HDRVR drv, UINT msg, LPARAM p1, LPARAM p2);

extern "C" LRESULT CALLBACK DriverProc(DWORD_PTR id, HDRVR drv, UINT msg, LPARAM p1, LPARAM p2) {
    return NorvaneVp6_DriverProc(id, drv, msg, p1, p2);
}
