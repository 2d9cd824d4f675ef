/*
 * Runs the daemon's shutdown path without real signals, exits or hardware. A test hands a signal
 * number straight to the coordinator, which asks a callback to restore the hardware, asks once
 * more if that fails, flushes the event log and passes a status to an exit callback. That callback
 * only records the status, so the test carries on and can check what was asked and how the run
 * ended.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <future>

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
    // Declared last, so it is destroyed before the clock, logs and vectors its collaborators refer
    // to. The callbacks capture this, so a rig must stay where it was built.
    ShutdownSignalCoordinator coordinator{
        std::make_unique<platform::ManualQueue>(ShutdownSignalCoordinator::kQueueLabel, clock),
        {[this](const std::string& reason) {
             reasons.push_back(reason);
             // The reason is stored first, so the count picks the answer: with {false, true} the
             // first call reads entry 0, the retry entry 1, and a third would get false.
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
        // A coordinator acts on one signal only, so each case needs a new rig. One flush is
        // expected with or without a retry.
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

// Hardware that does not answer cannot keep the daemon past its stop time-out: at the deadline
// the restore still under way counts as failed, and the exit says so, before the restore ends.
TEST(ShutdownSignalCoordinator, ARestoreStillRunningAtTheDeadlineExitsAsNotVerified) {
    platform::ManualClock clock;
    platform::CapturedLog systemLog;
    testing::RecordingPolicyEventLog events;
    std::promise<void> hardwareAnswers;
    const auto answered = hardwareAnswers.get_future().share();
    std::vector<int> exits;
    std::vector<std::string> reasons;
    ShutdownSignalCoordinator::Collaborators collaborators;
    // Blocks until the promise is kept, so handleSignal can return only if this runs on another
    // thread. Its late true changes nothing, and no retry follows.
    collaborators.restoreForShutdown = [&, answered](const std::string& reason) {
        reasons.push_back(reason);
        answered.wait();
        return true;
    };
    collaborators.eventLog = &events;
    collaborators.systemLog = &systemLog.log();
    collaborators.exitProcess = [&](int status) { exits.push_back(status); };
    collaborators.restoreDeadline = std::chrono::milliseconds(50);
    {
        ShutdownSignalCoordinator coordinator(
            std::make_unique<platform::ManualQueue>(ShutdownSignalCoordinator::kQueueLabel, clock), collaborators);
        coordinator.handleSignal(SIGTERM);
        EXPECT_EQ(exits, std::vector<int>{ShutdownSignalCoordinator::kRestoreFailedExitStatus});
        EXPECT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "the exit came only after the hardware answered";
        EXPECT_TRUE(systemLog.contains("the return to macOS defaults was not verified within"));
        EXPECT_EQ(events.flushes, 1);
        // This has to come before the closing brace, or a coordinator that waits for its restore
        // when destroyed would never finish.
        hardwareAnswers.set_value();
    }
    EXPECT_EQ(reasons, std::vector<std::string>{"SIGTERM"});
}

TEST(ShutdownSignalCoordinator, InstallsOneSourcePerSignalOnce) {
    ShutdownRig rig;
    rig.coordinator.install();
    rig.coordinator.install();
    // A second install that made its sources again would give 4.
    EXPECT_EQ(rig.sourcesMade, 2);
}

}  // namespace
}  // namespace quillmar::policy
