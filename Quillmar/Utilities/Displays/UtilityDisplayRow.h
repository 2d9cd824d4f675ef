#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmar::workbench {

// One external display as the workbench shows it; every display operation takes one.
struct UtilityDisplayRow {
    std::uint32_t id = 0;
    std::string name;
    // Under which key a brightness calibration of this display is stored; nothing when the
    // display cannot be told apart from others.
    std::optional<std::string> calibrationKey{};
    std::optional<double> brightness{};  // 0...1, once read or written
    // The monitor's DDC maximum for brightness as last read: the display answers DDC.
    std::optional<std::uint16_t> brightnessMaximum{};
    std::optional<double> volume{};  // 0...1, once read or written

    bool operator==(const UtilityDisplayRow&) const = default;
};

// A calibration as the user edits it: fractions (0...1) of the monitor's hardware maximum.
struct UtilityCalibrationDraft {
    double minimum = 0;
    double midpoint = 0.5;
    double maximum = 1;
    bool operator==(const UtilityCalibrationDraft&) const = default;
};

}  // namespace quillmar::workbench
