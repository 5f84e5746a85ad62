// SPDX-License-Identifier: LGPL-2.1-or-later
/*
 * The Video for Windows installable-compressor calls through which the VP6
 * codecs reach a compressor. On Windows they are the system's (msvfw32).
 * Elsewhere these declarations are implemented by the compressor manager in
 * vfw/, with the same meaning, types and constants.
 */
#ifndef NORVANE_ENGINES_VFW_CALLS_H
#define NORVANE_ENGINES_VFW_CALLS_H

#if defined(_WIN32)

#include <windows.h>
#include <vfw.h>

#else

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VFW_BUILDING)
#  define VFW_API __attribute__((visibility("default")))
#else
#  define VFW_API
#endif

/* Windows' integer types, with their Windows widths (LONG is 32 bits). */
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint16_t WORD;
typedef uint32_t UINT;
typedef int32_t BOOL;
typedef intptr_t LRESULT;
typedef intptr_t LPARAM;
typedef uintptr_t DWORD_PTR;
typedef void *LPVOID;
typedef DWORD *LPDWORD;
typedef char *LPSTR;
typedef DWORD FOURCC;
typedef uint16_t WCHAR; /* UTF-16, as on Windows */

typedef struct HIC__ *HIC;
typedef struct HDRVR__ *HDRVR;

/* The 40-byte Windows picture-format record. */
typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER, *LPBITMAPINFOHEADER;

#define mmioFOURCC(a, b, c, d) \
    ((DWORD)(uint8_t)(a) | ((DWORD)(uint8_t)(b) << 8) | ((DWORD)(uint8_t)(c) << 16) | ((DWORD)(uint8_t)(d) << 24))

#define BI_RGB 0L
#define ICTYPE_VIDEO mmioFOURCC('v', 'i', 'd', 'c')

#define ICMODE_COMPRESS 1
#define ICMODE_DECOMPRESS 2
#define ICMODE_FASTDECOMPRESS 3
#define ICMODE_QUERY 4

#define ICERR_OK 0L
#define ICERR_UNSUPPORTED -1L
#define ICERR_BADFORMAT -2L
#define ICERR_MEMORY -3L
#define ICERR_INTERNAL -4L
#define ICERR_BADFLAGS -5L
#define ICERR_BADPARAM -6L
#define ICERR_BADSIZE -7L
#define ICERR_BADHANDLE -8L
#define ICERR_ERROR -100L

/* Driver messages a function driver receives. */
#define DRV_LOAD 0x0001
#define DRV_ENABLE 0x0002
#define DRV_OPEN 0x0003
#define DRV_CLOSE 0x0004
#define DRV_DISABLE 0x0005
#define DRV_FREE 0x0006
#define DRV_CONFIGURE 0x0007
#define DRV_QUERYCONFIGURE 0x0008
#define DRV_INSTALL 0x0009
#define DRV_REMOVE 0x000A
#define DRVCNF_CANCEL 0x0000
#define DRVCNF_OK 0x0001
#define DRV_USER 0x4000

#define ICM_USER (DRV_USER + 0x0000)
#define ICM_RESERVED_LOW (DRV_USER + 0x1000)
#define ICM_GETSTATE (ICM_RESERVED_LOW + 0)
#define ICM_SETSTATE (ICM_RESERVED_LOW + 1)
#define ICM_GETINFO (ICM_RESERVED_LOW + 2)
#define ICM_CONFIGURE (ICM_RESERVED_LOW + 10)
#define ICM_ABOUT (ICM_RESERVED_LOW + 11)
#define ICM_COMPRESS_GET_FORMAT (ICM_USER + 4)
#define ICM_COMPRESS_GET_SIZE (ICM_USER + 5)
#define ICM_COMPRESS_QUERY (ICM_USER + 6)
#define ICM_COMPRESS_BEGIN (ICM_USER + 7)
#define ICM_COMPRESS (ICM_USER + 8)
#define ICM_COMPRESS_END (ICM_USER + 9)
#define ICM_DECOMPRESS_GET_FORMAT (ICM_USER + 10)
#define ICM_DECOMPRESS_QUERY (ICM_USER + 11)
#define ICM_DECOMPRESS_BEGIN (ICM_USER + 12)
#define ICM_DECOMPRESS (ICM_USER + 13)
#define ICM_DECOMPRESS_END (ICM_USER + 14)

#define ICCOMPRESS_KEYFRAME 0x00000001L
#define ICDECOMPRESS_HURRYUP 0x80000000L
#define ICDECOMPRESS_NOTKEYFRAME 0x08000000L
#define AVIIF_KEYFRAME 0x00000010L

#define ICINSTALL_FUNCTION 0x0001

#define ICMODE_DRAW 8
#define ICVERSION 0x0104

/* ICINFO.dwFlags */
#define VIDCF_QUALITY 0x0001
#define VIDCF_CRUNCH 0x0002
#define VIDCF_TEMPORAL 0x0004
#define VIDCF_COMPRESSFRAMES 0x0008
#define VIDCF_DRAW 0x0010
#define VIDCF_FASTTEMPORALC 0x0020
#define VIDCF_FASTTEMPORALD 0x0080

/* What ICM_GETINFO fills in. */
typedef struct {
    DWORD dwSize;
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    DWORD dwVersion;
    DWORD dwVersionICM;
    WCHAR szName[16];
    WCHAR szDescription[128];
    WCHAR szDriver[128];
} ICINFO;

/* What DRV_OPEN's second parameter points to. */
typedef struct {
    DWORD dwSize;
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwVersion;
    DWORD dwFlags;
    LRESULT dwError;
    LPVOID pV1Reserved;
    LPVOID pV2Reserved;
    DWORD dnDevNode;
} ICOPEN;

/* What ICM_COMPRESS's first parameter points to. */
typedef struct {
    DWORD dwFlags;
    LPBITMAPINFOHEADER lpbiOutput;
    LPVOID lpOutput;
    LPBITMAPINFOHEADER lpbiInput;
    LPVOID lpInput;
    LPDWORD lpckid;
    LPDWORD lpdwFlags;
    LONG lFrameNum;
    DWORD dwFrameSize;
    DWORD dwQuality;
    LPBITMAPINFOHEADER lpbiPrev;
    LPVOID lpPrev;
} ICCOMPRESS;

/* What ICM_DECOMPRESS's first parameter points to. */
typedef struct {
    DWORD dwFlags;
    LPBITMAPINFOHEADER lpbiInput;
    LPVOID lpInput;
    LPBITMAPINFOHEADER lpbiOutput;
    LPVOID lpOutput;
    DWORD ckid;
} ICDECOMPRESS;

/* Windows' calling-convention markers; driver functions are declared with CALLBACK so that the same
   source builds as a Windows function driver. */
#define CALLBACK
#define WINAPI

/* A function driver: (driver id, driver handle, message, parameter 1, parameter 2). */
typedef LRESULT(CALLBACK *DRIVERPROC)(DWORD_PTR, HDRVR, UINT, LPARAM, LPARAM);

VFW_API BOOL ICInstall(DWORD fccType, DWORD fccHandler, LPARAM lParam, LPSTR szDesc, UINT wFlags);
VFW_API BOOL ICRemove(DWORD fccType, DWORD fccHandler, UINT wFlags);
VFW_API HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT wMode);
VFW_API HIC ICLocate(DWORD fccType, DWORD fccHandler, LPBITMAPINFOHEADER lpbiIn, LPBITMAPINFOHEADER lpbiOut,
                     WORD wFlags);
VFW_API LRESULT ICSendMessage(HIC hic, UINT msg, DWORD_PTR dw1, DWORD_PTR dw2);
VFW_API DWORD ICCompress(HIC hic, DWORD dwFlags, LPBITMAPINFOHEADER lpbiOutput, LPVOID lpData,
                         LPBITMAPINFOHEADER lpbiInput, LPVOID lpBits, LPDWORD lpckid, LPDWORD lpdwFlags,
                         LONG lFrameNum, DWORD dwFrameSize, DWORD dwQuality, LPBITMAPINFOHEADER lpbiPrev,
                         LPVOID lpPrev);
VFW_API DWORD ICDecompress(HIC hic, DWORD dwFlags, LPBITMAPINFOHEADER lpbiFormat, LPVOID lpData,
                           LPBITMAPINFOHEADER lpbi, LPVOID lpBits);
VFW_API LRESULT ICClose(HIC hic);

#ifdef __cplusplus
}
#endif

#endif /* _WIN32 */

#endif /* NORVANE_ENGINES_VFW_CALLS_H */
