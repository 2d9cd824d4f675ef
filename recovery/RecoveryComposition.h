#pragma once

#include <memory>

#include "platform/core/HostRoot.h"
#include "recovery/RecoveryRunner.h"

namespace quillmar::platform {
class DispatchQueue;
}

namespace quillmar::recovery {

class RecoveryDialogs;

// The recovery app's production wiring: every path from the host root (resolved here only),
// the socket probe for the daemon's user, the authorisation prompt, the installed removal
// script, the update service and the queues.
class RecoveryComposition {
public:
    RecoveryComposition(platform::HostRoot root, platform::DispatchQueue& mainQueue);
    ~RecoveryComposition();
    RecoveryComposition(const RecoveryComposition&) = delete;
    RecoveryComposition& operator=(const RecoveryComposition&) = delete;

    RecoveryRunner& runner();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace quillmar::recovery
