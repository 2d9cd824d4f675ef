#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "Quillmar/ControlCore/ConfigurationOutcome.h"

namespace quillmar::controlcore {

// What the daemon said of one send of the charge policy ("set_battery_config"): whether it
// stored it and, where it says, the epoch it stored it as. The apply record of the pass that
// carries that policy to the hardware names the same epoch; only that record answers the send.
struct ChargeSendAnswer {
    enum class Storage {
        unanswered,  // no reply: whether it was stored is open
        stored,      // in the daemon's hands, to be carried to the hardware by a later pass
        refused,     // refused before anything changed: the policy before still holds
    };

    Storage storage = Storage::unanswered;
    // The stored policy's epoch ("battery_policy_epoch"); absent from a daemon that does not
    // name it.
    std::optional<std::int64_t> policyEpoch;

    static ChargeSendAnswer ofReply(const std::optional<nlohmann::json>& reply);
    // How the send went. A daemon that names the epoch colours its reply's "status" with the
    // previous apply's outcome: that is no word on this send, whose own record says how the
    // hardware took it. A change in force but not saved ("code") stays refused.
    static ConfigurationOutcome outcomeOf(const std::optional<nlohmann::json>& reply);

    friend bool operator==(const ChargeSendAnswer&, const ChargeSendAnswer&) = default;
};

}  // namespace quillmar::controlcore
