/*
 * The VP6 engine as Video for Windows driver functions: a compressor (our
 * encoder) and a decompressor (over libavcodec), both for the handler 'vp62'.
 * Loading libnorvane-vp6.so installs both with the compressor manager;
 * NorvaneVp6_Register does the same for hosts that load it themselves.
 */
#ifndef NORVANE_VP6_H
#define NORVANE_VP6_H

#include <vfw_calls.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  define NORVANE_VP6_API __declspec(dllexport)
#else
#  define NORVANE_VP6_API __attribute__((visibility("default")))
#endif

/* Installs both drivers for ICTYPE_VIDEO / 'vp62' unless already installed.
   Returns 1 when both are installed after the call, 0 otherwise. */
NORVANE_VP6_API int NorvaneVp6_Register(void);

NORVANE_VP6_API LRESULT CALLBACK NorvaneVp6_CompressorProc(DWORD_PTR id, HDRVR drv, UINT msg, LPARAM p1, LPARAM p2);
NORVANE_VP6_API LRESULT CALLBACK NorvaneVp6_DecompressorProc(DWORD_PTR id, HDRVR drv, UINT msg, LPARAM p1,
                                                             LPARAM p2);

/* The compressor's state record (ICM_GETSTATE / ICM_SETSTATE): little-endian
   32-bit words, see the README's "VP6 engine" section. */
#define NORVANE_VP6_STATE_WORDS 64

#ifdef __cplusplus
}
#endif

#endif
