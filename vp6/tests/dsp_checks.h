// SPDX-License-Identifier: LGPL-2.1-or-later
// The pixel primitives, family by family: how each is checked against its C
// version (in the manner of dav1d's checkasm: random input of a few sizes,
// alignments and extreme values, which must give exactly what C gives, since
// the stream may not depend on which one ran) and what a frame's worth of its
// calls is for the benchmark. The test and the benchmark both go by this list.
#ifndef NORVANE_VP6_TESTS_DSP_CHECKS_H
#define NORVANE_VP6_TESTS_DSP_CHECKS_H

#include <random>
#include <string>
#include <vector>

#include "common/dsp.h"

namespace vp6check {

// One timed workload: frame n's worth of calls, on 640x480 pictures.
struct Workload {
    const char *name;
    void (*frame)(const vp6::Dsp &dsp, int n);
};

struct Family {
    const char *slots;  // the table's slots it covers
    // What differs between the C table and `opt`, or "" when nothing does.
    std::string (*check)(const vp6::Dsp &c, const vp6::Dsp &opt, std::mt19937 &rng);
    std::vector<Workload> workloads;
};

// Every slot of the table, each in one family.
const std::vector<Family> &families();

}  // namespace vp6check

#endif
