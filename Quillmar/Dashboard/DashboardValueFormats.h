#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "Quillmar/Dashboard/DashboardManagerValues.h"
#include "Quillmar/Dashboard/DashboardViewState.h"
#include "Quillmar/UIKit/DynamicColor.h"

namespace quillmar::dashboard {

// The colour every dashboard panel gives a value, by fixed thresholds (inclusive lower
// bounds, red before orange), and the parsers that read numbers back out of the readback's
// texts. Pure functions of the view state and the manager's values, evaluated while drawing;
// it refers to the view state, so it is made, asked and dropped.
class DashboardValueFormats {
public:
    DashboardValueFormats(const DashboardViewState& state, DashboardManagerValues manager)
        : state_(state), manager_(std::move(manager)) {}

    // Green connected, grey checking, red otherwise.
    uikit::DynamicColor daemonPresentationColor() const;
    // Temperature (°C) and busy share (%) together: red from 85 °C or 90 %, orange from 70.
    uikit::DynamicColor cpuPressureColor() const;
    // Red from 70 °C, orange from 55 °C, else cyan (also without a reading).
    uikit::DynamicColor ssdTemperatureColor() const;
    uikit::DynamicColor fanActiveColor() const;
    uikit::DynamicColor batteryActiveColor() const;
    // Warns at both ends: red at 98 % and up or below 16 %, orange 90…97 % and 16…25 %.
    uikit::DynamicColor batteryDashboardColor() const;
    uikit::DynamicColor sleepActiveColor() const;

    // The memory pressure word, in any letter case.
    static uikit::DynamicColor memoryColor(std::string_view level);
    // The number characters and "." of a text read as a decimal ("38°C" → 38); 0 when that
    // fails.
    static double parseNumeric(std::string_view text);
    // A size text in gigabytes ("512MB" → 0.5, "1.5TB" → 1536).
    static double parseByteText(std::string_view text);

    // Used / total of "12 / 16 GB"; 0 when it cannot be formed. Not clamped.
    double parseMemoryUsageRatio() const;
    // The memory card's gauge, 0…1: fixed for a known pressure word, else the used ratio.
    double memoryPressureGaugeValue() const;
    // The used-memory row: red from 90 % used, orange from 75 %, else the primary text colour;
    // the pressure word's colour when no ratio can be formed.
    uikit::DynamicColor memoryUsageColor() const;

private:
    struct UsedAndTotal {
        double used = 0;
        double total = 0;
    };
    // Both parts of `memoryUsedGB`; none with fewer than two.
    std::optional<UsedAndTotal> memoryUsedAndTotal() const;

    const DashboardViewState& state_;
    DashboardManagerValues manager_;
};

}  // namespace quillmar::dashboard
