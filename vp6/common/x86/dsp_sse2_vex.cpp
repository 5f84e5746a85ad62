// SPDX-License-Identifier: LGPL-2.1-or-later
// The SSE2 primitives built again for the AVX2 table: the same intrinsics in
// VEX form (three operands, unaligned memory operands), which spares register
// copies and separate loads. Entered only on CPUs that have AVX2; the names
// that leave the file take a suffix.
#define filter4_2d_sse2 filter4_2d_sse2_vex
#define bgra_to_chroma_sse2 bgra_to_chroma_sse2_vex
#define dsp_init_x86_sse2 dsp_init_x86_sse2_vex
#include "dsp_sse2.cpp"
