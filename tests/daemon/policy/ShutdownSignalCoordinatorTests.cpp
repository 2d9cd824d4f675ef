#include <gtest/gtest.h>

#include <csignal>

#include "daemon/policy/ShutdownSignalCoordinator.h"
#include "platform/core/ManualQueue.h"
#include "tests/daemon/policy/RecordingPolicyEventLog.h"

namespace quillmar::policy {
namespace {

struct ShutdownRig {
    platform::ManualClock clock;
    platform::CapturedLog systemLog;
    testing::RecordingPolicyEventLog events;
    std::vector<bool> restoreResults;  // answers in order; then false
    std::vector<std::string> reasons;
    std::vector<int> exits;
    int sourcesMade = 0;
    ShutdownSignalCoordinator coordinator{
        std::make_unique<platform::ManualQueue>(ShutdownSignalCoordinator::kQueueLabel, clock),
        {[this](const std::string& reason) {
             reasons.push_back(reason);
             const bool ok = reasons.size() <= restoreResults.size() && restoreResults[reasons.size() - 1];
             return ok;
         },
         &events, &systemLog.log(), [this](int status) { exits.push_back(status); },
         [this](int, platform::DispatchQueue&, platform::SignalSource::Handler) {
             ++sourcesMade;
             return std::unique_ptr<platform::SignalSource>();
         }}};
};

TEST(ShutdownSignalCoordinator, ExitStatusFollowsTheRestoreAndItsRetry) {
    struct Case {
        int signal;
        std::vector<bool> results;
        std::vector<std::string> reasons;
        int status;
    };
    const Case cases[] = {
        {SIGTERM, {true}, {"SIGTERM"}, 0},
        {SIGINT, {false, true}, {"SIGINT", "SIGINT retry"}, 0},
        {SIGTERM, {false, false}, {"SIGTERM", "SIGTERM retry"}, 70},
    };
    for (const auto& c : cases) {
        ShutdownRig rig;
        rig.restoreResults = c.results;
        rig.coordinator.handleSignal(c.signal);
        EXPECT_EQ(rig.reasons, c.reasons);
        EXPECT_EQ(rig.exits, std::vector<int>{c.status});
        EXPECT_EQ(rig.events.flushes, 1);
    }
}

TEST(ShutdownSignalCoordinator, SecondSignalIsIgnoredAndDrainTimeoutIsReported) {
    ShutdownRig rig;
    rig.restoreResults = {true};
    rig.events.flushSucceeds = false;
    rig.coordinator.handleSignal(SIGTERM);
    rig.coordinator.handleSignal(SIGINT);
    EXPECT_EQ(rig.reasons.size(), 1u);
    EXPECT_EQ(rig.exits.size(), 1u);
    EXPECT_TRUE(rig.systemLog.contains("Quillmar diagnostics: shutdown log drain timed out"));
}

TEST(ShutdownSignalCoordinator, InstallsOneSourcePerSignalOnce) {
    ShutdownRig rig;
    rig.coordinator.install();
    rig.coordinator.install();
    EXPECT_EQ(rig.sourcesMade, 2);
}

}  // namespace
}  // namespace quillmar::policy
