// SPDX-License-Identifier: LGPL-2.1-or-later
/* The public header compiles as C and the shared library behaves through it. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "norvane.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#include "../support/c_check.h"

int main(void) {
    FlvEncoderSettings s;
    FlvEncoderHandle enc;
    const unsigned char *data = NULL;
    // Starts at -1 so that the 0 expected later can only come from a write by the library.
    int size = -1;

    // The size and the last offset pin the structure's layout as a C compiler sees it: a 4-byte
    // field at 36 ends at 40.
    CHECK(sizeof(FlvEncoderSettings) == 40);
    CHECK(offsetof(FlvEncoderSettings, soundType) == 36);
    CHECK(sizeof(FlvEncoderHandle) == sizeof(void *));
    CHECK(sizeof(FlvDecoderHandle) == sizeof(void *));

    // Neither pair has a row in the factory's table, so creation gives null.
    CHECK(FlvEncoder_Create(1, 3) == NULL);
    CHECK(FlvEncoder_Create(0, 7) == NULL);
    enc = FlvEncoder_Create(1, NORVANE_VIDEO_H263);
    CHECK(enc != NULL);

    memset(&s, 0, sizeof s);
    s.codec = NORVANE_VIDEO_H263;
    s.width = 3; /* odd: refused before any engine is asked */
    s.height = 2;
    CHECK(FlvEncoder_Open(enc, &s) == 0);
    // Asked of an encoder whose Open was refused: the answer is 0, with the size stored and the
    // data pointer untouched.
    CHECK(FlvEncoder_GetCodecExtraData(enc, &data, &size) == 0);
    CHECK(data == NULL && size == 0);
    FlvEncoder_Close(enc);
    FlvEncoder_Free(enc);
    // Freeing a null handle must do nothing, as with free in C.
    FlvEncoder_Free(NULL);
    FlvDecoder_Free(NULL);

#if defined(_WIN32)
    {
        /* Exported by plain name and at the ordinal of its alphabetical place. */
        HMODULE dll = GetModuleHandleA("Norvane.dll");
        CHECK(dll != NULL);
        if (dll) {
            // The ordinals follow the sorted names: six FlvDecoder functions come first, then
            // FlvEncoder_Close at 7 and FlvEncoder_Create at 8.
            CHECK(GetProcAddress(dll, "FlvEncoder_Create") == GetProcAddress(dll, MAKEINTRESOURCEA(8)));
            CHECK(GetProcAddress(dll, "FlvDecoder_Close") == GetProcAddress(dll, MAKEINTRESOURCEA(1)));
            CHECK(GetProcAddress(dll, "FlvEncoder_Open") == GetProcAddress(dll, MAKEINTRESOURCEA(13)));
            // Two failed lookups would also compare equal, so one name must be shown to resolve.
            CHECK(GetProcAddress(dll, "FlvEncoder_Create") != NULL);
        }
    }
#endif

    if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
    else printf("C interface: all checks passed\n");
    return failures ? 1 : 0;
}
