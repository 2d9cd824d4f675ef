#pragma once

#include "Quillmar/ControlCore/DaemonClient.h"
#include "Quillmar/Dashboard/DashboardDaemonReader.h"

namespace quillmar::dashboard {

// The dashboard's reads through the app's daemon client. Every exchange runs on the client's
// command lane, never on its heartbeat lane, so a daemon that stalls the dashboard's reads
// still receives the app's lease heartbeat.
class DaemonClientDashboardReader final : public DashboardDaemonReader {
public:
    explicit DaemonClientDashboardReader(controlcore::DaemonClient& client) : client_(client) {}

    std::optional<controlcore::DaemonStatus> getStatus() override { return client_.getStatus(); }
    std::optional<shared::HardwareProfileReply> getHardwareProfile() override {
        return hardwareProfile(client_.getHardwareProfile());
    }
    std::optional<shared::SystemSnapshot> getSystemSnapshot() override {
        return shared::SystemSnapshot::fromReply(client_.getSystemSnapshot());
    }
    std::optional<DashboardPowerPolicy> getPowerPolicyState() override {
        return powerPolicy(client_.getPowerPolicyStateReply());
    }
    std::optional<std::vector<shared::EvidenceEvent>> getEvidenceEvents(
        std::int64_t limit, const std::optional<std::string>& policyPrefix) override {
        return shared::EvidenceEvent::listFromReply(client_.getEvidenceEvents(limit, policyPrefix));
    }

    // In one go: one hop to the client's command lane, and the daemon asked everything at once.
    Readback readAll(std::optional<std::int64_t> evidenceLimit) override {
        auto replies = client_.getReadback(evidenceLimit);
        Readback readback;
        readback.status = std::move(replies.status);
        if (!readback.status) return readback;
        readback.hardwareProfile = hardwareProfile(replies.hardwareProfile);
        readback.systemSnapshot = shared::SystemSnapshot::fromReply(replies.systemSnapshot);
        readback.powerPolicy = powerPolicy(replies.powerPolicyStateReply);
        if (evidenceLimit) readback.evidenceEvents = shared::EvidenceEvent::listFromReply(replies.evidenceEvents);
        return readback;
    }

private:
    controlcore::DaemonClient& client_;
};

}  // namespace quillmar::dashboard
