// SPDX-License-Identifier: LGPL-2.1-or-later
// Observes the library's diagnostic reports in the tests.
#ifndef NORVANE_TESTS_DIAG_RECORDER_H
#define NORVANE_TESTS_DIAG_RECORDER_H

#include <string>
#include <vector>

namespace testsupport {

// Whether the code under test was built to report failed checks.
constexpr bool kDiagnostics = NORVANE_DIAGNOSTICS != 0;

// The expressions of the checks that failed since the last call, in order.
std::vector<std::string> TakeFailedChecks();

// What a diagnostic build must have reported: `expected` with diagnostics,
// nothing without.
std::vector<std::string> Reported(std::vector<std::string> expected);

}  // namespace testsupport

#endif
