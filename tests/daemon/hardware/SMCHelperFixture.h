#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "daemon/hardware/SMCHelper.h"
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "tests/support/FakeSystemInfo.h"
#include "tests/support/RecordingProcessRunner.h"

namespace quillmar::testing {

// The sensor helper on a recording process runner, a fake sysctl and a manual clock: a test
// answers the helper's tool runs through `runner` and sets the machine's facts in `sysctl`.
class SMCHelperFixture : public ::testing::Test {
protected:
    SMCHelperFixture() : sensors(std::make_unique<hardware::SMCHelper>(runner, sysctl, options())) {}

    RecordingProcessRunner runner;
    FakeSysctl sysctl;
    platform::ManualClock clock;
    platform::CapturedLog console;
    std::unique_ptr<hardware::SMCHelper> sensors;

private:
    hardware::SMCHelper::Options options() {
        hardware::SMCHelper::Options options;
        options.clock = &clock;
        options.console = &console.log();
        return options;
    }
};

}  // namespace quillmar::testing
