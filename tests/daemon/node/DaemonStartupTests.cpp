// The normal start-up's order and its choice between a return to defaults and the ordinary
// preparation, with every outside step recorded.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/node/DaemonStartup.h"

namespace quillmar::node {
namespace {

using policy::PersistedDebugRestoreResult;

// Stands in for everything the start-up touches. Actions append to calls in the order they happen,
// while the owner and fence queries only answer and leave no entry. The steps capture this, so the
// rig must stay alive and in place while they are used.
struct StartupRig {
    std::vector<std::string> calls;
    // Empty lets the start go on; a value stops it and becomes the result of startService.
    std::optional<int> refusal;
    bool fence = false;
    bool trustedOwner = true;
    bool resetVerified = true;
    // What the gate does: with a persisted lease it asks the owner test and runs the recovery.
    bool leasePersisted = false;
    // Returned only when no lease is persisted. Setting it to unsafe imitates a gate that fails
    // before any recovery runs.
    PersistedDebugRestoreResult outcomeWithoutLease = PersistedDebugRestoreResult::none;

    DaemonStartup::Steps steps() {
        DaemonStartup::Steps s;
        s.refuseStartup = [this] {
            calls.push_back("refuse?");
            return refusal;
        };
        s.ignoreBrokenPipe = [this] { calls.push_back("sigpipe"); };
        s.installShutdownHandlers = [this] { calls.push_back("signals"); };
        // Records itself before calling recover, so the recovery's own entries follow it in calls.
        // An untrusted owner ends in none without a recovery, and a recovery that returns false
        // ends in unsafe.
        s.restorePersistedDebugLease = [this](const std::function<bool(pid_t)>& trusted,
                                              const std::function<bool()>& recover) {
            calls.push_back("restore lease");
            if (!leasePersisted) return outcomeWithoutLease;
            if (!trusted(4242)) return PersistedDebugRestoreResult::none;
            return recover() ? PersistedDebugRestoreResult::restored : PersistedDebugRestoreResult::unsafe;
        };
        s.isTrustedDebugOwner = [this](pid_t) { return trustedOwner; };
        s.mutationFenceIsActive = [this] { return fence; };
        s.invalidateAppLease = [this] { calls.push_back("invalidate lease"); };
        // Each flag adds its word only when true: reason "x" with force but no restore is recorded
        // as "reset x force".
        s.resetToVanilla = [this](const std::string& reason, bool force, bool restore) {
            calls.push_back("reset " + reason + (force ? " force" : "") + (restore ? " restore" : ""));
            return resetVerified;
        };
        s.prepareForDaemonStartup = [this] { calls.push_back("prepare"); };
        s.startPolicyEngine = [this] { calls.push_back("engine"); };
        s.startSocketServer = [this] { calls.push_back("socket"); };
        s.print = [this](const std::string& line) { calls.push_back("print " + line); };
        return s;
    }
};

// Built from the daemon's own constants in the form the print step records, so rewording a line
// needs no change here.
const std::string kStarting = std::string("print ") + DaemonStartup::kStartingLine;
const std::string kRunning = std::string("print ") + DaemonStartup::kRunningLine;

TEST(DaemonStartup, RefusedStartTouchesNothing) {
    StartupRig rig;
    rig.refusal = 74;
    EXPECT_EQ(DaemonStartup::startService(rig.steps()), 74);
    // Not even the starting line is printed, so the refusal question has to come before every
    // other step.
    EXPECT_EQ(rig.calls, std::vector<std::string>{"refuse?"});
}

TEST(DaemonStartup, StartUpOrderForEachOutcome) {
    struct Case {
        const char* name;
        bool fence;
        bool leasePersisted;
        bool trustedOwner;
        bool resetVerified;
        PersistedDebugRestoreResult outcomeWithoutLease;
        // Empty after a successful take-over, because the recovery's reset replaces the ordinary
        // preparation.
        std::vector<std::string> middle;         // between the lease restore and the engine start
        // The default lets rows without a recovery leave this field out.
        std::vector<std::string> recovery = {};  // inside the lease restore
    };
    // The take-over reset passes both force and restore. The reset for an unsafe lease passes only
    // force, and the one for the update fence passes neither.
    const std::string recoverReset = "reset debug runtime recovered after daemon restart force restore";
    // In the row "take-over not verified" the reset returns false, recover passes that on and the
    // gate reports unsafe. The app lease is then invalidated a second time and a second reset
    // follows. That one is not verified either, yet the engine and the socket still start. With
    // the fence active a persisted lease is still recovered first, and only the step after it
    // changes.
    const std::vector<Case> cases = {
        {"nothing persisted", false, false, true, true, PersistedDebugRestoreResult::none, {"prepare"}},
        {"untrusted lease removed", false, true, false, true, PersistedDebugRestoreResult::none, {"prepare"}},
        {"debug lease taken over",
         false,
         true,
         true,
         true,
         PersistedDebugRestoreResult::none,
         {},
         {"invalidate lease", recoverReset}},
        {"take-over not verified",
         false,
         true,
         true,
         false,
         PersistedDebugRestoreResult::none,
         {"invalidate lease", "reset unsafe debug runtime persistence force"},
         {"invalidate lease", recoverReset}},
        {"lease file could not be removed",
         false,
         false,
         true,
         true,
         PersistedDebugRestoreResult::unsafe,
         {"invalidate lease", "reset unsafe debug runtime persistence force"}},
        // The fence wins over every lease outcome, and the preparation is skipped.
        {"fence, nothing persisted",
         true,
         false,
         true,
         true,
         PersistedDebugRestoreResult::none,
         {"reset update installation fence"}},
        {"fence, debug lease taken over",
         true,
         true,
         true,
         true,
         PersistedDebugRestoreResult::none,
         {"reset update installation fence"},
         {"invalidate lease", recoverReset}},
        {"fence, unsafe lease",
         true,
         false,
         true,
         true,
         PersistedDebugRestoreResult::unsafe,
         {"reset update installation fence"}},
    };
    for (const auto& c : cases) {
        StartupRig rig;
        rig.fence = c.fence;
        rig.leasePersisted = c.leasePersisted;
        rig.trustedOwner = c.trustedOwner;
        rig.resetVerified = c.resetVerified;
        rig.outcomeWithoutLease = c.outcomeWithoutLease;
        // An empty result means the service is running and there is no exit status to hand back.
        EXPECT_EQ(DaemonStartup::startService(rig.steps()), std::nullopt) << c.name;

        // These entries are the same for every row. The signal steps come before the lease
        // restore, and the recovery entries come directly after it.
        std::vector<std::string> expected = {"refuse?", kStarting, "sigpipe", "signals", "restore lease"};
        expected.insert(expected.end(), c.recovery.begin(), c.recovery.end());
        expected.insert(expected.end(), c.middle.begin(), c.middle.end());
        expected.insert(expected.end(), {"engine", "socket", kRunning});
        // Comparing the full list catches an extra or repeated step as well as a wrong order.
        EXPECT_EQ(rig.calls, expected) << c.name;
    }
}

TEST(DaemonStartup, VersionIsRecognisedOnlyAsTheSoleArgument) {
    std::ostringstream out;
    EXPECT_EQ(DaemonStartup::runVersionSwitch({"quillmar-node", "--version"}, out), 0);
    // Pins the exact version text, so it changes with every version bump. The stream is not
    // cleared afterwards; the later calls are judged by their empty result alone.
    EXPECT_EQ(out.str(), "0.0.1 (20260923.1)\n");
    EXPECT_EQ(DaemonStartup::runVersionSwitch({"quillmar-node", "--version", "--interlock-smoke"}, out), std::nullopt);
    EXPECT_EQ(DaemonStartup::runVersionSwitch({"quillmar-node", "extra", "--version"}, out), std::nullopt);
    // The first argument is taken as the program name, so a lone --version in that place is not a
    // switch.
    EXPECT_EQ(DaemonStartup::runVersionSwitch({"--version"}, out), std::nullopt);
}

}  // namespace
}  // namespace quillmar::node
