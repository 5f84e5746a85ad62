// SPDX-License-Identifier: LGPL-2.1-or-later
// Diagnostic checks of host misuse. In a build with NORVANE_DIAGNOSTICS a
// failed check is reported with the text of its expression; it never
// changes what the caller gets back. Without diagnostics a check costs
// nothing and its expression is not evaluated.
#ifndef NORVANE_SRC_COMMON_DIAG_H
#define NORVANE_SRC_COMMON_DIAG_H

namespace norvane {

// Receives every failed check. The shared library reports to stderr; the
// tests link their own recorder instead.
void ReportFailedCheck(const char *expression, const char *file, int line);

}  // namespace norvane

#if NORVANE_DIAGNOSTICS
#define NV_ASSERT(expr) \
    ((expr) ? static_cast<void>(0) : ::norvane::ReportFailedCheck(#expr, __FILE__, __LINE__))
#define NV_REPORT_MISUSE() ::norvane::ReportFailedCheck("FALSE", __FILE__, __LINE__)
// A failed check reported with `text`, saying what is wrong and what to do,
// in place of its expression.
#define NV_ASSERT_MSG(expr, text) ((expr) ? static_cast<void>(0) : ::norvane::ReportFailedCheck(text, __FILE__, __LINE__))
#else
#define NV_ASSERT(expr) static_cast<void>(0)
#define NV_ASSERT_MSG(expr, text) static_cast<void>(0)
#define NV_REPORT_MISUSE() static_cast<void>(0)
#endif

// A call the host should not have made (a record of another codec, an
// encode call on an encoder that is not open, a picture of the wrong size):
// unless `cond` holds, reported as the failed check "FALSE", the house text
// for misuse, and answered with `result`, as dav1d's validate_input_or_ret.
#define NV_VALIDATE_OR_RETURN(cond, result) \
    do {                                    \
        if (!(cond)) {                      \
            NV_REPORT_MISUSE();             \
            return result;                  \
        }                                   \
    } while (0)

#endif
