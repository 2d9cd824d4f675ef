#include "platform/power/PowerSources.h"

namespace quillmar::platform {

PowerSources::Reading PowerSources::read() {
    auto descriptions = powerSourceDescriptions();
    return {std::move(descriptions), batteryRegistryProperties()};
}

std::optional<nlohmann::json> PowerSources::firstPowerSourceDescription() {
    auto sources = powerSourceDescriptions();
    if (sources.empty() || !sources.front().is_object()) return std::nullopt;
    return std::move(sources.front());
}

}  // namespace quillmar::platform
