#pragma once

#include <sys/types.h>

#include <optional>

#include "daemon/policy/QuillmarRuntimeChannel.h"
#include "platform/core/Clock.h"

namespace quillmar::policy {

// Who owns hardware control at one moment, as the runtime ownership gate reports it.
struct RuntimeOwnershipSnapshot {
    // Debug while a lease exists, alive or not, else production.
    QuillmarRuntimeChannel channel = QuillmarRuntimeChannel::production;
    std::optional<pid_t> debugOwnerPID;
    // The lease's last renewal plus its time-out.
    std::optional<platform::Clock::WallTime> debugLeaseExpiresAt;
    // A hand-over runs or failed: no channel may mutate.
    bool transitionFenced = false;

    friend bool operator==(const RuntimeOwnershipSnapshot&, const RuntimeOwnershipSnapshot&) = default;
};

}  // namespace quillmar::policy
