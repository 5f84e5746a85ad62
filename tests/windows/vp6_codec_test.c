/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The VP6 codec DLL as Windows finds it: named in the registry and loaded by
   msvfw32, never installed by this program. Checks what any Video for Windows
   program would see: the codec listed, described, located for both
   directions, and a frame through it and back. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <windows.h>
#include <vfw.h>

#include "../support/c_check.h"

#define W 64
#define H 48

static const DWORD kHandler = mmioFOURCC('v', 'p', '6', '2');

static void listed(void) {
    ICINFO info;
    DWORD i;
    int found = 0;
    for (i = 0; i < 256; ++i) {
        memset(&info, 0, sizeof info);
        info.dwSize = sizeof info;
        if (!ICInfo(ICTYPE_VIDEO, i, &info)) break;
        if (info.fccHandler == kHandler) {
            found = 1;
            CHECK(lstrcmpiW(info.szDriver, L"NorvaneVP6.dll") == 0);
        }
    }
    CHECK(found);
}

static void loaded_from_system_folder(void) {
    char path[MAX_PATH] = "", system[MAX_PATH] = "", wow64[MAX_PATH] = "";
    HMODULE dll = GetModuleHandleA("NorvaneVP6.dll");
    int inside;
    CHECK(dll != NULL);
    if (!dll) return;
    GetModuleFileNameA(dll, path, sizeof path);
    /* On 64-bit Windows a 32-bit program's System32 is SysWOW64 on the disk, and
       its modules' names may show either folder. */
    GetSystemDirectoryA(system, sizeof system);
    if (!GetSystemWow64DirectoryA(wow64, sizeof wow64)) wow64[0] = 0;
    inside = _strnicmp(path, system, strlen(system)) == 0 || (wow64[0] && _strnicmp(path, wow64, strlen(wow64)) == 0);
    if (!inside) fprintf(stderr, "loaded from %s, not from %s\n", path, system);
    CHECK(inside);
}

static void described(void) {
    ICINFO info;
    HIC hic = ICOpen(ICTYPE_VIDEO, kHandler, ICMODE_QUERY);
    DWORD state[64];
    LRESULT size;
    CHECK(hic != NULL);
    if (!hic) return;
    memset(&info, 0, sizeof info);
    CHECK(ICGetInfo(hic, &info, sizeof info) == sizeof info);
    CHECK(info.fccType == ICTYPE_VIDEO && info.fccHandler == kHandler);
    CHECK(wcscmp(info.szName, L"Norvane VP6") == 0);
    CHECK(wcsstr(info.szDescription, L"VP6") != NULL);
    CHECK(info.dwFlags & VIDCF_TEMPORAL);
    CHECK(info.dwVersionICM == ICVERSION);
    /* No dialogs, and saying so when asked whether there are any. */
    CHECK(ICSendMessage(hic, ICM_ABOUT, (DWORD_PTR)-1, 0) == ICERR_UNSUPPORTED);
    CHECK(ICSendMessage(hic, ICM_CONFIGURE, (DWORD_PTR)-1, 0) == ICERR_UNSUPPORTED);
    /* The state record: its size, the magic, and back in. */
    size = ICGetStateSize(hic);
    CHECK(size == (LRESULT)sizeof state);
    if (size == (LRESULT)sizeof state) {
        CHECK(ICGetState(hic, state, sizeof state) == ICERR_OK);
        CHECK(memcmp(state, "VP62", 4) == 0);
        state[5] = 300;
        CHECK(ICSetState(hic, state, sizeof state) == (LRESULT)sizeof state);
        memset(state, 0, sizeof state);
        CHECK(ICGetState(hic, state, sizeof state) == ICERR_OK && state[5] == 300);
    }
    loaded_from_system_folder();
    ICClose(hic);
}

static void round_trip(void) {
    BITMAPINFOHEADER in, coded, out;
    unsigned char *picture = malloc(W * H * 4), *back = malloc(W * H * 4), *frame;
    DWORD flags = 0, ckid = 0;
    HIC enc, dec;
    LRESULT room;
    long err = 0;
    int i;
    memset(&in, 0, sizeof in);
    in.biSize = sizeof in;
    in.biWidth = W;
    in.biHeight = H;
    in.biPlanes = 1;
    in.biBitCount = 32;
    in.biCompression = BI_RGB;
    in.biSizeImage = W * H * 4;
    for (i = 0; i < W * H; ++i) {
        int x = i % W, y = i / W;
        picture[4 * i + 0] = (unsigned char)(x * 4);
        picture[4 * i + 1] = (unsigned char)(y * 5);
        picture[4 * i + 2] = (unsigned char)(128 + ((x / 8 + y / 8) & 1) * 64);
        picture[4 * i + 3] = 255;
    }
    enc = ICLocate(ICTYPE_VIDEO, kHandler, &in, NULL, ICMODE_COMPRESS);
    CHECK(enc != NULL);
    if (!enc) goto done;
    coded = in;
    room = ICSendMessage(enc, ICM_COMPRESS_GET_SIZE, (DWORD_PTR)&in, (DWORD_PTR)&coded);
    CHECK(room > 0);
    CHECK(ICSendMessage(enc, ICM_COMPRESS_BEGIN, (DWORD_PTR)&in, (DWORD_PTR)&coded) == ICERR_OK);
    frame = malloc(room > 0 ? (size_t)room : 1);
    CHECK(ICCompress(enc, ICCOMPRESS_KEYFRAME, &coded, frame, &in, picture, &ckid, &flags, 0, 0, 10000, NULL,
                     NULL) == ICERR_OK);
    CHECK(flags & AVIIF_KEYFRAME);
    CHECK(coded.biSizeImage > 0 && (LRESULT)coded.biSizeImage <= room);
    ICSendMessage(enc, ICM_COMPRESS_END, 0, 0);
    ICClose(enc);

    /* Any decompressor for the frame: found through the registry listing. */
    coded.biCompression = mmioFOURCC('V', 'P', '6', '2');
    out = in;
    dec = ICLocate(ICTYPE_VIDEO, 0, &coded, &out, ICMODE_DECOMPRESS);
    CHECK(dec != NULL);
    if (dec) {
        CHECK(ICSendMessage(dec, ICM_DECOMPRESS_BEGIN, (DWORD_PTR)&coded, (DWORD_PTR)&out) == ICERR_OK);
        CHECK(ICDecompress(dec, 0, &coded, frame, &out, back) == ICERR_OK);
        for (i = 0; i < W * H * 4; ++i)
            if (i % 4 != 3) err += labs((long)picture[i] - back[i]);
        /* Coarsely the same picture: a mean error below 6 levels a sample. */
        CHECK(err < 6L * W * H * 3);
        ICSendMessage(dec, ICM_DECOMPRESS_END, 0, 0);
        ICClose(dec);
    }
    free(frame);
done:
    free(picture);
    free(back);
}

int main(void) {
    listed();
    described();
    round_trip();
    if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
    else printf("VP6 codec through msvfw32: all checks passed\n");
    return failures ? 1 : 0;
}
