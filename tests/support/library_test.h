// SPDX-License-Identifier: LGPL-2.1-or-later
// Common fixture of the library's unit tests: a fresh bridge double and no
// leftover diagnostic reports for every test.
#ifndef NORVANE_TESTS_LIBRARY_TEST_H
#define NORVANE_TESTS_LIBRARY_TEST_H

#include <gtest/gtest.h>

#include "diag_recorder.h"
#include "vantor_double.h"

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        bridge().Reset();
        testsupport::TakeFailedChecks();
    }
    void TearDown() override {
        EXPECT_EQ(bridge().BadCloses(), 0) << "a bridge handle was closed twice or never opened";
    }
    static testdouble::VantorDouble &bridge() { return testdouble::VantorDouble::Get(); }
    static std::vector<std::string> checks() { return testsupport::TakeFailedChecks(); }
    static std::vector<std::string> Reported(std::vector<std::string> expected) {
        return testsupport::Reported(std::move(expected));
    }
};

#endif
