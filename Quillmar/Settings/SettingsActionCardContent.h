#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Quillmar/Settings/SettingsTint.h"

namespace quillmar::settings {

// What a card with a header and one button shows, as text keys; the view translates them.
struct SettingsActionCardContent {
    // How far a download has come, for the progress line under the card.
    struct Progress {
        std::int64_t receivedBytes = 0;
        std::int64_t expectedBytes = 0;  // 0 when the size is not known yet

        bool operator==(const Progress&) const = default;
    };

    std::string icon;
    std::string titleKey;
    std::string subtitleKey;
    // Why, under the subtitle, where the subtitle alone does not say (a failed update).
    std::optional<std::string> reasonKey;
    std::string buttonTitleKey;
    std::string buttonIcon;
    SettingsTint tint = SettingsTint::blue;
    bool isBusy = false;
    bool allowsBusyAction = false;
    std::optional<Progress> progress;

    bool operator==(const SettingsActionCardContent&) const = default;
};

}  // namespace quillmar::settings
