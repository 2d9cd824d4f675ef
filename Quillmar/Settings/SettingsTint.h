#pragma once

namespace quillmar::settings {

// The colour tokens the settings cards are tinted with.
enum class SettingsTint { blue, cyan, green, orange, textSec };

}  // namespace quillmar::settings
