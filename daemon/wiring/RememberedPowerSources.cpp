#include "daemon/wiring/RememberedPowerSources.h"

namespace quillmar::wiring {

std::vector<nlohmann::json> RememberedPowerSources::powerSourceDescriptions() {
    auto descriptions = machine_.powerSourceDescriptions();
    if (!descriptions.empty()) {
        std::lock_guard lock(lock_);
        descriptions_ = descriptions;
    }
    return descriptions;
}

std::optional<nlohmann::json> RememberedPowerSources::batteryRegistryProperties() {
    auto properties = machine_.batteryRegistryProperties();
    if (properties) {
        std::lock_guard lock(lock_);
        registry_ = properties;
    }
    return properties;
}

std::vector<nlohmann::json> RememberedPowerSources::View::powerSourceDescriptions() {
    std::lock_guard lock(owner_.lock_);
    return owner_.descriptions_;
}

std::optional<nlohmann::json> RememberedPowerSources::View::batteryRegistryProperties() {
    std::lock_guard lock(owner_.lock_);
    return owner_.registry_;
}

}  // namespace quillmar::wiring
