#pragma once

#include <gtest/gtest.h>

#include "tests/support/XSessionDesk.h"

namespace quillmar::testing {

// A test on an X desk of its own: skipped only where Xvfb or openbox is not installed, failed
// with the reason where an installed one does not come up.
class XSessionDeskTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!desk_.skipReason().empty()) GTEST_SKIP() << desk_.skipReason();
        ASSERT_EQ(desk_.failure(), "");
    }

    XSessionDesk desk_;
};

}  // namespace quillmar::testing
