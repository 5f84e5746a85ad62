// Diagnostic checks of host misuse. In a build with NORVANE_DIAGNOSTICS a
// failed check is reported with the text of its expression; it never
// changes what the caller gets back. Without diagnostics a check costs
// nothing and its expression is not evaluated.
#ifndef NORVANE_SRC_COMMON_DIAG_H
#define NORVANE_SRC_COMMON_DIAG_H

#ifndef FALSE
#define FALSE 0
#endif

namespace norvane {

// Receives every failed check. The shared library reports to stderr; the
// tests link their own recorder instead.
void ReportFailedCheck(const char *expression, const char *file, int line);

}  // namespace norvane

#if NORVANE_DIAGNOSTICS
#define NV_ASSERT(expr) \
    ((expr) ? static_cast<void>(0) : ::norvane::ReportFailedCheck(#expr, __FILE__, __LINE__))
#else
#define NV_ASSERT(expr) static_cast<void>(0)
#endif

#endif
