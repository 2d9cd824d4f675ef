/*
 * Turns one map of key values into temperature readings, fan speeds and power figures. The
 * constructor does the filtering once and keeps the raw map, so value() and powerInfo() still
 * answer for keys that gave no reading.
 */
#include "shared/Sensors/SensorSample.h"

#include <cmath>

#include "shared/Sensors/SensorMap.h"

namespace quillmar::shared {
namespace {

std::optional<double> valueIn(const std::map<std::string, double>& values, const std::string& key) {
    auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    return found->second;
}

std::int64_t rpmIn(const std::map<std::string, double>& values, const std::string& key) {
    const auto value = valueIn(values, key);
    // 1834.9 gives 1834. The cast is defined only for a finite value within the 64-bit range,
    // which the values passed in must keep.
    return value ? static_cast<std::int64_t>(std::trunc(*value)) : 0;
}

}  // namespace

bool SensorSample::isPlausibleValue(double value) {
    // Ten thousand or more is a misread, not a temperature, speed or wattage.
    return std::isfinite(value) && std::abs(value) < 10000;
}

SensorSample::SensorSample(std::map<std::string, double> values) : values_(std::move(values)) {
    for (const auto& entry : SensorMap::entries()) {
        const auto value = valueIn(values_, entry.key);
        // Both bounds are excluded, so a sensor printed as 0 gives no reading, though value()
        // still returns the 0.
        if (value && *value > kLowestPlausible && *value < kHighestPlausible) {
            readings_.push_back({Uuid::sequential(), entry.key, entry.label, entry.category, *value});
        }
    }
    fan0RPM_ = rpmIn(values_, "F0Ac");
    fan1RPM_ = rpmIn(values_, "F1Ac");
}

std::optional<double> SensorSample::value(const std::string& key) const {
    return valueIn(values_, key);
}

PowerSMCInfo SensorSample::powerInfo() const {
    return {value("PSTR"), value("PCPC"), value("ACID")};
}

std::optional<double> SensorSample::meanTemperature(const std::vector<SensorReading>& readings,
                                                    const std::string& category, double above, double below) {
    double sum = 0;
    int count = 0;
    for (const auto& reading : readings) {
        // Written as a negated range so that a NaN, which fails both comparisons, is skipped. With
        // bounds 0 and 150, readings of 40, 50 and 150 average to 45.
        if (reading.category != category || !(reading.value > above && reading.value < below)) continue;
        sum += reading.value;
        ++count;
    }
    // Keeps "no reading" apart from a real mean and avoids dividing zero by zero.
    if (count == 0) return std::nullopt;
    return sum / count;
}

}  // namespace quillmar::shared
