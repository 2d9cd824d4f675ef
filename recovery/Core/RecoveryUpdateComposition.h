#pragma once

#include <memory>

#include "platform/core/HostRoot.h"
#include "recovery/Core/RecoveryUpdateService.h"

namespace quillmar::recovery {

// The recovery app's reinstall as it runs for real: the system's tools, the publisher's key,
// downloads over HTTPS, pkexec for the administrator prompt on a staging queue of its own and
// the running system's version, all below the host root. The owner keeps it for as long as the
// app runs; going, it dismisses a prompt still waiting.
class RecoveryUpdateComposition {
public:
    explicit RecoveryUpdateComposition(platform::HostRoot root = platform::HostRoot::fromEnvironment());
    ~RecoveryUpdateComposition();
    RecoveryUpdateComposition(const RecoveryUpdateComposition&) = delete;
    RecoveryUpdateComposition& operator=(const RecoveryUpdateComposition&) = delete;

    RecoveryUpdateService& service();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace quillmar::recovery
