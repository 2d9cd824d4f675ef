/*
 * Passes each power question to the machine and keeps the latest useful answer, which the nested
 * view hands out without asking the machine. The two sides meet at two shared pointers under one
 * mutex: asking replaces a pointer, and the view copies what it points to. Until a first useful
 * answer comes, the view reports an empty list or no registry.
 */
#include "daemon/wiring/RememberedPowerSources.h"

namespace quillmar::wiring {

// A plain answer is a copy of the shared one, so what is remembered is decided in one place.
std::vector<nlohmann::json> RememberedPowerSources::powerSourceDescriptions() {
    return *sharedDescriptions();
}

std::shared_ptr<const std::vector<nlohmann::json>> RememberedPowerSources::sharedDescriptions() {
    // The machine is asked before the lock is taken, so a slow answer does not hold up a reader of
    // the view.
    auto descriptions = machine_.sharedDescriptions();
    if (!descriptions->empty()) {
        std::lock_guard lock(lock_);
        descriptions_ = descriptions;
    }
    return descriptions;
}

std::optional<nlohmann::json> RememberedPowerSources::batteryRegistryProperties() {
    return *sharedRegistry();
}

std::shared_ptr<const std::optional<nlohmann::json>> RememberedPowerSources::sharedRegistry() {
    auto properties = machine_.sharedRegistry();
    if (properties->has_value()) {
        std::lock_guard lock(lock_);
        registry_ = properties;
    }
    return properties;
}

std::vector<nlohmann::json> RememberedPowerSources::View::powerSourceDescriptions() {
    std::lock_guard lock(owner_.lock_);
    if (!owner_.descriptions_) return {};
    return *owner_.descriptions_;
}

std::optional<nlohmann::json> RememberedPowerSources::View::batteryRegistryProperties() {
    std::lock_guard lock(owner_.lock_);
    if (!owner_.registry_) return std::nullopt;
    return *owner_.registry_;
}

}  // namespace quillmar::wiring
