#pragma once

#include <vector>

#include "daemon/policy/InterlockEngine.h"
#include "daemon/policy/InterlockTestHarness.h"
#include "daemon/service/InterlockSmoke.h"
#include "platform/core/Clock.h"

namespace quillmar::node {

// The interlock self-test of "run_interlock_smoke": the daemon's own rules through the test
// harness.
class HarnessInterlockSmoke final : public service::InterlockSmoke {
public:
    explicit HarnessInterlockSmoke(const platform::Clock& clock) : clock_(clock) {}

    std::vector<policy::InterlockTestHarness::Result> run(bool full) override {
        const policy::InterlockTestHarness harness(policy::InterlockEngine::shared(), clock_);
        return full ? harness.runFullSmoke() : harness.runSmoke();
    }

private:
    const platform::Clock& clock_;
};

}  // namespace quillmar::node
