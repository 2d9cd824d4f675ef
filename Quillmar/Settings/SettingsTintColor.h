#pragma once

#include "Quillmar/Settings/SettingsTint.h"
#include "Quillmar/UIKit/DynamicColor.h"

namespace quillmar::settings {

// The design token of a card's tint.
uikit::DynamicColor settingsTintColor(SettingsTint tint);

}  // namespace quillmar::settings
