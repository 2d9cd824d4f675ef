#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/ControlCore/SensorReading.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/UIKit/DynamicColor.h"

namespace quillmar::dashboard {

// The sensor sheet's content: three summary tiles and every plausible temperature reading,
// grouped by part of the machine (CPU, GPU, SSD, battery, airflow, other), hottest first in
// each group. Computed afresh from the readings each time it is drawn.
class SensorTemperatureSheetModel {
public:
    struct Group {
        std::string name;  // the readings' category
        std::vector<controlcore::SensorReading> readings;
    };

    struct SummaryTile {
        std::string title;
        std::string value;
        uikit::DynamicColor color;
    };

    // The groups in the order they are listed.
    static constexpr std::array<std::string_view, 6> kGroupNames = {"CPU", "GPU", "SSD", "Battery", "Airflow", "Other"};

    SensorTemperatureSheetModel(std::vector<controlcore::SensorReading> sensors, std::string cpuText,
                                std::string ssdText, std::string batteryText, std::string lang,
                                const l10n::Localizer& localizer);

    // Readings above 0 and below 120 °C whose category is one of the six names (exactly),
    // each group by value, highest first, equal values in their given order; empty groups are
    // left out.
    std::vector<Group> groupedSensors() const;
    std::string categoryTitle(std::string_view groupName) const;
    std::string countText(std::size_t readings) const;
    std::array<SummaryTile, 3> summaryTiles() const;

    std::string title() const;
    std::string description() const;
    std::string emptyHeading() const;
    std::string emptyExplanation() const;
    std::string closeTitle() const;

    // Whole degrees ("46°C" for 45.6).
    static std::string valueText(double celsius);
    // Red from 85 °C, orange from 70 °C, green below, judged on the unrounded value.
    static uikit::DynamicColor valueColor(double celsius);

private:
    std::string tr(std::string_view key) const { return localizer_.tr(key, lang_); }

    std::vector<controlcore::SensorReading> sensors_;
    std::string cpuText_;
    std::string ssdText_;
    std::string batteryText_;
    std::string lang_;
    const l10n::Localizer& localizer_;
};

}  // namespace quillmar::dashboard
