// SPDX-License-Identifier: LGPL-2.1-or-later
// The check of the plain C test programs: a failed condition is reported with
// its place and counted, and the program carries on to report the rest.
#ifndef NORVANE_TESTS_C_CHECK_H
#define NORVANE_TESTS_C_CHECK_H

#include <stdio.h>

static int failures;

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

#endif
