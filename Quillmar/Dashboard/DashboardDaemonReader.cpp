#include "Quillmar/Dashboard/DashboardDaemonReader.h"

namespace quillmar::dashboard {

std::optional<shared::HardwareProfileReply> DashboardDaemonReader::hardwareProfile(
    const std::optional<nlohmann::json>& reply) {
    return shared::HardwareProfileReply::fromReply(reply, shared::ReplyReading::lenient);
}

std::optional<DashboardPowerPolicy> DashboardDaemonReader::powerPolicy(const std::optional<nlohmann::json>& reply) {
    auto shown = shared::PowerPolicyState::fromReply(reply, shared::ReplyReading::lenient);
    if (!shown) return std::nullopt;
    return DashboardPowerPolicy{std::move(*shown), shared::PowerPolicyState::fromObject(*reply)};
}

}  // namespace quillmar::dashboard
