#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Quillmar/ControlCore/DaemonStatus.h"

namespace quillmar::dashboard {

// The dashboard's only questions to the daemon, all read-only. Each call blocks its caller
// for one exchange, so it is made from the refresh's collection queue only.
class DashboardDaemonReader {
public:
    using OptionalReply = std::optional<nlohmann::json>;

    virtual ~DashboardDaemonReader() = default;

    // "get_status": the decoded reply whatever its status; absent when no reply came.
    virtual std::optional<controlcore::DaemonStatus> getStatus() = 0;
    // The next four: the whole reply when its "status" is "ok", else absent.
    virtual OptionalReply getHardwareProfile() = 0;
    virtual OptionalReply getSystemSnapshot() = 0;
    virtual OptionalReply getPowerPolicyState() = 0;
    virtual OptionalReply getEvidenceEvents(std::int64_t limit, const std::optional<std::string>& policyPrefix) = 0;
};

}  // namespace quillmar::dashboard
