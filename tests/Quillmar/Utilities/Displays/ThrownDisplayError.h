#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "Quillmar/Utilities/Displays/UtilityDisplayError.h"

namespace quillmar::testing {

// The display error `call` throws; a test failure (and an error of no case asked for) when it
// throws none.
inline utilities::displays::DisplayControllerError thrownError(const std::function<void()>& call) {
    try {
        call();
    } catch (const utilities::displays::DisplayControllerError& error) {
        return error;
    }
    ADD_FAILURE() << "no error";
    using utilities::displays::DisplayControllerError;
    return DisplayControllerError(DisplayControllerError::Case::screenCaptureSourceUnavailable);
}

inline utilities::displays::DisplayControllerError::Case thrownCase(const std::function<void()>& call) {
    return thrownError(call).errorCase();
}

}  // namespace quillmar::testing
