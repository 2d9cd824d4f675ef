#pragma once

#include "daemon/policy/DebugRuntimeOwnership.h"
#include "daemon/policy/RuntimeOwnershipGate.h"

namespace quillmar::wiring {

// The debug app's claim on the runtime, as the ownership gate holds it.
class GateDebugRuntimeOwnership final : public policy::DebugRuntimeOwnership {
public:
    explicit GateDebugRuntimeOwnership(policy::RuntimeOwnershipGate& gate) : gate_(gate) {}

    bool debugOwnsHardware() override { return gate_.snapshot().channel == policy::QuillmarRuntimeChannel::debug; }
    bool expireDebugLeaseIfNeeded(platform::Clock::Duration now, const std::function<bool()>& handBack) override {
        return gate_.expireDebugIfNeeded(now, handBack);
    }

private:
    policy::RuntimeOwnershipGate& gate_;
};

}  // namespace quillmar::wiring
