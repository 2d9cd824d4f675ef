/*
 * Converts one sample to a JSON object and back. Writing drops empty optionals, and reading takes
 * an absent or null watt key as empty again. Most fields are read through one reader whose state
 * is checked once at the end, so a bad field there rejects the row only after the rest have been
 * read.
 */
#include "Quillmar/Power/OnlyPowerEnergySample.h"

#include <cmath>
#include <utility>

#include "shared/Json/JsonFieldReader.h"

namespace quillmar::power {
namespace {

using shared::JsonFieldReader;

// Times further out than this are no times at all.
constexpr double kLatestPlausibleEpochSeconds = 1.0e11;

template <class T>
void put(nlohmann::ordered_json& json, const char* key, const std::optional<T>& value) {
    // An empty value adds no key at all, rather than a null.
    if (value) json[key] = *value;
}

}  // namespace

nlohmann::ordered_json OnlyPowerEnergySample::toJson() const {
    // This JSON type keeps insertion order, so the order of the assignments below is the order of
    // the keys.
    nlohmann::ordered_json json;
    json["timestamp"] = timestamp;
    json["phase"] = phase;
    json["epoch_seconds"] = epochSeconds;
    put(json, "cycle_count", cycleCount);
    put(json, "raw_max_capacity_mAh", rawMaxCapacityMAh);
    put(json, "instant_amperage_mA", instantAmperageMA);
    put(json, "external_connected", externalConnected);
    put(json, "is_charging", isCharging);
    put(json, "battery_power_watts", batteryPowerWatts);
    put(json, "system_power_watts", systemPowerWatts);
    put(json, "policy_verified", policyVerified);
    return json;
}

std::optional<OnlyPowerEnergySample> OnlyPowerEnergySample::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    JsonFieldReader reader(json, "");
    OnlyPowerEnergySample sample;
    sample.timestamp = reader.requiredString("timestamp");
    sample.epochSeconds = reader.requiredNumber("epoch_seconds");
    sample.phase = reader.requiredString("phase");
    sample.cycleCount = reader.optionalInteger("cycle_count");
    sample.rawMaxCapacityMAh = reader.optionalInteger("raw_max_capacity_mAh");
    sample.instantAmperageMA = reader.optionalInteger("instant_amperage_mA");
    sample.externalConnected = reader.optionalBool("external_connected");
    sample.isCharging = reader.optionalBool("is_charging");
    sample.policyVerified = reader.optionalBool("policy_verified");
    // The watt fields are looked up directly: absent or null leaves the field empty, while a value
    // that does not convert rejects the whole row at once.
    for (auto [key, field] : {std::pair{"battery_power_watts", &sample.batteryPowerWatts},
                              std::pair{"system_power_watts", &sample.systemPowerWatts}}) {
        const auto value = json.find(key);
        if (value == json.end() || value->is_null()) continue;
        *field = JsonFieldReader::number(*value);
        if (!*field) return std::nullopt;
    }
    // The bound works in both directions. A NaN time must not get through, because the store sorts
    // by this field and NaN has no consistent order.
    if (!reader.ok() || !std::isfinite(sample.epochSeconds) ||
        std::abs(sample.epochSeconds) > kLatestPlausibleEpochSeconds)
        return std::nullopt;
    return sample;
}

}  // namespace quillmar::power
