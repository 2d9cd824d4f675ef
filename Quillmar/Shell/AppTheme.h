#pragma once

#include <optional>
#include <string>

#include "Quillmar/UIKit/Appearance.h"
#include "platform/core/DefaultsStore.h"

namespace quillmar::shell {

// The user's appearance choice, stored under "appTheme": "light" and "dark" (exactly, in that
// case) choose the app's own palette; anything else, "system" included, follows the desktop.
class AppTheme {
public:
    AppTheme() = delete;

    static constexpr const char* kDefaultsKey = "appTheme";
    static constexpr const char* kDefault = "system";

    static std::optional<uikit::Appearance> colorScheme(const std::string& appTheme);
    static std::string stored(const platform::DefaultsStore& defaults);
};

}  // namespace quillmar::shell
