#pragma once

#include <cstdio>
#include <optional>
#include <string_view>

#include "daemon/update/UpdateProcessProbes.h"
#include "daemon/update/UpdateTransactionReader.h"

namespace quillmar::update {

// What an open update transaction means for the running daemon: hardware mutations stay
// fenced until it is completed or rolled back, and a normal start is refused while the next
// step belongs to the independent recovery actor. None of these fails.
class UpdateStartupFence {
public:
    static constexpr int kStartupRefusalExitStatus = 74;
    static constexpr std::string_view kStartupRefusalMessage =
        "update transaction requires the independent recovery actor; refusing normal daemon startup";

    UpdateStartupFence(const UpdateTransactionReader& transactions, const UpdateProcessProbes& probes);

    // True while a transaction is open that has not reached "completed" or "rolled_back":
    // hardware-mutating commands are refused and the daemon starts in vanilla.
    bool mutationFenceIsActive() const;
    // False while an open transaction needs the recovery actor rather than a normal start.
    bool daemonMayStartNormally() const;
    // The entry point's check before a normal start: nothing when it may go on, else the exit
    // status (74) after the refusal line went to `errorOutput`.
    std::optional<int> normalStartupRefusal(std::FILE* errorOutput) const;

private:
    const UpdateTransactionReader& transactions_;
    const UpdateProcessProbes& probes_;
};

}  // namespace quillmar::update
