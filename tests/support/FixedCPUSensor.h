#pragma once

#include <vector>

#include "daemon/hardware/CPUSensorSnapshot.h"
#include "daemon/hardware/SensorReading.h"
#include "daemon/policy/SensorSource.h"

namespace quillmar::testing {

// A CPU sensor whose sample is verified, or not, as the test says; there are no other readings.
class FixedCPUSensor final : public policy::SensorSource {
public:
    bool verified = true;

    void refresh() override {}
    hardware::CPUSensorSnapshot cpuSnapshot(platform::Clock::Duration uptime) override {
        if (!verified) return {};
        return {50.0, "TC0P", uptime, true};
    }
    std::vector<hardware::SensorReading> readings() override { return {}; }
};

}  // namespace quillmar::testing
