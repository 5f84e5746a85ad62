// SPDX-License-Identifier: LGPL-2.1-or-later
/*
 * The VP6 engine as Video for Windows driver functions: a compressor (our
 * encoder) and a decompressor (over libavcodec), both for the handler 'vp62'.
 * Loading libnorvane-vp6.so installs both with the compressor manager;
 * NorvaneVp6_Register does the same for hosts that load it themselves.
 * On Windows the codec DLL exports NorvaneVp6_DriverProc, which serves both,
 * as its DriverProc.
 */
#ifndef NORVANE_VP6_H
#define NORVANE_VP6_H

#include <vfw_calls.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
/* The codec DLL exports only DriverProc, through its .def file. */
#  define NORVANE_VP6_API
#else
#  define NORVANE_VP6_API __attribute__((visibility("default")))
#endif

/* Installs both drivers for ICTYPE_VIDEO / 'vp62' unless already installed.
   Returns 1 when both are installed after the call, 0 otherwise. */
NORVANE_VP6_API int NorvaneVp6_Register(void);

NORVANE_VP6_API LRESULT CALLBACK NorvaneVp6_CompressorProc(DWORD_PTR id, HDRVR drv, UINT msg, LPARAM p1, LPARAM p2);
NORVANE_VP6_API LRESULT CALLBACK NorvaneVp6_DecompressorProc(DWORD_PTR id, HDRVR drv, UINT msg, LPARAM p1,
                                                             LPARAM p2);

/* Both in one: each DRV_OPEN makes one compressor and one decompressor
   instance, and each message goes to the one that answers it. ICM_GETINFO
   describes the codec; dialogs (ICM_ABOUT, ICM_CONFIGURE) are unsupported. */
NORVANE_VP6_API LRESULT CALLBACK NorvaneVp6_DriverProc(DWORD_PTR id, HDRVR drv, UINT msg, LPARAM p1, LPARAM p2);

/* The compressor's state record (ICM_GETSTATE / ICM_SETSTATE): little-endian
   32-bit words, see the README's "VP6 engine" section. */
#define NORVANE_VP6_STATE_WORDS 64

/* The compressor's picture after the last frame, as a decoder must rebuild it:
   p1 a buffer of p2 bytes that receives the visible area's Y plane (width x height),
   then U and V ((width + 1) / 2 x (height + 1) / 2 each), rows without gaps, top row
   first. Returns the bytes written, or ICERR_BADSIZE / ICERR_ERROR (no frame yet).
   For checking that what we send decodes to what we predict from. */
#define NORVANE_VP6_ICM_GET_RECONSTRUCTION (ICM_USER + 0x100)

#ifdef __cplusplus
}
#endif

#endif
