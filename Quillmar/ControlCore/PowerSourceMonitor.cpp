/*
 * Turns the first power source's description, the battery registry, SMC readings and pmset text
 * into charge, adapter and health figures. Functions ending in "Of" work on a value already
 * fetched, while their members without that ending fetch first and then call them, so one fetch
 * can serve several figures. The number and text lookups give an empty optional for a missing key
 * or a wrong type, which keeps an unknown charge apart from zero. The full read joins description,
 * registry and SMC; the snapshot needs only the description and turns to pmset without one.
 */
#include "Quillmar/ControlCore/PowerSourceMonitor.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "shared/Sensors/SensorSample.h"
#include "shared/Text/Utf8Text.h"

namespace quillmar::controlcore {
namespace {

// A whole number, or any number truncated toward zero.
std::optional<std::int64_t> integerValue(const nlohmann::json& dictionary, const char* key) {
    // Looking up a key in a JSON value that is not an object gives nothing here, so callers need
    // not check the shape first.
    if (!dictionary.is_object()) return std::nullopt;
    auto found = dictionary.find(key);
    if (found == dictionary.end()) return std::nullopt;
    if (found->is_number_integer()) return found->get<std::int64_t>();
    if (found->is_number_float()) {
        const double value = found->get<double>();
        // Casting NaN, an infinity or a value outside the 64-bit range to an integer is undefined.
        // The limit sits just under 2^63, about 9.22e18, so whatever passes fits; 57.9 then
        // becomes 57 and -57.9 becomes -57.
        if (!std::isfinite(value) || std::abs(value) >= 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    return std::nullopt;
}

std::optional<double> doubleValue(const nlohmann::json& dictionary, const char* key) {
    if (!dictionary.is_object()) return std::nullopt;
    auto found = dictionary.find(key);
    if (found == dictionary.end() || !found->is_number()) return std::nullopt;
    return found->get<double>();
}

std::optional<std::string> textValue(const nlohmann::json& dictionary, const char* key) {
    if (!dictionary.is_object()) return std::nullopt;
    auto found = dictionary.find(key);
    if (found == dictionary.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

bool boolValue(const nlohmann::json& dictionary, const char* key) {
    if (!dictionary.is_object()) return false;
    auto found = dictionary.find(key);
    // Missing, mistyped and false all come out as false, unlike the other lookups, which can say
    // "unknown".
    return found != dictionary.end() && found->is_boolean() && found->get<bool>();
}

// Callers make sure max is above 0 before dividing. 4100 of 5000 gives 82; 2 of 3 gives 66.67,
// rounded to 67.
std::int64_t roundedPercent(std::int64_t current, std::int64_t max) {
    return static_cast<std::int64_t>(std::round(static_cast<double>(current) / static_cast<double>(max) * 100.0));
}

}  // namespace

PowerSourceMonitor::PowerSourceMonitor(platform::PowerSources& sources, const SMCHelper& smc,
                                       platform::ProcessRunner* runner)
    : sources_(sources), smc_(smc), runner_(runner) {}

// Sets neither the charge nor the capacities, the cycle count or the voltage, so both kinds of
// record can share it and treat those fields their own way.
void PowerSourceMonitor::fillDescriptionFields(const nlohmann::json& description, PowerSourceInfo& info) {
    info.isCharging = boolValue(description, "Is Charging");
    info.powerSourceState = textValue(description, "Power Source State");
    info.adapterWatts = integerValue(description, "AdapterDetailsWatts");
    if (!info.adapterWatts) info.adapterWatts = integerValue(description, "Power Adapter Watts");
    info.adapterType = textValue(description, "AdapterDetailsDescription");
    // Without a description of the adapter the state text stands in, so this field can read
    // "Battery Power". It relies on powerSourceState having been set above.
    if (!info.adapterType) info.adapterType = info.powerSourceState;
    info.timeToFull = integerValue(description, "Time to Full Charge");
    info.timeToEmpty = integerValue(description, "Time to Empty");
    // The more specific health key is tried first, then the general one, and "Unknown" when
    // neither holds text.
    info.condition = textValue(description, "BatteryHealthCondition")
                         .value_or(textValue(description, "BatteryHealth").value_or("Unknown"));
}

PowerSourceInfo PowerSourceMonitor::chargeSnapshotOf(const std::optional<nlohmann::json>& description) {
    PowerSourceInfo info;
    if (!description) return info;
    fillDescriptionFields(*description, info);
    // A description without a charge figure leaves the percentage unknown rather than 0.
    const auto current = integerValue(*description, "Current Capacity");
    if (!current) return info;
    const auto max = integerValue(*description, "Max Capacity");
    // The two figures may be raw capacities or already a percentage. 3000 of 5000 is scaled to 60;
    // with no usable maximum, or a current figure above it, the current figure is taken as the
    // percentage, and the clamp below turns 104 into 100.
    const std::int64_t percent = max && *max > 0 && *current <= *max ? roundedPercent(*current, *max) : *current;
    info.batteryPercent = std::clamp<std::int64_t>(percent, 0, 100);
    return info;
}

PowerSourceInfo PowerSourceMonitor::readChargeSnapshot() const {
    const auto description = readDescription();
    PowerSourceInfo info = chargeSnapshotOf(description);
    // pmset is asked only when the whole description is missing, not when a description merely
    // lacks a charge figure.
    if (!description) info.batteryPercent = pmsetBatteryPercent();
    return info;
}

PowerSourceInfo PowerSourceMonitor::read() const {
    PowerSourceInfo info;
    // The SMC values are read before the description is looked for, so a machine without a battery
    // description still gets its power and temperature figures.
    const shared::PowerSMCInfo power = smc_.readPowerInfo();
    info.systemPowerWatts = power.systemPowerWatts;
    info.cpuPackagePowerWatts = power.cpuPackagePowerWatts;
    info.adapterCurrent = power.adapterCurrent;
    info.temperature = batteryTemperature();

    const auto description = readDescription();
    if (!description) return info;

    // An empty object stands in for a missing registry, so the lookups below come back empty and
    // their fallbacks apply.
    const nlohmann::json registry = sources_.batteryRegistryProperties().value_or(nlohmann::json::object());
    info.batteryPercent = integerValue(*description, "Current Capacity");  // as reported, unscaled
    const auto rawMax = integerValue(registry, "AppleRawMaxCapacity");
    const auto design = integerValue(registry, "DesignCapacity");
    info.currentCapacity = rawMax.value_or(0);
    info.designCapacity = design.value_or(0);
    // Takes the optionals, not the zero defaults stored above, so a missing capacity leaves the
    // health absent.
    info.batteryMaximumCapacityPercent = batteryMaximumCapacityPercent(rawMax, design);
    info.cycleCount =
        integerValue(registry, "CycleCount").value_or(integerValue(*description, "Cycle Count").value_or(0));
    fillDescriptionFields(*description, info);
    info.voltage = doubleValue(*description, "Voltage");
    return info;
}

std::optional<nlohmann::json> PowerSourceMonitor::readDescription() const {
    return sources_.firstPowerSourceDescription();
}

std::optional<std::string> PowerSourceMonitor::readPmsetOutput() const {
    if (!runner_) return std::nullopt;
    platform::ProcessRequest request;
    request.executable = "/usr/bin/pmset";
    request.arguments = {"-g", "batt"};
    auto result = runner_->run(request);
    if (!result.succeeded()) return std::nullopt;
    // The output is a member of a local, which a return would copy without the explicit move.
    return std::move(result.standardOutput);
}

std::optional<std::int64_t> PowerSourceMonitor::currentBatteryPercent() const {
    return currentBatteryPercentOf(readDescription());
}

std::optional<std::int64_t> PowerSourceMonitor::pmsetBatteryPercent() const {
    return pmsetBatteryPercentOf(readPmsetOutput());
}

std::optional<bool> PowerSourceMonitor::externalPowerConnected() const {
    return externalPowerConnectedOf(readDescription());
}

std::optional<std::int64_t> PowerSourceMonitor::currentBatteryPercentOf(
    const std::optional<nlohmann::json>& description) {
    // A charge of zero or below counts as unknown here, whereas chargeSnapshotOf reports it as 0.
    // The result is not clamped either: a current figure of 104 with a maximum of 100 comes back
    // as 104.
    if (!description) return std::nullopt;
    // A missing charge becomes 0, which both branches below turn into an empty result.
    const std::int64_t current = integerValue(*description, "Current Capacity").value_or(0);
    const auto max = integerValue(*description, "Max Capacity");
    if (!max) {
        if (current <= 0) return std::nullopt;
        return current;
    }
    if (current < 1) return std::nullopt;
    if (*max > 0 && current <= *max) return roundedPercent(current, *max);
    return current;
}

std::optional<std::int64_t> PowerSourceMonitor::pmsetBatteryPercentOf(const std::optional<std::string>& pmsetOutput) {
    if (!pmsetOutput) return std::nullopt;
    const std::string& output = *pmsetOutput;
    if (!shared::Utf8Text::isValid(output)) return std::nullopt;
    // The first run of digits directly followed by "%".
    for (std::size_t i = 0; i < output.size();) {
        // The cast matters: std::isdigit is undefined for the negative values a plain char can
        // hold in non-ASCII text.
        if (!std::isdigit(static_cast<unsigned char>(output[i]))) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < output.size() && std::isdigit(static_cast<unsigned char>(output[end]))) ++end;
        // In "Battery-0 (id=1234) 87%; discharging" the runs 0 and 1234 are passed over because no
        // "%" follows them, and 87 is returned.
        if (end < output.size() && output[end] == '%') {
            std::int64_t value = 0;
            const auto [stop, error] = std::from_chars(output.data() + i, output.data() + end, value);
            // A run too long for 64 bits ends the search with no figure rather than a wrapped one.
            if (error != std::errc() || stop != output.data() + end) return std::nullopt;
            return value;
        }
        // Jumps past the whole run, so its later digits are not tried again as a start of their
        // own.
        i = end;
    }
    return std::nullopt;
}

// Only the state and the watts count, so the tool that stands in for a missing description
// has nothing to add here.
std::optional<bool> PowerSourceMonitor::externalPowerConnectedOf(const std::optional<nlohmann::json>& description) {
    const PowerSourceInfo snapshot = chargeSnapshotOf(description);
    // The state text decides before the watts do, so "Battery Power" gives false even if an
    // adapter wattage is listed. Without either known state, 60 watts gives true, 0 gives false,
    // and no wattage leaves the answer unknown.
    if (snapshot.powerSourceState == std::optional<std::string>("AC Power")) return true;
    if (snapshot.powerSourceState == std::optional<std::string>("Battery Power")) return false;
    if (!snapshot.adapterWatts) return std::nullopt;
    return *snapshot.adapterWatts > 0;
}

std::optional<double> PowerSourceMonitor::batteryMaximumCapacityPercent(std::optional<std::int64_t> maxCapacity,
                                                                        std::optional<std::int64_t> designCapacity) {
    if (!maxCapacity || !designCapacity) return std::nullopt;
    // The lower bound also keeps zero out of the division below.
    auto plausible = [](std::int64_t value) { return value >= 500 && value <= 30000; };
    if (!plausible(*maxCapacity) || !plausible(*designCapacity)) return std::nullopt;
    const double ratio = static_cast<double>(*maxCapacity) / static_cast<double>(*designCapacity);
    // 4500 against 5000 gives 90. 5200 against 5000 is a ratio of 1.04, which is accepted and
    // capped at 100, while 6500 against 5000, at 1.3, is discarded.
    if (ratio < 0.1 || ratio > 1.2) return std::nullopt;
    return std::min(ratio * 100.0, 100.0);
}

std::optional<double> PowerSourceMonitor::batteryTemperature() const {
    // Every reading the helper lists is within the plausible bounds already.
    return shared::SensorSample::meanTemperature(smc_.readAllTemperatures(), "Battery",
                                                 shared::SensorSample::kLowestPlausible,
                                                 shared::SensorSample::kHighestPlausible);
}

}  // namespace quillmar::controlcore
