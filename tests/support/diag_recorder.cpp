// SPDX-License-Identifier: LGPL-2.1-or-later
#include "diag_recorder.h"

#include <mutex>

#include "common/diag.h"

namespace {

std::mutex g_mutex;
std::vector<std::string> g_reports;

}  // namespace

namespace norvane {

// Keeps the expression and drops the place. The lock lets checks fail on several threads at once
// without corrupting the list.
void ReportFailedCheck(const char *expression, const char *, int) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_reports.emplace_back(expression);
}

}  // namespace norvane

namespace testsupport {

std::vector<std::string> TakeFailedChecks() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<std::string> out;
    // The swap empties the shared list under the lock, so each report is handed out once.
    out.swap(g_reports);
    return out;
}

std::vector<std::string> Reported(std::vector<std::string> expected) {
    if (!kDiagnostics) expected.clear();
    return expected;
}

}  // namespace testsupport
