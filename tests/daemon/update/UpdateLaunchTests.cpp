/*
 * Drives an update from the launch request through to its end inside a sandboxed file system, with
 * faked system tools. A launch answers first and leaves its long work on launchQueue, so a test
 * must call runUntilIdle() before it looks for a backup or a submitted runner. From there the
 * runner installs, rolls back or leaves the transaction for recovery, and a relaunch
 * acknowledgement can close the success path. The tests follow this through shared state on disk:
 * the status record, the transaction marker, the backup, the staged package and the log. Fixtures
 * build on each other, each starting one stage later than its base.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/update/UpdateBackupInventory.h"
#include "daemon/update/UpdateCommands.h"
#include "daemon/update/UpdateFiles.h"
#include "daemon/update/UpdateInstallerError.h"
#include "daemon/update/UpdateInstallerRunnerJob.h"
#include "daemon/update/UpdatePeerAuthorizer.h"
#include "platform/launchd/DetachedLaunchd.h"
#include "platform/tools/LaunchctlTool.h"
#include "tests/daemon/update/UpdateTransactionFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeConsoleUser.h"

namespace quillmar::testing {
namespace {

using State = update::UpdateInstallationStatusStore::State;

// Begins with release 1.4.1 build 56 installed and a package for 1.4.2 build 57 ready, so an
// accepted launch is a real step up in version.
class UpdateLaunchTest : public UpdateTransactionTest {
protected:
    UpdateLaunchTest() {
        installRelease("1.4.1", "56");
        package = sandbox.makePackage("Quillmar-1.4.2.57.pkg");
    }

    // Gives nullopt when no status record can be read. Comparing the optional directly with a
    // State then fails the expectation instead of dereferencing nothing.
    std::optional<State> state() {
        auto record = assembly->installationStatus().read();
        return record ? std::optional<State>(record->state) : std::nullopt;
    }

    std::filesystem::path package;
};

// Splits one launch at the queue: what holds when the reply is returned, and what holds once the
// queued work has run.
TEST_F(UpdateLaunchTest, AnswersOnceAdmittedAndSubmitsTheRunnerFromItsOwnQueue) {
    nlohmann::json reply = launch(package);
    ASSERT_EQ(reply["status"], "ok") << reply.dump();
    const std::string id = reply["transaction_id"];
    const auto uuid = shared::Uuid::parse(id);
    ASSERT_TRUE(uuid);
    // The id must survive a parse and print unchanged, so the reply already carries the spelling
    // that Uuid::string() gives.
    EXPECT_EQ(id, uuid->string());
    EXPECT_EQ(reply["mode"], "independent_launchd_installer");
    // The label takes the lowercase form of the id while the reply and the runner's arguments keep
    // the original one. Code that derives a label from an id has to lowercase it first.
    EXPECT_EQ(reply["runner_label"], "com.quillmar.update-installer." + update::UpdateFiles::lowercase(id));
    EXPECT_EQ(reply["validation"]["version"], "1.4.2");
    const std::string log = reply["log_path"];
    EXPECT_TRUE(log.starts_with(sandbox.path("/Library/Logs/Quillmar/update-installer-").string())) << log;

    // Answered before the long work: the transaction is admitted, nothing is backed up yet.
    EXPECT_EQ(state(), State::preparing);
    // No inventory yet, and one pending item: the backup belongs to the queued work, not to the
    // request.
    EXPECT_FALSE(assembly->backup().loadBackupInventory(*uuid));
    EXPECT_EQ(launchQueue->pendingCount(), 1u);

    launchQueue->runUntilIdle();
    EXPECT_TRUE(assembly->backup().loadBackupInventory(*uuid));
    // The queued work reserves the runner for this transaction before the test sees it end. The
    // state is still preparing, because submitting the job does not by itself move the record on.
    EXPECT_TRUE(assembly->installationGate().runnerIsReserved(*uuid));
    EXPECT_EQ(state(), State::preparing);
    const auto marker = assembly->installationGate().readMarker();
    ASSERT_TRUE(marker);
    const auto calls = launchctlCalls();
    ASSERT_FALSE(calls.empty());
    // The submit must be the last launchctl call. The log path appears three times: as the job's
    // standard output, as its standard error, and as the runner's final argument, so launchd and
    // the runner write to the same file.
    EXPECT_EQ(calls.back(), (std::vector<std::string>{"submit", "-l", reply["runner_label"], "-o", log, "-e", log, "--",
                                                      "/usr/local/quillmar/quillmar-node", "--update-installer-runner",
                                                      id, marker->stagedPackagePath, log}));

    // A second request while this transaction is open is refused and keeps only its own copy out.
    try {
        // FAIL() is reached just when the second launch does not throw. The check after the catch
        // proves that the refusal left the first transaction's staged package alone, which its
        // runner still needs.
        launch(package);
        FAIL();
    } catch (const update::UpdateInstallerError& error) {
        EXPECT_EQ(error.errorCase(), update::UpdateInstallerError::Case::installationInProgress);
    }
    EXPECT_TRUE(std::filesystem::exists(marker->stagedPackagePath));
}

TEST_F(UpdateLaunchTest, RefusedSubmissionClosesTheTransactionAndSaysSo) {
    // The current handler is copied before launchctl is replaced. The wrapper can then pass every
    // command except submit to it, where capturing launchctl by reference would make the wrapper
    // call itself.
    auto base = launchctl;
    launchctl = [base](const std::vector<std::string>& arguments) {
        if (arguments[0] == "submit") return RoutingProcessRunner::exited(1, "", "submit refused");
        return base(arguments);
    };
    nlohmann::json reply = launch(package);
    ASSERT_EQ(reply["status"], "ok");
    const auto uuid = *shared::Uuid::parse(reply["transaction_id"].get<std::string>());
    // The reply was already "ok", so the refused submit can show up only in the record and the
    // log, after the queue has run.
    launchQueue->runUntilIdle();

    EXPECT_EQ(state(), State::launchFailed);
    // A failed launch undoes everything it set up: marker, runner reservation, backup directory
    // and staged package. A leftover marker would make the next launch throw
    // installationInProgress.
    EXPECT_FALSE(assembly->installationGate().readMarker());
    EXPECT_FALSE(assembly->installationGate().runnerIsReserved(uuid));
    EXPECT_FALSE(std::filesystem::exists(sandbox.path(update::UpdateLocations::kUpdateBackupDirectory)));
    EXPECT_TRUE(std::filesystem::is_empty(sandbox.path(update::UpdateLocations::kRootStagingDirectory)));
    const std::string log = reply["log_path"];
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The log text joins the tool's output and its error text with a newline. Output is empty
    // here, so the line break follows the colon directly and "submit refused" comes after it.
    EXPECT_NE(text.find("installer launch failed: \nsubmit refused"), std::string::npos) << text;
    // The next request may start again.
    EXPECT_EQ(launch(package)["status"], "ok");
}

// Past "preparing", a refusal still closes the transaction, and its record says how it ended.
TEST_F(UpdateLaunchTest, AFailureAfterPreparingWasRecordedEndsAsLaunchFailed) {
    std::filesystem::create_directories(sandbox.path("/Library/Logs"));
    // A regular file at the log folder's path keeps the folder from being created, so the launch
    // fails while the request is still being handled. It therefore throws to the caller and leaves
    // nothing in the queue, unlike the failures that happen in queued work.
    std::ofstream(sandbox.path("/Library/Logs/Quillmar")) << "a file where the log folder belongs";
    EXPECT_THROW(launch(package), std::exception);
    EXPECT_EQ(state(), State::launchFailed);
    EXPECT_FALSE(assembly->installationGate().readMarker());
    EXPECT_EQ(launchQueue->pendingCount(), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(sandbox.path(update::UpdateLocations::kRootStagingDirectory)));
    // The mutation fence must be down again as well, since a failed request has no later step that
    // would lift it.
    EXPECT_FALSE(assembly->fence().mutationFenceIsActive());
}

// The backup needs the daemon's launchd plist, so removing it makes the queued work fail after the
// caller has been told "ok".
TEST_F(UpdateLaunchTest, FailedBackupIsReportedAsLaunchFailed) {
    std::filesystem::remove(sandbox.path(update::UpdateLocations::kDaemonLaunchDaemonPlist));
    ASSERT_EQ(launch(package)["status"], "ok");
    launchQueue->runUntilIdle();
    EXPECT_EQ(state(), State::launchFailed);
    EXPECT_FALSE(assembly->installationGate().readMarker());
    // A runner must not be submitted without a backup to roll back to, so no launchctl call may be
    // a submit. Other calls are allowed.
    for (const auto& call : launchctlCalls()) EXPECT_NE(call[0], "submit");
}

// The runner job through the detached launchd in the sandbox: the installed daemon program
// (a script) runs as the job, detached, with its output in the transaction's log. Then the
// runner's transaction itself: the system installer changes the release and fails, and the
// rollback puts back the backup byte for byte.
TEST_F(UpdateLaunchTest, RunnerJobRunsDetachedAndAFailedInstallIsRolledBack) {
    // Taken before the launch, so the comparison at the end covers the whole path from request to
    // rollback.
    const auto before = installedDigests();
    platform::DetachedLaunchd launchd(platform::HostRoot(sandbox.root()), QUILLMAR_TEST_LAUNCHCTL);
    auto base = launchctl;
    // Only submit goes to the detached launchd, through the real launchctl front end; other
    // commands keep their canned answers. launchd is held by reference and has to outlive the
    // queue run, while base is a copy for the same reason as in the refused submission test.
    launchctl = [&, base](const std::vector<std::string>& arguments) {
        if (arguments[0] != "submit") return base(arguments);
        std::ostringstream out, err;
        int status = platform::LaunchctlTool::run(arguments, out, err, launchd, ::getpid());
        return RoutingProcessRunner::exited(status, out.str(), err.str());
    };
    nlohmann::json reply = launch(package);
    ASSERT_EQ(reply["status"], "ok");
    launchQueue->runUntilIdle();
    const std::string id = reply["transaction_id"];
    const std::string log = reply["log_path"];
    const std::string label = reply["runner_label"];
    // Dereferenced into a copy, because the rollback removes the marker and the staged path is
    // still needed for the checks after it.
    const auto marker = *assembly->installationGate().readMarker();

    auto job = launchd.state(label);
    ASSERT_TRUE(job) << "the runner job was submitted";
    // The job is a separate process, so its exit status appears some time after submit returns.
    // Reading the log before that could catch it empty or half written.
    eventually([&] { return launchd.state(label)->exitStatus.has_value(); });
    EXPECT_EQ(launchd.state(label)->exitStatus, 0);
    {
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The script prints the arguments it was given. An exact match shows that the part of the
        // submit line after the program path arrived in order and that the job's output went to
        // the log.
        EXPECT_EQ(text, "runner --update-installer-runner " + id + " " + marker.stagedPackagePath + " " + log + "\n");
    }

    // The runner's own work, as the job would do it after the switch.
    answerAsHealthyDaemon();
    // Filled from inside the installer route, because installing is a passing state that the
    // record no longer shows when run() returns.
    std::vector<std::optional<State>> seenByInstaller;
    sandbox.runner->route("/usr/sbin/installer", [&](const platform::ProcessRequest& request) {
        seenByInstaller.push_back(state());
        EXPECT_EQ(request.arguments, (std::vector<std::string>{"-pkg", marker.stagedPackagePath, "-target", "/"}));
        // Leaves real damage before failing: the new release is in place and a half-written
        // sudoers file exists. An installer that failed without touching anything would let a
        // rollback that does nothing pass.
        installRelease("1.4.2", "57");
        std::filesystem::create_directories(sandbox.path("/private/etc/sudoers.d"));
        std::ofstream(sandbox.path("/private/etc/sudoers.d/battery")) << "half installed\n";
        return RoutingProcessRunner::exited(7, "installer: Installing at base path /\n", "installer: failed\n");
    });
    std::ostringstream errorOutput;
    // The job returns 0 although the installer exited with 7. The failure counts as recorded once
    // the rollback has finished, and the installer's code is passed on in the error text instead.
    EXPECT_EQ(update::UpdateInstallerRunnerJob::run(*installer, {id, marker.stagedPackagePath, log}, errorOutput), 0);

    EXPECT_EQ(seenByInstaller, (std::vector<std::optional<State>>{State::installing}));
    EXPECT_EQ(state(), State::rolledBack);
    EXPECT_EQ(installedDigests(), before);
    // A completed rollback closes the transaction: marker, backup and staged package are gone, so
    // a new update could be admitted.
    EXPECT_FALSE(assembly->installationGate().readMarker());
    EXPECT_FALSE(std::filesystem::exists(sandbox.path(update::UpdateLocations::kUpdateBackupDirectory)));
    EXPECT_FALSE(std::filesystem::exists(marker.stagedPackagePath));
    EXPECT_EQ(errorOutput.str(), "update installer runner recorded terminal failure: 7\n");
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The runner must append to the log. Truncating it would lose the line the detached job wrote
    // earlier.
    EXPECT_TRUE(text.starts_with("runner --update-installer-runner")) << "the job's own output is kept: " << text;
    EXPECT_NE(text.find("installer: failed"), std::string::npos);
    // Removing its own job is the last launchctl call, after the daemon has been dealt with. The
    // label in the system domain is the one from the launch reply.
    EXPECT_EQ(launchctlCalls().back(), (std::vector<std::string>{"bootout", "system/" + label}));
}

// Starts each test with a transaction that is backed up, reserved and submitted, but whose runner
// has not run yet. Tests then call the runner or the rollback directly, in this process.
class UpdateRunnerTest : public UpdateLaunchTest {
protected:
    void SetUp() override {
        reply = launch(package);
        ASSERT_EQ(reply["status"], "ok");
        launchQueue->runUntilIdle();
        id = reply["transaction_id"];
        log = reply["log_path"];
        // A copy of the marker as it was after submission. Tests go on using its paths and id
        // after the transaction has closed and the marker on disk is gone.
        marker = *assembly->installationGate().readMarker();
    }

    nlohmann::json reply;
    std::string id;
    std::string log;
    update::UpdateInstallationGate::Snapshot marker;
};

// A refusal has to come before any effect: no install, no state change and no claim. A claim taken
// for bad arguments could block the genuine runner.
TEST_F(UpdateRunnerTest, RefusesWhatIsNotItsTransaction) {
    int installs = 0;
    sandbox.runner->route("/usr/sbin/installer", [&](const auto&) {
        ++installs;
        return RoutingProcessRunner::exited(0);
    });
    const std::string outside = sandbox.path("/tmp/Quillmar.pkg").string();
    // Each row spoils one argument and keeps the other two valid, so each check is exercised
    // alone. The last log path begins with the right folder but resolves to /Library/Logs/x.log,
    // so comparing the raw prefix would not be enough.
    const std::vector<std::array<std::string, 3>> refused{
        {"not-a-uuid", marker.stagedPackagePath, log},
        {shared::Uuid::random().string(), marker.stagedPackagePath, log},
        {id, outside, log},
        {id, marker.stagedPackagePath, sandbox.path("/tmp/x.log").string()},
        {id, marker.stagedPackagePath, sandbox.path("/Library/Logs/Quillmar/../x.log").string()},
    };
    for (const auto& arguments : refused)
        EXPECT_EQ(assembly->runner().runInstallerTransaction(arguments[0], arguments[1], arguments[2]), 2)
            << arguments[0];
    EXPECT_EQ(installs, 0);
    EXPECT_EQ(state(), State::preparing);
    EXPECT_FALSE(assembly->installationGate().runnerIsClaimed(marker.transactionID));
}

// A second run for the same id returns 0 as well, but the installer count stays at 1, so a runner
// started again cannot install over a verified release.
TEST_F(UpdateRunnerTest, HandsOnAfterPostInstallAndNeverInstallsTwice) {
    int installs = 0;
    sandbox.runner->route("/usr/sbin/installer", [&](const auto&) {
        ++installs;
        // The fake installer writes postinstallVerified itself, in place of the package's
        // post-install step. The runner has to pick this up from the record, since exit code 0
        // alone does not carry it.
        assembly->installationStatus().write(State::postinstallVerified, marker, "2026-03-01T09:15:00Z");
        return RoutingProcessRunner::exited(0);
    });
    EXPECT_EQ(assembly->runner().runInstallerTransaction(id, marker.stagedPackagePath, log), 0);
    EXPECT_EQ(assembly->runner().runInstallerTransaction(id, marker.stagedPackagePath, log), 0);
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(state(), State::postinstallVerified);
    // The transaction is still open at this point, so the marker stays until a later step closes
    // it.
    EXPECT_TRUE(assembly->installationGate().readMarker());
}

TEST_F(UpdateRunnerTest, InstallerPastTheLimitLeavesTheTransactionForRecovery) {
    sandbox.runner->route("/usr/sbin/installer", [](const platform::ProcessRequest& request) {
        // 900 seconds is the 15 minutes named in the log message, so the two have to change
        // together. The 30 seconds of grace come on top, for the installer to end by itself.
        EXPECT_EQ(request.timeout, std::chrono::seconds(900));
        EXPECT_EQ(request.terminationGrace, std::chrono::seconds(30));
        platform::ProcessResult result = RoutingProcessRunner::exited(0, "still going\n");
        // The result keeps exit code 0 and is then marked as timed out, so a runner that looked at
        // the exit code alone would take this for success.
        result.timedOut = true;
        result.terminationSignal = 9;
        return result;
    });
    EXPECT_EQ(assembly->runner().runInstallerTransaction(id, marker.stagedPackagePath, log), 2);
    EXPECT_EQ(state(), State::manualRecoveryRequired);
    // Neither a rollback nor a cleanup happens after a timeout. Marker and backup stay as the
    // material for a manual recovery, and the open marker holds off further updates.
    EXPECT_TRUE(assembly->installationGate().readMarker());
    EXPECT_TRUE(assembly->backup().loadBackupInventory(marker.transactionID));
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(text.ends_with("Quillmar update installer exceeded the 15 minute safety limit.\n")) << text;
}

TEST_F(UpdateRunnerTest, RestoredDaemonThatFailsItsChecksIsBootedOut) {
    answerAsHealthyDaemon();
    // The daemon is healthy except for this one reply. The files are restored after the
    // installer's failure, but the check of the restored daemon then fails.
    sandbox.daemonSocket->replies[R"({"cmd":"reset_to_vanilla"})"] = R"({"status":"error"})";
    sandbox.runner->route("/usr/sbin/installer", [](const auto&) { return RoutingProcessRunner::exited(1); });
    // Returns 1 here, not the 2 used for refused arguments and timeouts. Marker and backup are
    // kept, because the rollback did not end in a verified daemon.
    EXPECT_EQ(assembly->runner().runInstallerTransaction(id, marker.stagedPackagePath, log), 1);
    EXPECT_EQ(state(), State::manualRecoveryRequired);
    EXPECT_TRUE(assembly->installationGate().readMarker());
    EXPECT_TRUE(assembly->backup().loadBackupInventory(marker.transactionID));
    // The last action is to boot out the daemon by its plist, so one that failed its checks is not
    // left running.
    EXPECT_EQ(launchctlCalls().back(),
              (std::vector<std::string>{"bootout", "system", "/Library/LaunchDaemons/com.quillmar.node.plist"}));
}

TEST_F(UpdateRunnerTest, RollbackSwitchRestoresOnlyTheOpenTransaction) {
    answerAsHealthyDaemon();
    // One malformed id and one well-formed id of no open transaction. Both return 2 and leave
    // record and backup as they were.
    for (const std::string& other : {std::string("not-a-uuid"), shared::Uuid::random().string()})
        EXPECT_EQ(assembly->rollback().runRollbackTransaction(other), 2) << other;
    EXPECT_EQ(state(), State::preparing);
    EXPECT_TRUE(assembly->backup().loadBackupInventory(marker.transactionID));

    // The id is matched without regard to case: the lowercase form finds the transaction that was
    // opened under the reply's spelling.
    EXPECT_EQ(assembly->rollback().runRollbackTransaction(update::UpdateFiles::lowercase(id)), 0);
    EXPECT_EQ(state(), State::rolledBack);
    EXPECT_FALSE(assembly->installationGate().readMarker());
    EXPECT_EQ(assembly->rollback().runRollbackTransaction(id), 2) << "no marker any more";
}

// The probe must fail closed: a wrong value, a wrong type and a missing key each count as not
// vanilla.
TEST(PowerPolicyProbeTest, OnlyAnExactlyVanillaReplyPasses) {
    nlohmann::json vanilla{{"status", "ok"}, {"hardware_fallback_active", true}};
    // These nine switches have to be false, while hardware_fallback_active has to be true. A probe
    // that merely looked for "everything off" would get the last one wrong.
    for (const char* key : {"charge_limit_enabled", "charge_protector_enabled", "safety_drain_enabled",
                            "safety_drain_active", "heat_protection_enabled", "one_time_full_charge_active",
                            "system_sleep_disabled_by_quillmar", "fan_policy_enabled", "smart_app_preset_enabled"})
        vanilla[key] = false;
    EXPECT_TRUE(update::UpdateDaemonHealth::powerPolicyIsVanilla(vanilla));
    // Changes one key in a copy of the good reply. A null value removes the key, which is how the
    // missing-field case is built.
    auto with = [&](const char* key, nlohmann::json value) {
        auto copy = vanilla;
        if (value.is_null())
            copy.erase(key);
        else
            copy[key] = value;
        return copy;
    };
    EXPECT_FALSE(update::UpdateDaemonHealth::powerPolicyIsVanilla(with("fan_policy_enabled", true)));
    EXPECT_FALSE(update::UpdateDaemonHealth::powerPolicyIsVanilla(with("hardware_fallback_active", nullptr)));
    // The string "true" is not the boolean true, so the value must be compared with its type and
    // not converted.
    EXPECT_FALSE(update::UpdateDaemonHealth::powerPolicyIsVanilla(with("hardware_fallback_active", "true")));
    EXPECT_FALSE(update::UpdateDaemonHealth::powerPolicyIsVanilla(with("status", "error")));
}

class UpdateCommandsTest : public UpdateLaunchTest {
protected:
    // The fake peer check notes each requirement text and accepts one pid. It uses checked, which
    // is constructed after commands, so it may run only once the fixture is complete.
    update::UpdateCommands commands{*installer, [this](std::string_view requirement, pid_t pid) {
                                        checked.emplace_back(requirement);
                                        return pid == kAppPID;
                                    }};
    static constexpr pid_t kAppPID = 4242;
    std::vector<std::string> checked;
};

// Pins the order in which a request is judged: first the caller, then the user's confirmation,
// then the package fields. When several things are wrong, the earliest check decides the error
// code.
TEST_F(UpdateCommandsTest, RequestsAreCheckedInTheOrderTheAppRelies) {
    const nlohmann::json packageKeys{{"pkg_path", package.string()},
                                     {"expected_sha256", UpdateSandbox::sha256Of(package)},
                                     {"expected_version", "1.4.2"},
                                     {"expected_bundle_version", "57"}};
    auto code = [](const nlohmann::json& reply) { return reply.value("code", std::string("none")); };
    // The package fields are valid but user_confirmed is missing too, so this code shows that the
    // caller is checked before the confirmation. A request without any pid is refused in the same
    // way.
    EXPECT_EQ(code(commands.handle("install_update_package", packageKeys, 99)), "ERR_UPDATE_CALLER_UNAUTHORIZED");
    EXPECT_EQ(code(commands.handle("verify_update_package", packageKeys, std::nullopt)),
              "ERR_UPDATE_CALLER_UNAUTHORIZED");
    EXPECT_EQ(commands.handle("ack_update_app_relaunch", {{"transaction_id", "x"}}, 99)["message"],
              "update acknowledgement requires the signed Quillmar app");
    // Sends no package fields at all. With true the request passes the confirmation and stops at
    // the missing package; "true" as a string does not count as consent.
    auto confirmedAs = [&](nlohmann::json value) {
        auto request = nlohmann::json{{"user_confirmed", value}};
        return code(commands.handle("install_update_package", request, kAppPID));
    };
    EXPECT_EQ(confirmedAs("true"), "ERR_USER_CONFIRMATION_REQUIRED");
    EXPECT_EQ(confirmedAs(false), "ERR_USER_CONFIRMATION_REQUIRED");
    EXPECT_EQ(confirmedAs(true), "ERR_MISSING_UPDATE_PACKAGE");
    auto numeric = packageKeys;
    // A number where the digest string belongs is treated like a missing field, not converted and
    // not thrown.
    numeric["expected_sha256"] = 12;
    EXPECT_EQ(code(commands.handle("verify_update_package", numeric, kAppPID)), "ERR_MISSING_UPDATE_PACKAGE");
    EXPECT_EQ(commands.handle("verify_update_package", packageKeys, kAppPID)["status"], "ok");
    // Reading the state needs no caller identity, so it works even without a pid.
    EXPECT_EQ(commands.handle("get_update_installation_state", {}, std::nullopt)["status"], "ok");

    auto install = packageKeys;
    install["user_confirmed"] = true;
    auto reply = commands.handle("install_update_package", install, kAppPID);
    ASSERT_EQ(reply["status"], "ok") << reply.dump();
    // An exact count, so a field added to or dropped from the reply fails here and has to be a
    // deliberate change.
    EXPECT_EQ(reply.size(), 6u);
    // The caller and the id are right, but the transaction is still preparing, so the
    // acknowledgement is rejected and the state stays as it is.
    EXPECT_EQ(
        commands.handle("ack_update_app_relaunch", {{"transaction_id", reply["transaction_id"]}}, kAppPID)["code"],
        "ERR_UPDATE_ACK_REJECTED");
    EXPECT_EQ(state(), State::preparing);
    EXPECT_EQ(checked.front(), update::UpdatePeerAuthorizer::productionAppRequirement());
}

}  // namespace
}  // namespace quillmar::testing

namespace quillmar::testing {
namespace {

// Adds a second assembly over the same sandbox, with a fake console user. Both see the same files,
// so a state written through assembly is what acknowledging reads.
class RelaunchAcknowledgementTest : public UpdateRunnerTest {
protected:
    void SetUp() override {
        UpdateRunnerTest::SetUp();
        console = std::make_shared<FakeConsoleUser>();
        console->ids = {{"root", 0}, {"ada", 501}};
        acknowledging =
            sandbox.assembly({}, [this](update::UpdateEnvironment& environment) { environment.consoleUser = console; });
        const std::string app = sandbox.path("/Applications/Quillmar.app/Contents/MacOS/Quillmar").string();
        // psLine is read on every call through this, so a test can change the owner of the app
        // process between two acknowledgements. The path is captured by value because it is local
        // to SetUp.
        sandbox.runner->route("/bin/ps", [this, app](const auto&) {
            return RoutingProcessRunner::exited(0, "  0 /sbin/launchd\n" + psLine + app + "\n");
        });
    }

    std::shared_ptr<FakeConsoleUser> console;
    std::unique_ptr<update::UpdateInstallerAssembly> acknowledging;
    // User id 501 belongs to "ada" in the fake console. The leading tab checks that padding before
    // the id is skipped.
    std::string psLine = "\t501 ";
};

// Changes one condition at a time: state, id, then process owner. The acknowledgement succeeds
// when all three fit, and each refusal returns 2 without moving the state.
TEST_F(RelaunchAcknowledgementTest, OnlyAVerifiedTransactionWithTheAppRunningIsAcknowledged) {
    console->user = "ada";
    std::string lower = update::UpdateFiles::lowercase(id);
    EXPECT_EQ(acknowledging->relaunch().acknowledgeAppRelaunch(lower), 2) << "still preparing";
    EXPECT_EQ(state(), State::preparing);

    assembly->installationStatus().write(State::postinstallVerified, marker, "2026-03-01T09:15:00Z");
    EXPECT_EQ(acknowledging->relaunch().acknowledgeAppRelaunch(shared::Uuid::random().string()), 2);
    psLine = "502 ";  // the app runs, but not for the console user
    EXPECT_EQ(acknowledging->relaunch().acknowledgeAppRelaunch(lower), 2);
    EXPECT_EQ(state(), State::postinstallVerified);
    psLine = "\t501 ";
    EXPECT_EQ(acknowledging->relaunch().acknowledgeAppRelaunch(lower), 0);
    EXPECT_EQ(state(), State::appRelaunchAcknowledged);

    console->user = "root";  // the login window: nobody to look for
    // The process listing now fails outright. The readback still holds, so with root at the
    // console its answer does not depend on finding the app.
    sandbox.runner->route("/bin/ps", [](const auto&) { return RoutingProcessRunner::exited(1); });
    EXPECT_TRUE(acknowledging->relaunch().appRelaunchReadbackIsSatisfied());
}

}  // namespace
}  // namespace quillmar::testing
