#include "platform/power/PowerSources.h"

namespace quillmar::platform {

std::optional<nlohmann::json> PowerSources::firstPowerSourceDescription() {
    auto sources = powerSourceDescriptions();
    if (sources.empty() || !sources.front().is_object()) return std::nullopt;
    return std::move(sources.front());
}

}  // namespace quillmar::platform
