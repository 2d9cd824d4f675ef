/*
 * Answers from GoogleTest's record, where fatal and non-fatal failures both count.
 */
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

namespace quillmar::testing {

bool currentTestHasFailed() {
    return ::testing::Test::HasFailure();
}

}  // namespace quillmar::testing
