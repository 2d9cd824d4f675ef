// Update installations against the real daemon program in a private host root: the build's
// quillmar-node runs as the installed daemon (its job kept alive by the launchd stand-in, on the
// simulated hardware), as the installer runner job, in the package's scripts and as the recovery
// actor (its job on its interval). Most tests play the daemon's socket handler for
// "install_update_package" (the installer in-process, as the daemon runs it) and run the
// recovery actor's passes themselves; the unattended ones leave everything to the jobs and talk
// to the daemon over its socket as the app does.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/update/ProcProcessListing.h"
#include "daemon/update/UnixDaemonSocketProbe.h"
#include "daemon/update/UpdateInstaller.h"
#include "daemon/update/UpdateInstallerAssembly.h"
#include "daemon/update/UpdateInstallerError.h"
#include "daemon/update/UpdateLocations.h"
#include "platform/core/ManualQueue.h"
#include "platform/launchd/DetachedLaunchd.h"
#include "platform/launchd/LaunchJob.h"
#include "platform/plist/PropertyList.h"
#include "platform/security/Sha256.h"
#include "platform/security/SigningKey.h"
#include "platform/tools/package/InstallerPackage.h"
#include "tests/support/Eventually.h"
#include "tests/support/FakeConsoleUser.h"
#include "tests/support/TempDir.h"
#include "tests/support/UpdateReleaseRoot.h"

namespace quillmar::testing {
namespace {

using State = update::UpdateInstallationStatusStore::State;
using Locations = update::UpdateLocations;
using namespace std::chrono_literals;

constexpr const char* kNewBuild = UpdateReleaseRoot::kNewBuild;

class UpdateEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* buildDir = std::getenv("QUILLMAR_BUILD_DIR");
        build_ = buildDir ? std::filesystem::path(buildDir) : std::filesystem::path(QUILLMAR_TEST_BUILD_DIR);
        key_ = platform::SigningKey::load(build_ / "trust/publisher-dev.key");
        if (!key_) GTEST_SKIP() << "this build is signed with a publisher key the tests cannot use";
        ::setenv("QUILLMAR_ROOT", root().c_str(), 1);
        release_.emplace(root(), build_, *key_);

        release_->layOutSystem();
        std::filesystem::create_directories(path("/daemon-tmp"));
        // The build's program without its debug sections (packages stay small and quick to
        // pack), kept where the old release's daemon can start it.
        std::filesystem::create_directories(path("/opt/build"));
        node_ = path("/opt/build/quillmar-node");
        if (!stripped(build_ / "bin/quillmar-node", node_))
            std::filesystem::copy_file(build_ / "bin/quillmar-node", node_);

        installOldRelease();
        // The login window at the console: the relaunched app's acknowledgement needs no app.
        std::filesystem::create_directories(path("/dev"));
        std::ofstream(path("/dev/console")) << "";
        startSimulatedHardware();
        launchctl({"bootstrap", "system", Locations::kRecoveryActorPlist});
        launchctl({"bootstrap", "system", Locations::kDaemonLaunchDaemonPlist});

        launchQueue_ = std::make_shared<platform::ManualQueue>("launch", queueClock_);
        update::UpdateInstallerAssembly::Options options;
        options.launchQueue = launchQueue_;
        auto assembly = std::make_unique<update::UpdateInstallerAssembly>(environment(), std::move(options));
        assembly_ = assembly.get();
        installer_ = std::make_unique<update::UpdateInstaller>(std::move(assembly));
        ASSERT_TRUE(assembly_->health().waitForDaemonHealth(90)) << readFile(path("/var/log/quillmar-node.log"));
        before_ = installedDigests();
    }

    void TearDown() override {
        // Only the jobs and the simulator this test started, by their ids: each job unloaded, so
        // that its supervisor ends and nothing starts it again.
        if (std::filesystem::exists(path(platform::DetachedLaunchd::kStateFolder))) {
            platform::DetachedLaunchd launchd(platform::HostRoot(root()), build_ / "tools/launchctl");
            for (const auto& job : launchd.list()) {
                launchd.remove(job.job.label);
                if (job.supervisorPid > 0) ::kill(job.supervisorPid, SIGKILL);
                if (job.status == platform::LaunchJobState::Status::running && job.pid > 0) ::kill(job.pid, SIGKILL);
            }
        }
        for (pid_t pid : killAtEnd_) ::kill(pid, SIGKILL);
        if (hwsim_ > 0) {
            ::kill(hwsim_, SIGKILL);
            ::waitpid(hwsim_, nullptr, 0);
        }
        ::unsetenv("QUILLMAR_ROOT");
    }

    const std::filesystem::path& root() const { return temp_.path(); }
    std::filesystem::path path(const std::string& macPath) const { return platform::HostRoot(root()).resolve(macPath); }

    update::UpdateEnvironment environment() {
        update::UpdateEnvironment environment;
        environment.root = platform::HostRoot(root());
        environment.processRunner =
            std::make_shared<platform::SystemProcessRunner>(platform::ToolPaths(platform::HostRoot(root())));
        environment.clock = std::shared_ptr<platform::Clock>(&platform::SystemClock::shared(), [](platform::Clock*) {});
        environment.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
        environment.publisherKeyPath = path("/usr/local/quillmar/trust/publisher.pub");
        environment.temporaryDirectory = path("/daemon-tmp");
        environment.processes = std::make_shared<update::ProcProcessListing>();
        environment.daemonSocket = std::make_shared<update::UnixDaemonSocketProbe>();
        auto console = std::make_shared<FakeConsoleUser>();
        console->user = "root";  // the app relaunch check then needs no app process
        environment.consoleUser = console;
        environment.effectiveUID = [] { return ::geteuid(); };
        environment.processID = ::getpid();
        environment.privilegedUID = ::geteuid();
        environment.privilegedGID = ::getegid();
        environment.sharedReadGID = ::getegid();
        return environment;
    }

    // The product's job definition, with the recovery actor's interval this test runs it at.
    void installJob(const std::string& definition) {
        std::string error;
        auto job = platform::LaunchJob::load(build_ / "launchd" / definition, &error);
        ASSERT_TRUE(job) << error;
        if (job->startInterval) job->startInterval = actorInterval_;
        writeFile(path("/Library/LaunchDaemons/" + definition), *platform::PropertyList::xml(job->toPropertyList()));
    }

    // The release before the update, its jobs the product's own.
    void installOldRelease() {
        release_->installOldRelease(node_);
        installJob("com.quillmar.node.plist");
        installJob("com.quillmar.update-recovery.plist");
    }

    static bool stripped(const std::filesystem::path& program, const std::filesystem::path& copy) {
        const pid_t child = ::fork();
        if (child < 0) return false;
        if (child == 0) {
            ::execl("/usr/bin/strip", "strip", "--strip-debug", "-o", copy.c_str(), program.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    void startSimulatedHardware() {
        const std::string program = (build_ / "bin/quillmar-hwsim").string();
        hwsim_ = ::fork();
        ASSERT_GE(hwsim_, 0);
        if (hwsim_ == 0) {
            ::execl(program.c_str(), program.c_str(), "serve", "--model", "laptop", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(path("/var/run/quillmar-hwsim.sock")); }, 30s));
    }

    platform::ProcessResult run(const std::string& macPath, std::vector<std::string> arguments,
                                std::chrono::milliseconds timeout = 120s) {
        platform::SystemProcessRunner runner{platform::ToolPaths(platform::HostRoot(root()))};
        platform::ProcessRequest request;
        request.executable = macPath;
        request.arguments = std::move(arguments);
        request.timeout = timeout;
        return runner.run(request);
    }

    void launchctl(std::vector<std::string> arguments) {
        auto result = run("/bin/launchctl", arguments);
        ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    }

    std::optional<platform::LaunchJobState> job(const std::string& label) {
        platform::DetachedLaunchd launchd(platform::HostRoot(root()), build_ / "tools/launchctl");
        return launchd.state(label);
    }

    // The installed daemon's job runs the program now at the daemon's path.
    std::filesystem::path runningDaemonProgram() {
        auto state = job("com.quillmar.node");
        if (!state || state->status != platform::LaunchJobState::Status::running) return {};
        std::error_code error;
        return std::filesystem::read_symlink("/proc/" + std::to_string(state->pid) + "/exe", error);
    }

    std::map<std::string, std::string> installedDigests() const {
        std::map<std::string, std::string> digests;
        for (const auto& component : update::UpdateBackup::backupComponents()) {
            const auto source = path(component.source);
            if (std::filesystem::exists(source)) digests[component.key] = update::UpdateBackup::componentDigest(source);
        }
        return digests;
    }

    struct PackageContents {
        std::string build = kNewBuild;
        std::string preinstall;  // script bodies; empty: none
        std::string postinstall;
    };

    // A package of the new release per the maintainers' format, signed with the build's key.
    std::filesystem::path makePackage(const PackageContents& contents) {
        const auto stage = root() / ("package-" + contents.build + std::to_string(++packages_));
        release_->stagePayload(stage / "Payload", contents.build, node_);
        std::optional<std::filesystem::path> scripts;
        if (!contents.preinstall.empty() || !contents.postinstall.empty()) {
            scripts = stage / "Scripts";
            if (!contents.preinstall.empty()) writeFile(*scripts / "preinstall", contents.preinstall, 0755);
            if (!contents.postinstall.empty()) writeFile(*scripts / "postinstall", contents.postinstall, 0755);
        }
        const auto package = path("/tmp/Quillmar-0.0.1." + contents.build + ".pkg");
        auto written = platform::InstallerPackage::write(package, {"com.quillmar.installer", "0.0.1." + contents.build},
                                                         stage / "Payload", scripts);
        EXPECT_TRUE(written) << written.error;
        release_->sign(package, "com.quillmar.installer");
        return package;
    }

    nlohmann::json launch(const std::filesystem::path& package, const std::string& build) {
        return installer_->launchInstaller(package.string(), platform::Sha256::hexOf(readFile(package)), "0.0.1",
                                           build);
    }

    std::optional<State> state() {
        auto record = assembly_->installationStatus().read();
        return record ? std::optional<State>(record->state) : std::nullopt;
    }

    // Launches, runs the long work off the reply's path, and waits for the runner job to end.
    nlohmann::json launchAndRunToTheEnd(const std::filesystem::path& package, const std::string& build) {
        nlohmann::json reply = launch(package, build);
        EXPECT_EQ(reply["status"], "ok") << reply.dump();
        // The reply came before the backup and the submission, which wait on the launch queue.
        EXPECT_EQ(state(), State::preparing);
        EXPECT_EQ(launchQueue_->pendingCount(), 1u);
        launchQueue_->runUntilIdle();
        const std::string label = reply.value("runner_label", "");
        EXPECT_TRUE(eventually(
            [&] {
                // A runner job removes itself when it ends.
                auto runner = job(label);
                return !runner || runner->status == platform::LaunchJobState::Status::exited;
            },
            120s))
            << readFile(reply.value("log_path", ""));
        return reply;
    }

    bool daemonIsHealthyOn(const std::filesystem::path& program) {
        return eventually([&] { return runningDaemonProgram() == program; }, 90s) &&
               assembly_->health().waitForDaemonHealth(90);
    }

    // One socket exchange as the app has it, through the signed stand-in for the app; when it
    // failed, what the client said instead ("client_error", its exit and its output).
    nlohmann::json ask(const nlohmann::json& request) {
        platform::SystemProcessRunner runner{platform::ToolPaths(platform::HostRoot("/"))};
        platform::ProcessRequest exchange;
        exchange.executable = (build_ / "bin/quillmar-demo-client").string();
        exchange.arguments = {"--socket", path("/tmp/quillmar_daemon.sock").string(), request.dump()};
        exchange.timeout = 60s;
        auto result = runner.run(exchange);
        auto reply = nlohmann::json::parse(result.standardOutput, nullptr, false);
        if (reply.is_object()) return reply;
        return {{"client_error", result.standardError},
                {"client_exit", result.exitStatus},
                {"client_output", result.standardOutput},
                {"client_timed_out", result.timedOut}};
    }

    // Seconds between two passes of the recovery actor's job. The tests that run the passes
    // themselves keep the job from running them in between.
    int actorInterval_ = 24 * 3600;
    TempDir temp_;
    std::filesystem::path build_;
    std::filesystem::path node_;
    std::optional<UpdateReleaseRoot> release_;
    std::optional<platform::SigningKey> key_;
    pid_t hwsim_ = -1;
    std::vector<pid_t> killAtEnd_;
    int packages_ = 0;
    platform::ManualClock queueClock_;
    std::shared_ptr<platform::ManualQueue> launchQueue_;
    std::unique_ptr<update::UpdateInstaller> installer_;
    update::UpdateInstallerAssembly* assembly_ = nullptr;  // the installer's
    std::map<std::string, std::string> before_;
};

TEST_F(UpdateEndToEndTest, TamperedPackageIsRefusedBeforeAnythingIsTouched) {
    const auto package = makePackage({});
    std::ofstream(package, std::ios::binary | std::ios::app) << "extra";
    try {
        launch(package, kNewBuild);
        FAIL() << "a package its signature no longer covers was accepted";
    } catch (const update::UpdateInstallerError&) {
    }
    EXPECT_FALSE(std::filesystem::exists(path(Locations::kUpdateTransactionMarker)));
    EXPECT_FALSE(std::filesystem::exists(path(Locations::kUpdateStatus)));
    EXPECT_FALSE(std::filesystem::exists(path(Locations::kUpdateBackupDirectory)));
    const auto staging = path(Locations::kRootStagingDirectory);
    EXPECT_TRUE(!std::filesystem::exists(staging) || std::filesystem::is_empty(staging));
    EXPECT_EQ(launchQueue_->pendingCount(), 0u);
    EXPECT_EQ(installedDigests(), before_);
    EXPECT_FALSE(installer_->mutationFenceIsActive());
}

TEST_F(UpdateEndToEndTest, SignedPackageInstallsAndTheDaemonRunsTheNewRelease) {
    const auto package =
        makePackage({.build = kNewBuild, .preinstall = "", .postinstall = release_->postinstallScript()});
    nlohmann::json reply = launchAndRunToTheEnd(package, kNewBuild);
    const std::string id = reply["transaction_id"];
    ASSERT_EQ(state(), State::postinstallVerified) << readFile(reply["log_path"].get<std::string>());
    EXPECT_TRUE(installer_->mutationFenceIsActive());

    // The relaunched app acknowledges; the recovery actor's pass then completes the transaction.
    ASSERT_EQ(installer_->acknowledgeAppRelaunch(id), 0);
    auto actor = run(Locations::kRecoveryActor, {"--update-recovery-actor"});
    EXPECT_EQ(actor.exitStatus, 0) << actor.standardError;

    EXPECT_EQ(state(), State::completed) << readFile(reply["log_path"].get<std::string>());
    EXPECT_FALSE(std::filesystem::exists(path(Locations::kUpdateTransactionMarker)));
    EXPECT_FALSE(std::filesystem::exists(path(Locations::kUpdateBackupDirectory)));
    EXPECT_FALSE(installer_->mutationFenceIsActive());
    EXPECT_EQ(installer_->trustedInstalledAppVersion(), (update::AppVersion{"0.0.1", kNewBuild}));
    auto floor = assembly_->releaseFloor().loadProtectedReleaseFloor();
    ASSERT_TRUE(floor);
    EXPECT_EQ(floor->bundleVersion, kNewBuild);
    EXPECT_TRUE(daemonIsHealthyOn(path(Locations::kCanonicalDaemon)));
}

TEST_F(UpdateEndToEndTest, FailedPostInstallCheckIsRolledBackAndTheOldDaemonRuns) {
    // A release whose daemon is not the one the package names: the bootstrap check refuses it.
    const std::string build = "20260924.1";
    const auto package = makePackage({.build = build, .preinstall = "", .postinstall = release_->postinstallScript()});
    nlohmann::json reply = launchAndRunToTheEnd(package, build);
    const std::string log = readFile(reply["log_path"].get<std::string>());

    EXPECT_EQ(state(), State::rolledBack) << log;
    EXPECT_EQ(installedDigests(), before_);
    EXPECT_FALSE(std::filesystem::exists(path(Locations::kUpdateTransactionMarker)));
    EXPECT_FALSE(installer_->mutationFenceIsActive());
    // The old release's daemon (its program starts the build's) is back and healthy.
    EXPECT_TRUE(daemonIsHealthyOn(node_));
    // The runner appended to the job's log: the installer's failure and its own verdict.
    EXPECT_NE(log.find("installer: Error"), std::string::npos) << log;
    EXPECT_NE(log.find("update installer runner recorded terminal failure: 1"), std::string::npos) << log;
}

TEST_F(UpdateEndToEndTest, RunnerKilledMidInstallIsRecoveredAtTheNextStart) {
    // The installer stops in the package's preinstall until the test ends it.
    const auto package = makePackage({.build = kNewBuild,
                                      .preinstall = "#!/bin/sh\nwhile :; do sleep 0.2; done\n",
                                      .postinstall = release_->postinstallScript()});
    nlohmann::json reply = launch(package, kNewBuild);
    ASSERT_EQ(reply["status"], "ok");
    launchQueue_->runUntilIdle();
    const auto marker = assembly_->installationGate().readMarker();
    ASSERT_TRUE(marker);
    ASSERT_TRUE(eventually([&] {
        return state() == State::installing && assembly_->runnerJobs().installerProcessIsActive(*marker);
    })) << readFile(reply["log_path"].get<std::string>());
    // Mid-install is once the installer runs the package's preinstall: it has said where it
    // installs by then. The runner counts as active from before the installer starts at all.
    update::ProcProcessListing processes;
    ASSERT_TRUE(eventually([&] {
        for (const auto& process : processes.allProcesses())
            if (process.commandLine.find("/preinstall " + marker->stagedPackagePath) != std::string::npos) return true;
        return false;
    })) << readFile(reply["log_path"].get<std::string>());

    // Kill the runner job and everything it started for this package. A process the installer
    // was starting while the first sweep ran shows up in a later one, so sweep until none is left.
    ASSERT_TRUE(eventually([&] {
        bool found = false;
        for (const auto& process : processes.allProcesses()) {
            if (process.commandLine.find(marker->stagedPackagePath) == std::string::npos) continue;
            ::kill(process.pid, SIGKILL);
            found = true;
        }
        return !found;
    }));
    ASSERT_TRUE(eventually([&] { return !assembly_->runnerJobs().installerProcessIsActive(*marker); }, 30s));
    // What the installer said before the kill is in the log: nothing waited in the runner's memory.
    EXPECT_NE(readFile(reply["log_path"].get<std::string>()).find("installer: Installing at base path /"),
              std::string::npos)
        << readFile(reply["log_path"].get<std::string>());

    // The fence holds: the daemon refuses a normal start while the update is open.
    EXPECT_TRUE(installer_->mutationFenceIsActive());
    auto start = run(Locations::kCanonicalDaemon, {}, 20s);
    EXPECT_EQ(start.exitStatus, 74) << start.standardError;
    EXPECT_NE(start.standardError.find(update::UpdateStartupFence::kStartupRefusalMessage), std::string::npos);

    // The recovery actor's pass puts the old release back and closes the transaction.
    for (int pass = 0; pass < 3 && std::filesystem::exists(path(Locations::kUpdateTransactionMarker)); ++pass) {
        auto actor = run(Locations::kRecoveryActor, {"--update-recovery-actor"});
        EXPECT_EQ(actor.exitStatus, 0) << actor.standardError;
    }
    EXPECT_EQ(state(), State::rolledBack);
    EXPECT_FALSE(std::filesystem::exists(path(Locations::kUpdateTransactionMarker)));
    EXPECT_FALSE(std::filesystem::exists(path(Locations::kUpdateBackupDirectory)));
    EXPECT_FALSE(installer_->mutationFenceIsActive());
    EXPECT_EQ(installedDigests(), before_);
    EXPECT_TRUE(daemonIsHealthyOn(node_));
}

// The daemon that admitted the request stays alive but its preparation never ends: past the
// deadline the recovery actor gives the transaction up visibly instead of fencing forever.
TEST_F(UpdateEndToEndTest, TransactionStuckInPreparingBecomesAVisibleFailure) {
    const auto daemon = job("com.quillmar.node");
    ASSERT_TRUE(daemon && daemon->status == platform::LaunchJobState::Status::running);
    platform::ManualQueue neverRun("launch", queueClock_);
    auto ownerEnvironment = environment();
    ownerEnvironment.processID = daemon->pid;
    update::UpdateInstallerAssembly::Options options;
    options.launchQueue = std::shared_ptr<platform::ManualQueue>(&neverRun, [](platform::ManualQueue*) {});
    update::UpdateInstaller owner(
        std::make_unique<update::UpdateInstallerAssembly>(std::move(ownerEnvironment), std::move(options)));
    const auto package = makePackage({.build = kNewBuild, .preinstall = "", .postinstall = ""});
    ASSERT_EQ(owner.launchInstaller(package.string(), platform::Sha256::hexOf(readFile(package)), "0.0.1",
                                    kNewBuild)["status"],
              "ok");

    auto actor = run(Locations::kRecoveryActor, {"--update-recovery-actor"});
    EXPECT_EQ(actor.exitStatus, 0) << actor.standardError;
    EXPECT_EQ(state(), State::preparing) << "a fresh preparation with its owner alive is waited for";
    EXPECT_TRUE(installer_->mutationFenceIsActive());

    // Ten minutes later, as far as the marker tells.
    const auto marker = path(Locations::kUpdateTransactionMarker);
    std::string text = readFile(marker);
    const auto key = text.find("<key>startedAtUTC</key>");
    ASSERT_NE(key, std::string::npos);
    const auto open = text.find("<string>", key) + std::string("<string>").size();
    const auto close = text.find("</string>", open);
    text.replace(open, close - open, "2020-01-01T00:00:00Z");
    std::ofstream(marker, std::ios::binary | std::ios::trunc) << text;

    actor = run(Locations::kRecoveryActor, {"--update-recovery-actor"});
    EXPECT_EQ(actor.exitStatus, 0) << actor.standardError;
    EXPECT_EQ(state(), State::launchFailed);
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_FALSE(installer_->mutationFenceIsActive());
    EXPECT_EQ(installedDigests(), before_);
    const auto staging = path(Locations::kRootStagingDirectory);
    EXPECT_TRUE(!std::filesystem::exists(staging) || std::filesystem::is_empty(staging));
}

// A daemon that dies is started again by its job, without anyone asking.
TEST_F(UpdateEndToEndTest, AKilledDaemonIsStartedAgainByItsJob) {
    const auto before = job("com.quillmar.node");
    ASSERT_TRUE(before && before->status == platform::LaunchJobState::Status::running);
    const auto killedAt = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(before->pid, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] {
        auto now = job("com.quillmar.node");
        return now && now->status == platform::LaunchJobState::Status::running && now->pid != before->pid;
    }));
    // The time it took is recorded with the test's results, not asserted.
    RecordProperty("restart_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::steady_clock::now() - killedAt)
                                                      .count()));
    EXPECT_TRUE(daemonIsHealthyOn(node_)) << readFile(path("/var/log/quillmar-node.log"));
}

// The recovery actor's job runs its pass every few seconds here, and nobody runs it by hand.
class UnattendedUpdateTest : public UpdateEndToEndTest {
protected:
    UnattendedUpdateTest() { actorInterval_ = 2; }

    // The state as the app polls it. Just after a start the daemon's first hardware passes may
    // hold the lane past its reply deadline, which it answers with a code of its own; and once
    // an installation has completed, the recovery actor restarts the daemon, which answers
    // nothing until the new one listens. The app asks again at its next reading in either case,
    // and so does this.
    nlohmann::json stateReply() {
        nlohmann::json reply;
        eventually(
            [&] {
                reply = ask({{"cmd", "get_update_installation_state"}});
                if (reply.contains("client_error")) return false;
                const auto code = reply.value("code", "");
                return code != "ERR_HARDWARE_BUSY" && code != "ERR_HARDWARE_TIMEOUT" && code != "ERR_DAEMON_BUSY";
            },
            60s);
        return reply;
    }
    std::string stateOverTheSocket() { return stateReply().value("state", ""); }

    // The app's request to install `package`, confirmed by the user.
    nlohmann::json requestInstallation(const std::filesystem::path& package) {
        return ask({{"cmd", "install_update_package"},
                    {"pkg_path", package.string()},
                    {"expected_sha256", platform::Sha256::hexOf(readFile(package))},
                    {"expected_version", "0.0.1"},
                    {"expected_bundle_version", kNewBuild},
                    {"user_confirmed", true}});
    }
};

TEST_F(UnattendedUpdateTest, TheRecoveryActorRunsOnItsInterval) {
    const auto first = job("com.quillmar.update-recovery");
    ASSERT_TRUE(first);
    EXPECT_GE(first->starts, 1u) << "it runs once when loaded";
    // Two more passes, the last of them over: each ends with 0 (nothing to recover).
    std::optional<platform::LaunchJobState> later;
    ASSERT_TRUE(eventually([&] {
        later = job("com.quillmar.update-recovery");
        return later && later->starts >= first->starts + 2 &&
               later->status == platform::LaunchJobState::Status::exited && later->exitStatus;
    }));
    EXPECT_EQ(later->exitStatus, 0) << readFile(path("/var/log/quillmar-update-recovery.log"));
}

// The daemon dies while it prepares an installation (here while its backup is being copied):
// its job brings it back, it refuses to run while the transaction is open, and the recovery
// actor's next pass closes the transaction and starts it, with nobody doing anything.
TEST_F(UnattendedUpdateTest, ADaemonKilledWhilePreparingAnInstallationIsRecoveredByTheActorAlone) {
    // The copy tool stops at its first run until the test lets it go. Its process id is written
    // aside and then moved into place: the test, waiting for the file, reads it whole.
    const auto ditto = path("/usr/bin/ditto");
    std::filesystem::rename(ditto, path("/usr/bin/ditto.real"));
    writeFile(ditto,
              "#!/bin/sh\necho $$ > '" + path("/ditto-waiting.new").string() + "'\nmv '" +
                  path("/ditto-waiting.new").string() + "' '" + path("/ditto-waiting").string() + "'\nwhile [ ! -e '" +
                  path("/ditto-go").string() + "' ]; do sleep 0.05; done\nexec '" +
                  path("/usr/bin/ditto.real").string() + "' \"$@\"\n",
              0755);
    const auto package =
        makePackage({.build = kNewBuild, .preinstall = "", .postinstall = release_->postinstallScript()});
    const auto reply = requestInstallation(package);
    ASSERT_EQ(reply.value("status", ""), "ok") << reply.dump();
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(path("/ditto-waiting")); }));
    EXPECT_EQ(state(), State::preparing);

    const auto daemon = job("com.quillmar.node");
    ASSERT_TRUE(daemon && daemon->status == platform::LaunchJobState::Status::running);
    ASSERT_EQ(::kill(daemon->pid, SIGKILL), 0);
    const pid_t copy = std::stoi(readFile(path("/ditto-waiting")));
    ::kill(copy, SIGKILL);
    std::ofstream(path("/ditto-go")) << "";

    ASSERT_TRUE(eventually([&] { return state() == State::launchFailed; }, 120s))
        << readFile(path("/var/log/quillmar-update-recovery.log"));
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(path(Locations::kUpdateTransactionMarker)); }));
    EXPECT_TRUE(daemonIsHealthyOn(node_)) << readFile(path("/var/log/quillmar-node.log"));
    const auto failed = stateReply();
    EXPECT_EQ(failed.value("state", ""), "launch_failed") << failed.dump();
    EXPECT_FALSE(installer_->mutationFenceIsActive());
    EXPECT_EQ(installedDigests(), before_);
    EXPECT_FALSE(std::filesystem::exists(path(Locations::kUpdateBackupDirectory)));
    const auto staging = path(Locations::kRootStagingDirectory);
    EXPECT_TRUE(!std::filesystem::exists(staging) || std::filesystem::is_empty(staging));
}

// The whole road as the app walks it: "install_update_package" to the daemon, the runner job,
// the package's scripts restarting the daemon, the relaunched app's acknowledgement, and the
// recovery actor's pass completing it. On the way the daemon is killed during the installation;
// nothing but the jobs brings it back.
TEST_F(UnattendedUpdateTest, ASignedUpdateInstallsFromTheAppsRequestWithNoManualStep) {
    const auto go = path("/preinstall-go");
    const auto package =
        makePackage({.build = kNewBuild,
                     .preinstall = "#!/bin/sh\nwhile [ ! -e '" + go.string() + "' ]; do sleep 0.05; done\n",
                     .postinstall = release_->postinstallScript()});
    const auto reply = requestInstallation(package);
    ASSERT_EQ(reply.value("status", ""), "ok") << reply.dump();
    const std::string id = reply.value("transaction_id", "");
    const std::string log = reply.value("log_path", "");
    ASSERT_TRUE(eventually([&] { return state() == State::installing; })) << readFile(log);

    const auto daemon = job("com.quillmar.node");
    ASSERT_TRUE(daemon && daemon->status == platform::LaunchJobState::Status::running);
    ASSERT_EQ(::kill(daemon->pid, SIGKILL), 0);
    std::ofstream(go) << "";

    // The app polls the state, and once the installation is verified acknowledges its relaunch.
    ASSERT_TRUE(eventually([&] { return stateOverTheSocket() == "postinstall_verified"; }, 180s))
        << readFile(log) << readFile(path("/var/log/quillmar-node.log"));
    const auto acknowledged = ask({{"cmd", "ack_update_app_relaunch"}, {"transaction_id", id}});
    ASSERT_EQ(acknowledged.value("status", ""), "ok") << acknowledged.dump();

    ASSERT_TRUE(eventually([&] { return state() == State::completed; }, 120s))
        << readFile(path("/var/log/quillmar-update-recovery.log"));
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(path(Locations::kUpdateTransactionMarker)); }));
    EXPECT_FALSE(std::filesystem::exists(path(Locations::kUpdateBackupDirectory)));
    EXPECT_EQ(installer_->trustedInstalledAppVersion(), (update::AppVersion{"0.0.1", kNewBuild}));
    auto floor = assembly_->releaseFloor().loadProtectedReleaseFloor();
    ASSERT_TRUE(floor);
    EXPECT_EQ(floor->bundleVersion, kNewBuild);
    EXPECT_TRUE(daemonIsHealthyOn(path(Locations::kCanonicalDaemon))) << readFile(path("/var/log/quillmar-node.log"));
    EXPECT_FALSE(installer_->mutationFenceIsActive());
    const auto completed = stateReply();
    EXPECT_EQ(completed.value("state", ""), "completed") << completed.dump();
}

}  // namespace
}  // namespace quillmar::testing
