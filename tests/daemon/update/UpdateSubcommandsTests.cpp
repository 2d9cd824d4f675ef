/*
 * Feeds command lines to update::runUpdateSubcommandIfRequested over a sandboxed installer and
 * checks its answers: std::nullopt when no update switch is recognised, otherwise the exit status,
 * plus what was written to the two streams. The fixture's run() supplies the program name and
 * empties both streams first, so the text checked after a call comes from that call alone.
 * External programs are answered by the sandbox's runner, whose record of requests also shows what
 * a subcommand tried to start.
 */
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "daemon/update/UpdateLocations.h"
#include "daemon/update/UpdateSubcommands.h"
#include "tests/daemon/update/UpdateSandbox.h"

namespace quillmar::testing {
namespace {

// The installer is declared after the sandbox it was made from, so it is destroyed first; keep
// that order when adding members.
class UpdateSubcommandsTest : public ::testing::Test {
protected:
    UpdateSubcommandsTest() {
        // This is the default answer for launchctl. A test that routes the same path again, as the
        // runner test does, replaces it.
        sandbox.runner->route("/bin/launchctl",
                              [](const platform::ProcessRequest&) { return RoutingProcessRunner::exited(113); });
        installer = sandbox.installer();
    }

    // Puts the daemon's path in front as the program name, so tests list just the switch and its
    // operands. An empty list therefore still reaches the function as one argument.
    std::optional<int> run(const std::vector<std::string>& arguments) {
        std::vector<std::string> full{std::string(update::UpdateLocations::kCanonicalDaemon)};
        full.insert(full.end(), arguments.begin(), arguments.end());
        out.str({});
        err.str({});
        return update::runUpdateSubcommandIfRequested(*installer, full, out, err);
    }

    UpdateSandbox sandbox;
    std::unique_ptr<update::UpdateInstaller> installer;
    std::ostringstream out;
    std::ostringstream err;
};

// The stage case is one operand short of four and the verify case has one of four. Both give
// status 2 with a usage line on the error stream, while the other switches give 2 silently.
TEST_F(UpdateSubcommandsTest, MissingOperandsEndWithTwoAndThePackageSwitchesSayHowToCallThem) {
    struct Case {
        std::vector<std::string> arguments;
        std::string usage;
    };
    const Case cases[] = {
        {{"--update-recovery-package-stage", "/tmp/a.pkg", "sha", "0.0.1"},
         "usage: quillmar-node --update-recovery-package-stage /path/to/Quillmar.pkg sha256 version bundle_version\n"},
        {{"--update-recovery-package-verify", "/tmp/a.pkg"},
         "usage: quillmar-node --update-recovery-package-verify /path/to/Quillmar.pkg sha256 version bundle_version\n"},
        {{"--update-installer-runner", "ID", "/pkg"}, ""},
        {{"--update-manual-transaction-begin", "0.0.1", "1"}, ""},
        {{"--update-manual-installing"}, ""},
        {{"--update-manual-complete"}, ""},
        {{"--update-rollback"}, ""},
        {{"--update-postinstall-verified"}, ""},
        {{"--update-authorize-daemon-bootstrap"}, ""},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(run(item.arguments), 2) << item.arguments[0];
        EXPECT_EQ(err.str(), item.usage) << item.arguments[0];
        EXPECT_EQ(out.str(), "") << item.arguments[0];
    }
    // Nothing was touched on the way.
    EXPECT_FALSE(std::filesystem::exists(sandbox.path(update::UpdateLocations::kRecoveryPackageDirectory)));
    // No process was requested for these cases, so the missing operands are noticed before any
    // outside program is run.
    EXPECT_TRUE(sandbox.runner->requests().empty());
}

TEST_F(UpdateSubcommandsTest, TheEarlierSwitchOfTheTableWinsAndMatchesAreWhole) {
    // The rollback comes first on the command line, the identity first in the table.
    EXPECT_EQ(run({"--update-rollback", "F3C0F0C2-3A5E-4C55-9E53-1B1A3E1F0001", "--update-recovery-identity"}), 0);
    EXPECT_EQ(out.str(), "protocol=2 version=0.0.1 build=20260923.1\n");

    // A longer word that begins with a switch and a switch in capitals are both passed over, so
    // matching is exact to the end and case-sensitive.
    EXPECT_EQ(run({"--update-rollbackx", "--UPDATE-RECOVERY-IDENTITY"}), std::nullopt);
    EXPECT_EQ(run({}), std::nullopt);
    // "--update-rollback-manual" alone is not "--update-rollback" without its operand.
    EXPECT_EQ(err.str(), "");
    run({"--update-rollback-manual"});
    EXPECT_EQ(err.str(), "");
}

TEST_F(UpdateSubcommandsTest, RunnerReportsARecordedFailureYetEndsWithZeroAfterRemovingItsJob) {
    const std::string id = "F3C0F0C2-3A5E-4C55-9E53-1B1A3E1F0002";
    // Whoever watches the job takes its removal for its end: the verdict is out before that.
    std::string reportedBeforeRemoval;
    // The handler copies the error stream at the moment launchctl is called, which is how the test
    // sees the order of report and removal and not just that both happened.
    sandbox.runner->route("/bin/launchctl", [&](const platform::ProcessRequest&) {
        reportedBeforeRemoval = err.str();
        return RoutingProcessRunner::exited(113);
    });
    // The status is 0 although a failure was recorded, and launchctl's own 113 does not change it
    // either. The failure is told through the error stream.
    EXPECT_EQ(run({"--update-installer-runner", id, "/staged.pkg", "/log"}), 0);
    EXPECT_EQ(reportedBeforeRemoval, "update installer runner recorded terminal failure: 2\n");
    EXPECT_EQ(err.str(), "update installer runner recorded terminal failure: 2\n");
    const auto calls = sandbox.runner->requestsFor("/bin/launchctl");
    ASSERT_EQ(calls.size(), 1u);
    // The job label carries the transaction id in lower case although it was given in capitals:
    // F3C0F0C2 becomes f3c0f0c2. The last two literals join into one argument.
    EXPECT_EQ(calls[0].arguments,
              (std::vector<std::string>{"bootout",
                                        "system/com.quillmar.update-installer.f3c0f0c2-3a5e-4c55-9e53-"
                                        "1b1a3e1f0002"}));
}

TEST_F(UpdateSubcommandsTest, SelfTestSwitchesAndFailurePrefixes) {
    EXPECT_EQ(run({"--update-release-floor-smoke"}), 0);
    EXPECT_EQ(run({"--update-install-health-smoke"}), 0);
    EXPECT_EQ(run({"--update-rollback-health-retry-smoke"}), 0);
    EXPECT_EQ(out.str(), "");

    // All four operands are present and the digest has the right shape, 64 hex digits, so the call
    // gets past the usage check and ends with 1 for the missing package, not 2.
    EXPECT_EQ(run({"--update-recovery-package-verify", "/tmp/missing.pkg", std::string(64, 'a'), "0.0.1", "1"}), 1);
    EXPECT_TRUE(err.str().starts_with("Quillmar recovery package verification failed: ")) << err.str();
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(run({"--update-recovery-package-stage", "/tmp/missing.pkg", std::string(64, 'a'), "0.0.1", "1"}), 1);
    EXPECT_TRUE(err.str().starts_with("recovery package staging failed: ")) << err.str();
    EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace quillmar::testing
