/*
 * Drives a recovery runner by hand through restoring the daemon, reinstalling the latest package
 * and removing the product. Each test builds a runner from a script of probe answers and one
 * prompt outcome, starts a job and then runs the manual queue the job waits on. The result lands
 * in an optional, so a test can tell "not yet completed" from any outcome. A temporary folder
 * plays the host's root and holds the helper, the removal script and the daemon's definition. What
 * the runner did is read back from the probe's commands, the prompt's requests, the opened
 * packages and the recorded pauses.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/core/Clock.h"
#include "platform/core/ManualQueue.h"
#include "recovery/Core/RecoveryHelper.h"
#include "recovery/RecoveryRemovalScript.h"
#include "recovery/RecoveryRunner.h"
#include "tests/recovery/RecoveryFakes.h"
#include "tests/recovery/RecoveryRunnerParts.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using recovery::RecoveryResult;
using recovery::RecoveryRunner;
using recovery::RecoveryUser;
using Outcome = platform::AdministratorPrompt::Outcome;
using Answer = recovery::DaemonProbe::Answer;

// An absolute path. Joined to the temporary root with operator/ as it stands it would replace that
// root, so each use takes relative_path() first.
constexpr const char* kPlist = "/Library/LaunchDaemons/com.quillmar.node.plist";

// The parts are a base class, so they exist before the fixture's own members and outlive them. The
// runner, which works with those parts, is therefore destroyed first.
class RecoveryRunnerTest : public ::testing::Test, public RecoveryRunnerParts {
protected:
    // Each test starts on a host where both the restart and the removal may run. Tests of refusals
    // then take away one condition at a time.
    RecoveryRunnerTest() {
        installScript();
        installProgram(recovery::RecoveryHelper::kProgram);
        temp.write("Library/LaunchDaemons/com.quillmar.node.plist", "<plist/>");
    }

    // Separate from the constructor because the precondition test calls it again after each case
    // to put the script back.
    void installScript() { installProgram(recovery::RecoveryRemovalScript::kMacPath); }

    // Shorthand for scripts that need only alive and silent. A test that needs "busy" calls
    // runnerAnswering directly.
    RecoveryRunner& runner(std::deque<bool> probeAnswers,
                           Outcome outcome = RecordingAdministratorPrompt::completed(0)) {
        return runnerAnswering(ScriptedProbe::answers(probeAnswers), std::move(outcome));
    }
    // Each call replaces the probe, the prompt and the runner, so commands and requests count from
    // zero again. The fixture's opened and pauses are not cleared and keep growing across calls in
    // one test. A reference from an earlier call must not be used after the next one.
    RecoveryRunner& runnerAnswering(std::deque<Answer> probeAnswers,
                                    Outcome outcome = RecordingAdministratorPrompt::completed(0)) {
        // The polling limits are small and fixed so that tests can count on them: at most five
        // probes after a restart, with a nominal 250 ms pause that is recorded and never slept.
        runner_.emplace(collaborators(
                            std::move(probeAnswers), std::move(outcome),
                            [this](const fs::path& package) {
                                // Recorded before the answer is given, so a package the installer
                                // refuses is listed too.
                                opened.push_back(package);
                                return installerAccepts;
                            },
                            [this](std::chrono::milliseconds interval) { pauses.push_back(interval); }),
                        RecoveryRunner::Paths{.resolvedPlistPath = temp.path() / fs::path(kPlist).relative_path()},
                        RecoveryRunner::Polling{.attempts = 5, .interval = std::chrono::milliseconds(250)});
        return *runner_;
    }

    // The completion keeps a reference to the slot, so the slot must live until the queued work
    // has run. An empty slot means that the completion has not been called.
    static RecoveryRunner::Completion into(std::optional<RecoveryResult>& slot) {
        return [&slot](RecoveryResult result) { slot = std::move(result); };
    }

    // Read when a package is opened, not when the runner is built, so a test can flip it between
    // two requests to the same runner.
    bool installerAccepts = true;
    std::vector<fs::path> opened;
    std::vector<std::chrono::milliseconds> pauses;

private:
    // Declared last, so it is destroyed before the lists its callbacks write to.
    std::optional<RecoveryRunner> runner_;
};

TEST_F(RecoveryRunnerTest, ALiveDaemonIsLeftAloneAndNothingRunsAsRoot) {
    std::optional<RecoveryResult> result;
    runner({true}).restore(into(result));
    EXPECT_FALSE(result) << "the probe runs on the work queue, not the caller's";
    work.runUntilIdle();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok);
    EXPECT_EQ(result->message,
              "Quillmar 서비스가 응답합니다. Quillmar을 다시 실행해 주십시오. 저장된 설정은 변경하지 않았습니다.");
    EXPECT_TRUE(privileged->requests().empty());
    // Comparing the whole list pins both the command's name and that an alive answer ends the
    // probing after one question.
    EXPECT_EQ(probe->commands(), std::vector<std::string>{"get_runtime_ownership"});
}

TEST_F(RecoveryRunnerTest, ASilentDaemonIsRestartedByTheHelperAndConfirmedByRepeatedProbes) {
    std::optional<RecoveryResult> result;
    // Silent, then still starting for two probes after the restart, then answering.
    runner({false, false, false, true}).restore(into(result));
    // One run covers the first probe, the restart and the polling, because the pauses return at
    // once.
    work.runUntilIdle();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok) << result->message;
    EXPECT_EQ(result->message,
              "Quillmar 서비스를 재시작하고 응답을 확인했습니다. Quillmar을 다시 실행해 주십시오. 저장된 설정은 "
              "변경하지 않았습니다.");
    // One administrator prompt for exactly the restart: never launchctl with arguments of the
    // app's choosing, which an approval would let run as root.
    const auto calls = privileged->requests();
    // Fatal on purpose: with an empty list the next line would read past its end.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (platform::AdministratorRequest{
                            recovery::RecoveryHelper::kProgram, {"restart-daemon"}, "Quillmar daemon을 복구합니다."}));
    // One probe finds the daemon silent, then three follow the restart: silent, silent, alive.
    EXPECT_EQ(probe->commands().size(), 4u);
    // Three probes after the restart make two pauses. The first probe, which led to the restart,
    // adds none.
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(2, std::chrono::milliseconds(250)));
}

// A daemon whose user holds all the connections it may have answers "busy": it runs and is
// healthy, so it is neither restarted nor is the administrator asked; the user is told to try
// again. A daemon that comes back from a restart answering "busy" runs too.
TEST_F(RecoveryRunnerTest, ABusyDaemonIsNeverTakenForADeadOne) {
    std::optional<RecoveryResult> result;
    runnerAnswering({Answer::busy}).restore(into(result));
    work.runUntilIdle();
    ASSERT_TRUE(result);
    // The whole result is compared, including a third field that is true here. The comparisons in
    // the other tests leave that field at its default.
    EXPECT_EQ(*result, (RecoveryResult{false,
                                       "Quillmar 서비스는 실행 중이지만 지금은 요청이 많아 응답하지 못했습니다. "
                                       "서비스를 재시작하지 않았습니다. 잠시 후 다시 시도해 주십시오.",
                                       true}));
    EXPECT_TRUE(privileged->requests().empty()) << "no administrator prompt";
    EXPECT_EQ(probe->commands().size(), 1u);

    // Emptied so that the first run's result can't satisfy the assertion meant for the second.
    result.reset();
    // The first silence brings the restart, the second one more poll, and "busy" then ends the
    // polling as a success. Before a restart the same answer gives a result that is not ok.
    runnerAnswering({Answer::silent, Answer::silent, Answer::busy}).restore(into(result));
    work.runUntilIdle();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok) << result->message;
    EXPECT_EQ(privileged->requests().size(), 1u);
}

TEST_F(RecoveryRunnerTest, RestoreOutcomes) {
    struct Case {
        const char* name;
        std::deque<bool> probes;
        Outcome outcome;
        // When false, the plist is removed before the run. No administrator is asked then, but the
        // runner still polls, so a daemon that answers later counts as restored.
        bool definitionInstalled;
        bool ok;
        std::size_t privilegedCalls;
        // Null where only the outcome is pinned and not the wording.
        const char* message;
    };
    const char* restartFailed = "관리자 권한으로 daemon을 재시작하지 못했습니다.";
    const char* stillSilent =
        "서비스 재시작 후에도 응답을 확인하지 못했습니다. Quillmar을 실행하지 말고 지원팀에 문의해 주십시오.";
    const Case cases[] = {
        {"prompt dismissed", {false}, RecordingAdministratorPrompt::cancelled(), true, false, 1, restartFailed},
        {"prompt broken", {false}, RecordingAdministratorPrompt::notStarted(), true, false, 1, restartFailed},
        // A failing launchctl step does not stop the others; the probes decide.
        {"steps fail, daemon answers",
         {false, true},
         RecordingAdministratorPrompt::completed(5),
         true,
         true,
         1,
         nullptr},
        {"never answers", {false}, RecordingAdministratorPrompt::completed(0), true, false, 1, stillSilent},
        {"no definition, answers later",
         {false, false, true},
         RecordingAdministratorPrompt::completed(0),
         false,
         true,
         0,
         nullptr},
        {"no definition, silent", {false}, RecordingAdministratorPrompt::completed(0), false, false, 0, stillSilent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.definitionInstalled) fs::remove(temp.path() / fs::path(kPlist).relative_path());
        std::optional<RecoveryResult> result;
        runner(c.probes, c.outcome).restore(into(result));
        work.runUntilIdle();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->ok, c.ok);
        if (c.message) {
            EXPECT_EQ(result->message, c.message);
        }
        EXPECT_EQ(privileged->requests().size(), c.privilegedCalls);
        // The script's last answer repeats, so the daemon stays silent throughout: one probe
        // before the restart and all five polling attempts after it. An endless poll or a lost
        // attempt would change the count of six.
        if (std::string(c.name) == "never answers") {
            EXPECT_EQ(probe->commands().size(), 1u + 5u);
        }
        // Puts the definition back for the next case, whether or not this one removed it.
        temp.write("Library/LaunchDaemons/com.quillmar.node.plist", "<plist/>");
    }

    // Root runs the helper only from where nobody else can have changed it.
    ::chmod((temp.path() / fs::path(recovery::RecoveryHelper::kProgram).relative_path()).c_str(), 0777);
    std::optional<RecoveryResult> result;
    // A silent daemon would otherwise bring a prompt, as the table's cases show. An empty request
    // list therefore means that the permission check came before it.
    runner({false}).restore(into(result));
    work.runUntilIdle();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (RecoveryResult{false, restartFailed}));
    EXPECT_TRUE(privileged->requests().empty());
}

TEST_F(RecoveryRunnerTest, ReinstallOpensTheVerifiedPackageOnTheMainQueue) {
    std::optional<RecoveryResult> result;
    auto& r = runner({true});
    r.reinstallLatest(into(result));
    // No queue has run yet, so the request reaches the installer source within reinstallLatest
    // itself.
    ASSERT_TRUE(installer.pending());
    // answer() calls the held completion right here. The runner then only queues the opening, so
    // the result stays empty until the main queue runs.
    installer.answer(fs::path("/Library/Application Support/Quillmar/RecoveryPackages/Quillmar-1.pkg"));
    EXPECT_FALSE(result) << "the installer is opened on the main queue";
    main.runUntilIdle();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok);
    EXPECT_EQ(result->message,
              "검증된 패키지를 macOS Installer에서 열었습니다. 화면의 설치를 진행하면 복구 트랜잭션이 이어집니다.");
    EXPECT_EQ(opened, std::vector<fs::path>{"/Library/Application Support/Quillmar/RecoveryPackages/Quillmar-1.pkg"});

    installerAccepts = false;
    result.reset();
    // The first answer took the held completion away, so this request stores a new one and the
    // same runner serves twice.
    r.reinstallLatest(into(result));
    installer.answer(fs::path("/Library/Application Support/Quillmar/RecoveryPackages/Quillmar-2.pkg"));
    main.runUntilIdle();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->message, "검증은 통과했지만 macOS Installer를 열지 못했습니다.");
}

TEST_F(RecoveryRunnerTest, AFailedOrCancelledReinstallReportsTheServicesMessageAtOnce) {
    std::optional<RecoveryResult> result;
    auto& r = runner({true});
    r.reinstallLatest(into(result));
    installer.answer(recovery::RecoveryInstallerSource::Failure{"서명을 확인하지 못했습니다."});
    // Neither queue is run in this test: a failure leaves nothing to open, so it is reported
    // straight from the source's completion.
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (RecoveryResult{false, "서명을 확인하지 못했습니다."}));

    result.reset();
    r.reinstallLatest(into(result));
    // The held source answers a cancel with a failure while a completion is waiting. The runner
    // passes that on as an ordinary failed result.
    r.cancelReinstall();
    EXPECT_EQ(installer.cancels, 1);
    ASSERT_TRUE(result) << "a cancelled download still completes";
    EXPECT_FALSE(result->ok);
    EXPECT_TRUE(opened.empty());
}

TEST_F(RecoveryRunnerTest, RemovalRunsTheInstalledScriptWithTheUserAsSeparateArguments) {
    struct Case {
        bool removeSettings;
        const char* mode;
        const char* message;
    };
    const Case cases[] = {
        {false, "keep", "Quillmar을 제거하고 설정값을 유지했습니다."},
        {true, "remove", "Quillmar과 선택한 사용자·공용 설정을 제거했습니다."},
    };
    // Quotes, spaces and shell syntax reach the script as they are, one argument each.
    user = RecoveryUser{1001, "o'brien \"x\" $(id)", "/home/o'brien; rm -rf /"};
    // Each round builds a new runner and so a new prompt, which is why one call is expected each
    // time and not a running total.
    for (const auto& c : cases) {
        std::optional<RecoveryResult> result;
        runner({true}).deleteProduct(c.removeSettings, into(result));
        EXPECT_FALSE(result);
        work.runUntilIdle();
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, (RecoveryResult{true, c.message}));
        const auto calls = privileged->requests();
        ASSERT_EQ(calls.size(), 1u);
        // The prompt gets the Mac path, not the file's place below the temporary root. The root
        // only serves to find and check the script.
        EXPECT_EQ(calls[0].executable, recovery::RecoveryRemovalScript::kMacPath);
        EXPECT_EQ(calls[0].prompt, "Quillmar을 안전하게 제거합니다.");
        // The order is a contract with the script: uid, account name, home folder, then the mode
        // as the last argument.
        EXPECT_EQ(calls[0].arguments,
                  (std::vector<std::string>{"1001", "o'brien \"x\" $(id)", "/home/o'brien; rm -rf /", c.mode}));
    }
}

// A dismissed prompt has its own message, because nothing ran. A prompt that did not start gives
// the general one. A script that fails supplies the message itself, trimmed: the final line break
// goes, and " \n", which trims to nothing, falls back to the general message.
TEST_F(RecoveryRunnerTest, RemovalOutcomes) {
    struct Case {
        Outcome outcome;
        const char* message;
    };
    const Case cases[] = {
        {RecordingAdministratorPrompt::cancelled(), "관리자 인증을 취소했습니다. 제거 명령을 실행하지 않았습니다."},
        {RecordingAdministratorPrompt::notStarted(), "제거 결과를 확인할 수 없습니다."},
        {RecordingAdministratorPrompt::completed(1, "Quillmar daemon이 종료되지 않아 삭제를 중단했습니다.\n"),
         "Quillmar daemon이 종료되지 않아 삭제를 중단했습니다."},
        {RecordingAdministratorPrompt::completed(1, " \n"), "제거 결과를 확인할 수 없습니다."},
    };
    for (const auto& c : cases) {
        std::optional<RecoveryResult> result;
        runner({true}, c.outcome).deleteProduct(false, into(result));
        work.runUntilIdle();
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, (RecoveryResult{false, c.message}));
    }
}

TEST_F(RecoveryRunnerTest, RemovalPreconditionsFailBeforeAnythingRuns) {
    // Has to name the file that installScript() creates, or the cases would change something the
    // runner never looks at.
    const auto scriptPath = temp.path() / "Applications/Quillmar-Recovery.app/Contents/Resources/remove-quillmar.sh";
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // The changes are stored as functions and run one by one in the loop, so each starts from the
    // restored state.
    const Case cases[] = {
        {"no ordinary account", [this] { user.reset(); }},
        {"script writable by others", [&] { ::chmod(scriptPath.c_str(), 0777); }},
        {"folder writable by its group", [&] { ::chmod(scriptPath.parent_path().c_str(), 0775); }},
        {"script is a link",
         [&] {
             // The script itself stays intact at the link's other end, so the refusal can only
             // come from the link.
             fs::rename(scriptPath, temp.path() / "elsewhere.sh");
             fs::create_symlink(temp.path() / "elsewhere.sh", scriptPath);
         }},
        {"script missing", [&] { fs::remove(scriptPath); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        std::optional<RecoveryResult> result;
        runner({true}).deleteProduct(true, into(result));
        ASSERT_TRUE(result) << "completes before returning";
        EXPECT_EQ(*result, (RecoveryResult{false, "제거 스크립트 또는 실행 사용자 정보를 확인하지 못했습니다."}));
        // The refusal comes before any work is queued, not from a job that fails later.
        EXPECT_EQ(work.pendingCount(), 0u);
        EXPECT_TRUE(privileged->requests().empty());
        user = RecoveryUser{1001, "mina", "/home/mina"};
        // Removing a link leaves its target alone, and removing a missing file is no error, so
        // this works after each case. Installing again also sets the folders back to 0755, which
        // undoes the group-writable one.
        fs::remove(scriptPath);
        installScript();
    }
}

TEST_F(RecoveryRunnerTest, AScriptOwnedBySomeoneUntrustedIsNotRun) {
    // Differs from the fixture's script only in the owner rule, which turns down each uid. The
    // same file on the same root passes in the second check, so the owner alone decides.
    recovery::RecoveryRemovalScript untrusted{{.hostRoot = temp.path(), .trustedOwner = [](uid_t) { return false; }}};
    EXPECT_FALSE(untrusted.trustedProgram());
    EXPECT_EQ(script.trustedProgram(), std::optional<std::string>(recovery::RecoveryRemovalScript::kMacPath));
}

}  // namespace
}  // namespace quillmar::testing
