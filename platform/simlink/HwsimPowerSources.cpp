#include "platform/simlink/HwsimPowerSources.h"

namespace quillmar::platform {
namespace {

const nlohmann::json& powerSourcesRequest() {
    static const nlohmann::json request = {{"cmd", "power_sources"}};
    return request;
}

std::optional<nlohmann::json> answered(std::optional<nlohmann::json> reply) {
    if (!reply || reply->value("status", "") != "ok") return std::nullopt;
    return reply;
}

}  // namespace

HwsimPowerSources::HwsimPowerSources(std::filesystem::path socket, std::chrono::milliseconds timeout,
                                     const Clock& clock)
    : socket_(std::move(socket)), timeout_(timeout), clock_(clock) {}

std::optional<nlohmann::json> HwsimPowerSources::query() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return answered(hwsimRequest(powerSourcesRequest(), socket_, timeout_));

    if (!client_ || client_->isBroken()) return answered(askOverNewConnection(timeout_));
    const auto started = clock_.uptime();
    auto reply = client_->request(powerSourcesRequest());
    if (reply || !client_->isBroken()) return answered(std::move(reply));
    client_.reset();
    // A connection to a simulator that has since restarted fails at once, and the new one is
    // asked within what is left of the time-out; one that timed out has used it all.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timeout_ - (clock_.uptime() - started));
    if (left <= std::chrono::milliseconds::zero()) return std::nullopt;
    return answered(askOverNewConnection(left));
}

std::optional<nlohmann::json> HwsimPowerSources::askOverNewConnection(std::chrono::milliseconds timeout) {
    client_ = HwsimClient::connect(socket_, timeout).client;
    if (!client_) return std::nullopt;
    auto reply = client_->request(powerSourcesRequest());
    // A connection opened on what was left of a time-out would keep that shorter one.
    if (client_->isBroken() || timeout < timeout_) client_.reset();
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
