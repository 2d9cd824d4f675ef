/*
 * Converts one calibration sample to JSON and back. Reading is all or nothing: the helpers return
 * nothing for a missing key or a wrong type, and one such gap rejects the whole sample.
 */
#include "Quillmar/FanCurve/CalibrationEngine.h"

#include <cmath>

namespace quillmar::fanpage {
namespace {

using Clock = std::chrono::system_clock;

std::optional<double> number(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    // Whole numbers pass as well, so 45 is read as 45.0.
    if (found == object.end() || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

// Whole numbers only: 1500.5 is not a speed in revolutions per minute.
std::optional<std::int64_t> integer(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    // Goes by the stored type, not the value, so 1500.0 is refused as well.
    if (found == object.end() || !found->is_number_integer()) return std::nullopt;
    return found->get<std::int64_t>();
}

}  // namespace

nlohmann::ordered_json CalibrationEngine::CalibrationDataPoint::toJson() const {
    // Seconds as a double keep the fraction, so half a second is not lost in the output.
    const std::chrono::duration<double> since = timestamp.time_since_epoch();
    return {{"timestamp", since.count()},
            {"cpuTemp", cpuTemp},
            {"gpuTemp", gpuTemp},
            {"fan0RPM", fan0RPM},
            {"fan1RPM", fan1RPM},
            {"cpuUsage", cpuUsage},
            {"memoryPressure", memoryPressure}};
}

std::optional<CalibrationEngine::CalibrationDataPoint> CalibrationEngine::CalibrationDataPoint::fromJson(
    const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto timestamp = number(value, "timestamp");
    const auto cpuTemp = number(value, "cpuTemp");
    const auto gpuTemp = number(value, "gpuTemp");
    const auto fan0 = integer(value, "fan0RPM");
    const auto fan1 = integer(value, "fan1RPM");
    const auto cpuUsage = number(value, "cpuUsage");
    const auto memoryPressure = number(value, "memoryPressure");
    // The time must also be finite, because casting infinity or a value that is not a number to
    // clock ticks below has no defined result.
    if (!timestamp || !std::isfinite(*timestamp) || !cpuTemp || !gpuTemp || !fan0 || !fan1 || !cpuUsage ||
        !memoryPressure)
        return std::nullopt;
    CalibrationDataPoint point;
    // The cast cuts off any fraction finer than the clock's tick.
    point.timestamp =
        Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*timestamp)));
    point.cpuTemp = *cpuTemp;
    point.gpuTemp = *gpuTemp;
    point.fan0RPM = *fan0;
    point.fan1RPM = *fan1;
    point.cpuUsage = *cpuUsage;
    point.memoryPressure = *memoryPressure;
    return point;
}

}  // namespace quillmar::fanpage
