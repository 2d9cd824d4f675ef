#pragma once

#include <vector>

#include "daemon/policy/InterlockTestHarness.h"

namespace quillmar::service {

// The interlock self-test behind "run_interlock_smoke".
class InterlockSmoke {
public:
    virtual ~InterlockSmoke() = default;

    // All tiers when `full`, else tier S.
    virtual std::vector<policy::InterlockTestHarness::Result> run(bool full) = 0;
};

}  // namespace quillmar::service
