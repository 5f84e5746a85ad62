// SPDX-License-Identifier: LGPL-2.1-or-later
#include "dsp.h"

#include "picture.h"
#include "predict.h"
#include "quant.h"
#include "sad.h"
#include "transform.h"

// The build defines VP6_HAVE_X86_PRIMITIVES where it compiles common/x86/.
#if defined(VP6_HAVE_X86_PRIMITIVES)
#define VP6_X86 1
#include <cpuid.h>
#else
#define VP6_X86 0
#endif

namespace vp6 {

// Detects the usable instruction sets and fills the table of pixel routines to match. The C
// routines go in first and each allowed level is applied on top, so an entry that a level leaves
// alone keeps the routine from below.
unsigned cpu_flags() {
    unsigned flags = 0;
#if VP6_X86
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
    if (d & (1u << 26)) flags |= kCpuSse2;
    // AVX2 needs the CPU's support and the system's saving of the YMM state.
    const bool osxsave = c & (1u << 27), avx = c & (1u << 28);
    // xgetbv faults unless the system has enabled OSXSAVE, so that bit is tested before the
    // instruction runs.
    if (osxsave && avx && (flags & kCpuSse2)) {
        unsigned xcr0_lo = 0, xcr0_hi = 0;
        __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
        // Bits 1 and 2 of XCR0 cover the XMM and YMM state; both must be on, and leaf 7 must exist
        // before it is queried.
        if ((xcr0_lo & 6) == 6 && __get_cpuid_max(0, nullptr) >= 7) {
            __cpuid_count(7, 0, a, b, c, d);
            if (b & (1u << 5)) flags |= kCpuAvx2;
        }
    }
#endif
    return flags;
}

void dsp_init_c(Dsp &dsp) {
    sad_init_c(dsp);
    predict_init_c(dsp);
    transform_init_c(dsp);
    quant_init_c(dsp);
    picture_init_c(dsp);
}

void dsp_init(Dsp &dsp, unsigned flags) {
    dsp_init_c(dsp);
#if VP6_X86
    if (!(flags & kCpuSse2)) return;
    dsp_init_x86_sse2(dsp);
    if (!(flags & kCpuAvx2)) return;
    dsp_init_x86_avx2(dsp);
#else
    (void)flags;
#endif
}

}  // namespace vp6
