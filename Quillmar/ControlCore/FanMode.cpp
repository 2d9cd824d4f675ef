/*
 * Converts between FanMode and its stored text. Both functions must use the same two strings, or a
 * saved mode would not be recognised when read.
 */
#include "Quillmar/ControlCore/FanMode.h"

namespace quillmar::controlcore {

std::string_view rawValue(FanMode mode) {
    return mode == FanMode::manual ? "Manual Curve" : "Auto (macOS)";
}

std::optional<FanMode> fanModeFromRawValue(std::string_view raw) {
    if (raw == "Auto (macOS)") return FanMode::automatic;
    if (raw == "Manual Curve") return FanMode::manual;
    return std::nullopt;
}

}  // namespace quillmar::controlcore
