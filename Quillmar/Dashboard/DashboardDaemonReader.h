#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/ControlCore/DaemonStatus.h"
#include "shared/DaemonLink/EvidenceEvent.h"
#include "shared/DaemonLink/HardwareProfile.h"
#include "shared/DaemonLink/PowerPolicyState.h"
#include "shared/DaemonLink/SystemSnapshot.h"

namespace quillmar::dashboard {

// The power-policy state as the dashboard reads it: leniently for its cards, as its value
// readers take "1" for true and digits sent as text, and strictly for the heat alerts, as every
// other page reads it.
struct DashboardPowerPolicy {
    shared::PowerPolicyState shown;
    shared::PowerPolicyState state;
};

// The dashboard's only questions to the daemon, all read-only. Each call blocks its caller
// for one exchange, so it is made from the refresh's collection queue only.
class DashboardDaemonReader {
public:
    virtual ~DashboardDaemonReader() = default;

    // "get_status": the decoded reply whatever its status; absent when no reply came.
    virtual std::optional<controlcore::DaemonStatus> getStatus() = 0;
    // The next three: decoded when the reply's "status" is "ok", else absent; read leniently,
    // as the dashboard's value readers read them. The power-policy state is also decoded from
    // a reply whose "status" says only that the last apply to the hardware failed.
    virtual std::optional<shared::HardwareProfileReply> getHardwareProfile() = 0;
    virtual std::optional<shared::SystemSnapshot> getSystemSnapshot() = 0;
    virtual std::optional<DashboardPowerPolicy> getPowerPolicyState() = 0;
    // The entries of the evidence log, newest first.
    virtual std::optional<std::vector<shared::EvidenceEvent>> getEvidenceEvents(
        std::int64_t limit, const std::optional<std::string>& policyPrefix) = 0;

    // Everything one refresh reads: the four above and, when `evidenceLimit` is given, that many
    // entries of the evidence log.
    struct Readback {
        std::optional<controlcore::DaemonStatus> status;
        std::optional<shared::HardwareProfileReply> hardwareProfile;
        std::optional<shared::SystemSnapshot> systemSnapshot;
        std::optional<DashboardPowerPolicy> powerPolicy;
        std::optional<std::vector<shared::EvidenceEvent>> evidenceEvents;
    };
    // Asked together where the reader can; here one after the other, and nothing after a
    // status that did not come (the daemon is out of reach: the refresh shows only that).
    virtual Readback readAll(std::optional<std::int64_t> evidenceLimit);

    // How every reader decodes the replies it was given ("status" "ok" or not).
    static std::optional<shared::HardwareProfileReply> hardwareProfile(const std::optional<nlohmann::json>& reply);
    static std::optional<DashboardPowerPolicy> powerPolicy(const std::optional<nlohmann::json>& reply);
};

}  // namespace quillmar::dashboard
