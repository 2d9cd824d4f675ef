#pragma once

#include <optional>
#include <string_view>

namespace quillmar::controlcore {

// Who drives the fans: the system's own automatic control or the user's curve.
enum class FanMode { automatic, manual };

std::string_view rawValue(FanMode mode);
// Exact match only: "Auto" or "auto (macos)" give no value.
std::optional<FanMode> fanModeFromRawValue(std::string_view raw);

}  // namespace quillmar::controlcore
