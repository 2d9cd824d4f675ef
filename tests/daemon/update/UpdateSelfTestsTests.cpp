/*
 * Checks the installer's built-in self-tests from both sides: they return 0 with working tools,
 * and 1 when a tool is made to misbehave. The fixture builds an assembly over the sandbox but
 * swaps in a runner whose answers a test can change between calls. Checks on the temporary folder
 * confirm that the self-tests clean up, even after failing. The last test needs no sandbox and
 * runs the retry rule through a table of states.
 */
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "daemon/update/UpdateInstallerAssembly.h"
#include "tests/daemon/update/UpdateSandbox.h"

namespace quillmar::testing {
namespace {

// Runs the real tools (the jot and ditto stand-ins at their Mac paths), unless a test
// answers a tool itself.
class SelfTestRunner final : public platform::ProcessRunner {
public:
    // tools() is static, so it can be called here while the object is still being built.
    SelfTestRunner() : real_(tools()) {}

    platform::ProcessResult run(const platform::ProcessRequest& request) override {
        // Looked up on each run, so a test can add, replace or clear an answer after the assembly
        // has been built around this runner.
        if (auto it = answers.find(request.executable); it != answers.end()) return it->second(request);
        return real_.run(request);
    }

    std::map<std::string, std::function<platform::ProcessResult(const platform::ProcessRequest&)>> answers;

private:
    static platform::ToolPaths tools() {
        platform::ToolPaths paths{platform::HostRoot("/nonexistent-root")};
        paths.setOverride("/usr/bin/jot", QUILLMAR_TEST_JOT);
        paths.setOverride("/usr/bin/ditto", QUILLMAR_TEST_DITTO);
        return paths;
    }

    platform::SystemProcessRunner real_;
};

class UpdateSelfTestsTest : public ::testing::Test {
protected:
    UpdateSelfTestsTest() : runner(std::make_shared<SelfTestRunner>()) {
        // The callback runs inside this call, before the environment is moved into the assembly,
        // so capturing by reference is enough. The runner is already set by the initializer list.
        assembly = sandbox.assembly({}, [&](update::UpdateEnvironment& environment) {
            // Replaces the sandbox's recording runner, so its request list stays empty here. The
            // clock below gets a deleter that does nothing, because the shared system clock isn't
            // owned by this pointer.
            environment.processRunner = runner;
            // The process capture measures how long the time-out took: a real clock.
            environment.clock =
                std::shared_ptr<platform::Clock>(&platform::SystemClock::shared(), [](platform::Clock*) {});
        });
    }

    bool temporaryFolderIsEmpty() const {
        // The sandbox creates this folder in its constructor. If it were missing, is_empty would
        // throw and not report true.
        return std::filesystem::is_empty(assembly->environment().temporaryDirectory);
    }

    UpdateSandbox sandbox;
    std::shared_ptr<SelfTestRunner> runner;
    std::unique_ptr<update::UpdateInstallerAssembly> assembly;
};

TEST_F(UpdateSelfTestsTest, EverySelfTestPassesAndLeavesNothingBehind) {
    std::ostringstream output;
    EXPECT_EQ(assembly->selfTests().runProcessCaptureSmoke(), 0);
    EXPECT_EQ(assembly->selfTests().runBackupDigestSmoke(), 0);
    EXPECT_EQ(assembly->selfTests().runMissingAppRepairSmoke(output), 0);
    // Called without the assembly because it is static and takes neither an environment nor a
    // stream.
    EXPECT_EQ(update::UpdateInstallerSelfTests::runReleaseFloorSmoke(), 0);
    EXPECT_EQ(assembly->selfTests().runRollbackHealthRetrySmoke(), 0);
    EXPECT_EQ(assembly->selfTests().runInstallationDaemonHealthSmoke(), 0);
    // Compares the whole text including the final newline, so rewording the report or printing one
    // more line fails the test.
    EXPECT_EQ(output.str(),
              "missing-app repair: explicit incomplete seal, downgrade floors, corrupt floor, dangling app path, "
              "partial restore, no healthy rollback PASS\n");
    EXPECT_TRUE(temporaryFolderIsEmpty());
}

// The faults the process capture exists to catch: a runner that cuts long output short, and
// one that lets a child outlive its time-out.
TEST_F(UpdateSelfTestsTest, ProcessCaptureFailsForATruncatingOrUnboundedRunner) {
    // The answer exits with status 0, so the self-test can only notice the fault by examining the
    // captured output, here 65,536 characters.
    runner->answers["/usr/bin/jot"] = [](const platform::ProcessRequest&) {
        return RoutingProcessRunner::exited(0, std::string(65'536, 'x'));
    };
    EXPECT_EQ(assembly->selfTests().runProcessCaptureSmoke(), 1);

    // Puts the real jot back, so the next failure must come from the sleep answer and not from the
    // short output.
    runner->answers.clear();
    // Reports a normal exit at once, where the self-test waits for a time-out to end the child.
    runner->answers["/bin/sleep"] = [](const platform::ProcessRequest&) { return RoutingProcessRunner::exited(0); };
    EXPECT_EQ(assembly->selfTests().runProcessCaptureSmoke(), 1);
}

TEST_F(UpdateSelfTestsTest, BackupDigestFailsWhenTheCopyFailsAndStillCleansUp) {
    // Here the tool admits its failure through exit status 1. The cleanup check matters because
    // the self-test stops on an error path.
    runner->answers["/usr/bin/ditto"] = [](const platform::ProcessRequest&) {
        return RoutingProcessRunner::exited(1, "", "ditto: cannot copy");
    };
    EXPECT_EQ(assembly->selfTests().runBackupDigestSmoke(), 1);
    EXPECT_TRUE(temporaryFolderIsEmpty());

    // A copy that loses the file's contents is caught by the digest comparison.
    runner->answers["/usr/bin/ditto"] = [](const platform::ProcessRequest& request) {
        // The second argument is the destination. Only the nested folder is made there, with no
        // file in it, and success is reported, so the exit status gives nothing away.
        std::filesystem::create_directories(std::filesystem::path(request.arguments[1]) / "nested");
        return RoutingProcessRunner::exited(0);
    };
    EXPECT_EQ(assembly->selfTests().runBackupDigestSmoke(), 1);
    EXPECT_TRUE(temporaryFolderIsEmpty());
}

// The retry rule the recovery pass follows, as the self-test pins it; a record left alone by
// the rule is not written at all.
TEST(RollbackHealthRetryStepTest, WritesOneStepFurtherEachPass) {
    using State = update::UpdateInstallationStatusStore::State;
    using Result = update::UpdateRecovery::RecoveryResult;
    // A row gives the starting state, whether the inventory holds and whether the health check
    // passes, then the states that should be written, in order, and the result.
    struct Case {
        State start;
        bool inventory;
        bool healthy;
        std::vector<State> written;
        Result result;
    };
    // A pass writes at most one state. With the inventory intact, manualRecoveryRequired becomes
    // rollbackHealthRetrying and is resolved if healthy; without it nothing is written. An
    // unhealthy retry moves on to rollbackHealthResuming, and a pass that starts there ends in
    // recoveryFailed even when healthy. From recoveryFailed nothing more is written.
    const Case cases[] = {
        {State::manualRecoveryRequired, true, true, {State::rollbackHealthRetrying}, Result::resolved},
        {State::manualRecoveryRequired, false, true, {}, Result::failed},
        {State::rollbackHealthRetrying, true, false, {State::rollbackHealthResuming}, Result::failed},
        {State::rollbackHealthResuming, true, true, {State::recoveryFailed}, Result::failed},
        {State::recoveryFailed, true, true, {}, Result::failed},
    };
    for (const auto& item : cases) {
        std::vector<State> written;
        int finalized = 0;
        auto result = update::UpdateRecovery::rollbackHealthRetryStep(
            item.start, item.inventory,
            [&](State state) {
                // Returning true reports the write as successful, so the table covers the rule
                // with a working status store.
                written.push_back(state);
                return true;
            },
            [&] {
                ++finalized;
                return item.healthy;
            });
        // Stops the test before the result is dereferenced below, since the step may return none.
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, item.result) << update::UpdateInstallationStatusStore::rawValue(item.start);
        EXPECT_EQ(written, item.written) << update::UpdateInstallationStatusStore::rawValue(item.start);
    }
    // A state outside the retry sequence gives no result at all, which differs from
    // Result::failed. Both callbacks would succeed, so the starting state alone decides this.
    EXPECT_FALSE(update::UpdateRecovery::rollbackHealthRetryStep(
        State::installing, true, [](State) { return true; }, [] { return true; }));
}

}  // namespace
}  // namespace quillmar::testing
