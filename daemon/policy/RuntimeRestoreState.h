#pragma once

#include <optional>
#include <string>

#include "platform/core/Clock.h"

namespace quillmar::policy {

// A pending re-apply of the stored user settings and its back-off.
struct RuntimeRestoreState {
    bool pending = false;
    std::optional<std::string> reason;
    std::optional<std::string> signature;
    int retryAttempt = 0;
    platform::Clock::WallTime nextAttemptAt{};  // the distant past
};

}  // namespace quillmar::policy
