// SPDX-License-Identifier: LGPL-2.1-or-later
#include <cstdio>

#include "common/diag.h"

namespace norvane {

// Writes one line to stderr and returns, so the caller's own result still stands.
void ReportFailedCheck(const char *expression, const char *file, int line) {
    std::fprintf(stderr, "Norvane: check failed: %s (%s:%d)\n", expression, file, line);
}

}  // namespace norvane
