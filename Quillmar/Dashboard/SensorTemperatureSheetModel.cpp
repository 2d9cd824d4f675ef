/*
 * Works out what the sensor sheet displays from readings and texts handed over at construction.
 * Nothing is cached, so each call computes its result anew. Translated texts use the language
 * fixed at construction, so another language needs a new object. groupedSensors filters and sorts
 * the readings, and the names of its groups are the input categoryTitle expects.
 */
#include "Quillmar/Dashboard/SensorTemperatureSheetModel.h"

#include <algorithm>
#include <utility>

#include "Quillmar/Dashboard/DashboardNumericText.h"
#include "Quillmar/L10n/L10n.h"
#include "Quillmar/UIKit/DS.h"

namespace quillmar::dashboard {
namespace {

using uikit::DS;

// The groups' titles; any other name is titled as "other".
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kCategoryTitles = {{
    {"CPU", "sensor.category.cpu"},
    {"GPU", "sensor.category.gpu"},
    {"SSD", "sensor.category.ssd"},
    {"Battery", "battery_sensor"},
    {"Airflow", "sensor.category.airflow"},
}};

// Readings outside this open range are taken as a sensor that is absent or misread.
constexpr double kLowestShown = 0;
constexpr double kHighestShown = 120;

}  // namespace

// The localizer is held by reference and must outlive this object; everything else is owned.
SensorTemperatureSheetModel::SensorTemperatureSheetModel(std::vector<controlcore::SensorReading> sensors,
                                                         std::string cpuText, std::string ssdText,
                                                         std::string batteryText, std::string lang,
                                                         const l10n::Localizer& localizer)
    : sensors_(std::move(sensors)),
      cpuText_(std::move(cpuText)),
      ssdText_(std::move(ssdText)),
      batteryText_(std::move(batteryText)),
      lang_(std::move(lang)),
      localizer_(localizer) {}

std::vector<SensorTemperatureSheetModel::Group> SensorTemperatureSheetModel::groupedSensors() const {
    std::vector<Group> groups;
    // Going through the names on the outside gives the groups their fixed order, however the
    // readings arrive. A reading of an unlisted category matches no name and is dropped, not moved
    // to "Other".
    for (const auto name : kGroupNames) {
        Group group{.name = std::string(name), .readings = {}};
        for (const auto& reading : sensors_) {
            if (reading.category != name) continue;
            // Written as a negated range so that a value that is not a number is dropped too,
            // which also keeps the sort below well defined. 0 and 120 themselves are out, 119.9 is
            // in.
            if (!(reading.value > kLowestShown && reading.value < kHighestShown)) continue;
            group.readings.push_back(reading);
        }
        if (group.readings.empty()) continue;
        // A stable sort keeps equal readings from changing places between calls.
        std::stable_sort(group.readings.begin(), group.readings.end(),
                         [](const auto& a, const auto& b) { return a.value > b.value; });
        groups.push_back(std::move(group));
    }
    return groups;
}

std::string SensorTemperatureSheetModel::categoryTitle(std::string_view groupName) const {
    for (const auto& [name, key] : kCategoryTitles)
        if (name == groupName) return tr(key);
    // "Other" has no entry in the table and gets its title here.
    return tr("sensor.category.other");
}

std::string SensorTemperatureSheetModel::countText(std::size_t readings) const {
    const std::string number = std::to_string(readings);
    return l10n::L10n::format(tr("sensor.count"), {number});
}

std::array<SensorTemperatureSheetModel::SummaryTile, 3> SensorTemperatureSheetModel::summaryTiles() const {
    // The modal fills its tiles by index, so this order is the order on screen.
    return {{
        {tr("CPU 기준"), cpuText_, DS::green()},
        {"SSD", ssdText_, DS::cyan()},
        {tr("battery_sensor"), batteryText_, DS::orange()},
    }};
}

std::string SensorTemperatureSheetModel::title() const {
    return tr("전체 센서 온도");
}

std::string SensorTemperatureSheetModel::description() const {
    return tr("dashboard.sensors.description");
}

std::string SensorTemperatureSheetModel::emptyHeading() const {
    return tr("센서 값을 기다리는 중입니다.");
}

std::string SensorTemperatureSheetModel::emptyExplanation() const {
    return tr("dashboard.sensors.empty_explanation");
}

std::string SensorTemperatureSheetModel::closeTitle() const {
    return tr("common.close");
}

std::string SensorTemperatureSheetModel::valueText(double celsius) {
    return DashboardNumericText::fixed(celsius, 0) + "°C";
}

uikit::DynamicColor SensorTemperatureSheetModel::valueColor(double celsius) {
    // The highest limit is tested first, as the first match wins. 84.6 is orange although its text
    // reads "85°C".
    if (celsius >= 85) return DS::red();
    if (celsius >= 70) return DS::orange();
    return DS::green();
}

}  // namespace quillmar::dashboard
