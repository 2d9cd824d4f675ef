/*
 * Turns one power reading into the reply dictionary, keeping unknown values as null so that
 * clients can tell them from zero or false. External power and the cycle figures are derived here;
 * the other readings pass through unchanged.
 */
#include "daemon/hardware/BackendPowerSourceInfo.h"

namespace quillmar::hardware {
namespace {

template <class T>
nlohmann::json orNull(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

const char* availability(bool present) {
    return present ? "available" : "unavailable";
}

}  // namespace

nlohmann::json BackendPowerSourceInfo::toDictionary() const {
    // The named state wins over the adapter. With another state or none, a known wattage decides:
    // 60 gives true and 0 gives false. With neither, the answer stays null.
    nlohmann::json externalPower = nullptr;
    if (powerSourceState == "AC Power") {
        externalPower = true;
    } else if (powerSourceState == "Battery Power") {
        externalPower = false;
    } else if (adapterWatts) {
        externalPower = *adapterWatts > 0;
    }

    nlohmann::json remaining = nullptr;
    nlohmann::json used = nullptr;
    // 250 cycles give 750 remaining and 25.0 percent used. At 1200 the remainder stops at 0 while
    // the percentage goes on to 120.0. The cast to double comes before the division, which would
    // otherwise drop the fraction. An unknown count leaves both null.
    if (cycleCount) {
        remaining = *cycleCount <= kCycleNominalLimit ? kCycleNominalLimit - *cycleCount : 0;
        used = static_cast<double>(*cycleCount) / kCycleNominalLimit * 100.0;
    }

    return {
        {"schema_version", kSchemaVersion},
        {"battery_present", batteryPresent},
        {"battery_percent", orNull(batteryPercent)},
        {"is_charging", orNull(isCharging)},
        {"power_source_state", orNull(powerSourceState)},
        {"external_power_connected", externalPower},
        {"cycle_count", orNull(cycleCount)},
        {"cycle_nominal_limit", kCycleNominalLimit},
        {"cycle_remaining_estimate", remaining},
        {"cycle_used_percent", used},
        {"design_capacity", orNull(designCapacity)},
        {"max_capacity", orNull(maxCapacity)},
        {"health_percent", orNull(healthPercent)},
        {"condition", orNull(condition)},
        {"adapter_watts", orNull(adapterWatts)},
        {"adapter_type", orNull(adapterType)},
        {"voltage", orNull(voltage)},
        {"temperature", orNull(temperature)},
        {"time_to_full", orNull(timeToFull)},
        {"time_to_empty", orNull(timeToEmpty)},
        {"system_power_watts", orNull(systemPowerWatts)},
        {"cpu_package_power_watts", orNull(cpuPackagePowerWatts)},
        {"adapter_current", orNull(adapterCurrent)},
        {"availability",
         {{"cycle_count", availability(cycleCount.has_value())},
          {"health_percent", availability(healthPercent.has_value())},
          {"adapter_watts", availability(adapterWatts.has_value())},
          {"temperature", availability(temperature.has_value())}}},
        {"cycle_explanation",
         "사이클은 배터리를 100% 한 번 사용한 누적량입니다. 이 값은 배터리 관리 상태를 이해하기 위한 참고 지표입니다."},
    };
}

}  // namespace quillmar::hardware
