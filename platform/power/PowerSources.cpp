/*
 * Builds the combined and shared readings from the two pure virtual queries, so an implementation
 * need supply only those.
 */
#include "platform/power/PowerSources.h"

namespace quillmar::platform {

PowerSources::Reading PowerSources::read() {
    auto descriptions = powerSourceDescriptions();
    return {std::move(descriptions), batteryRegistryProperties()};
}

// Goes through the virtual read(), so an override of that is used here too.
std::shared_ptr<const PowerSources::Reading> PowerSources::sharedReading() {
    return std::make_shared<const Reading>(read());
}

std::shared_ptr<const std::vector<nlohmann::json>> PowerSources::sharedDescriptions() {
    return std::make_shared<const std::vector<nlohmann::json>>(powerSourceDescriptions());
}

std::shared_ptr<const std::optional<nlohmann::json>> PowerSources::sharedRegistry() {
    return std::make_shared<const std::optional<nlohmann::json>>(batteryRegistryProperties());
}

std::optional<nlohmann::json> PowerSources::firstPowerSourceDescription() {
    auto sources = powerSourceDescriptions();
    // Only the front entry counts: if it is not an object the result is absent, even when later
    // entries are objects.
    if (sources.empty() || !sources.front().is_object()) return std::nullopt;
    return std::move(sources.front());
}

}  // namespace quillmar::platform
