#include "platform/simlink/HwsimPowerSources.h"

namespace quillmar::platform {

HwsimPowerSources::HwsimPowerSources(std::filesystem::path socket, std::chrono::milliseconds timeout)
    : socket_(std::move(socket)), timeout_(timeout) {}

std::optional<nlohmann::json> HwsimPowerSources::query() {
    auto reply = hwsimRequest({{"cmd", "power_sources"}}, socket_, timeout_);
    if (!reply || reply->value("status", "") != "ok") return std::nullopt;
    return reply;
}

std::vector<nlohmann::json> HwsimPowerSources::powerSourceDescriptions() {
    std::vector<nlohmann::json> descriptions;
    auto reply = query();
    if (!reply) return descriptions;
    auto sources = reply->find("sources");
    if (sources == reply->end() || !sources->is_array()) return descriptions;
    for (const auto& source : *sources) {
        if (source.is_object()) descriptions.push_back(source);
    }
    return descriptions;
}

std::optional<nlohmann::json> HwsimPowerSources::batteryRegistryProperties() {
    auto reply = query();
    if (!reply) return std::nullopt;
    auto registry = reply->find("battery_registry");
    if (registry == reply->end() || !registry->is_object()) return std::nullopt;
    return *registry;
}

}  // namespace quillmar::platform
