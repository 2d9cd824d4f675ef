#include "Quillmar/Dashboard/DashboardDaemonReader.h"

namespace quillmar::dashboard {

DashboardDaemonReader::Readback DashboardDaemonReader::readAll(std::optional<std::int64_t> evidenceLimit) {
    Readback readback;
    readback.status = getStatus();
    if (!readback.status) return readback;
    readback.hardwareProfile = getHardwareProfile();
    readback.systemSnapshot = getSystemSnapshot();
    readback.powerPolicy = getPowerPolicyState();
    if (evidenceLimit) readback.evidenceEvents = getEvidenceEvents(*evidenceLimit, std::nullopt);
    return readback;
}

std::optional<shared::HardwareProfileReply> DashboardDaemonReader::hardwareProfile(
    const std::optional<nlohmann::json>& reply) {
    return shared::HardwareProfileReply::fromReply(reply, shared::ReplyReading::lenient);
}

std::optional<DashboardPowerPolicy> DashboardDaemonReader::powerPolicy(const std::optional<nlohmann::json>& reply) {
    // A reply that says the last write to the hardware failed still carries the whole state;
    // dropping it left the card saying the stored policy was applied.
    auto state = shared::PowerPolicyState::fromStateReply(reply);
    if (!state) return std::nullopt;
    return DashboardPowerPolicy{shared::PowerPolicyState::fromObject(*reply, shared::ReplyReading::lenient),
                                std::move(*state)};
}

}  // namespace quillmar::dashboard
