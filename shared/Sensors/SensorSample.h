#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shared/Sensors/PowerSMCInfo.h"
#include "shared/Sensors/SensorReading.h"

namespace quillmar::shared {

// One refresh of the sensor keys as both sensor readers keep it: every value the `smc` tool
// printed, the sensor map's temperatures and the two fan speeds, taken together so a reader
// never sees half of one refresh and half of another.
class SensorSample {
public:
    // A reading outside these bounds (°C, both excluded) is a misread or a missing sensor.
    static constexpr double kLowestPlausible = 0;
    static constexpr double kHighestPlausible = 150;

    // A value of 10000 or more in magnitude (or not a number) is a misread, whatever the key.
    static bool isPlausibleValue(double value);

    SensorSample() = default;
    // Readings: the map's entries in map order whose value lies within the plausible
    // bounds; fans: "F0Ac" and "F1Ac" truncated toward zero, 0 when missing.
    explicit SensorSample(std::map<std::string, double> values);

    bool empty() const { return values_.empty(); }
    std::optional<double> value(const std::string& key) const;
    const std::vector<SensorReading>& readings() const { return readings_; }
    std::int64_t fan0RPM() const { return fan0RPM_; }
    std::int64_t fan1RPM() const { return fan1RPM_; }
    PowerSMCInfo powerInfo() const;

    // The mean of the readings of `category` strictly between `above` and `below` °C;
    // absent when there is none.
    static std::optional<double> meanTemperature(const std::vector<SensorReading>& readings,
                                                 const std::string& category, double above, double below);

private:
    std::map<std::string, double> values_;
    std::vector<SensorReading> readings_;
    std::int64_t fan0RPM_ = 0;
    std::int64_t fan1RPM_ = 0;
};

}  // namespace quillmar::shared
