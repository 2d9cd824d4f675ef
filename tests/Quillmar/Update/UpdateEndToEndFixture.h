/*
 * Runs an app update from end to end inside a temporary host root. SetUp lays out the system,
 * installs the old release, starts the hardware simulator before the daemon's jobs, connects the
 * client and opens the update server. A test can then build and sign a package, publish it and
 * start the update client, whose service downloads from the local server and whose follower asks
 * the daemon to install. Once the relaunch is acknowledged, the runner or the recovery actor
 * completes the transaction. The parts meet in the host root and in the one daemon client.
 */
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/ControlCore/AppNotificationCenter.h"
#include "Quillmar/ControlCore/DaemonClient.h"
#include "Quillmar/Update/DaemonClientUpdates.h"
#include "Quillmar/Update/InfoPlistAppVersion.h"
#include "Quillmar/Update/QuillmarUpdateService.h"
#include "Quillmar/Update/UpdateInstallationFollower.h"
#include "daemon/update/UpdateLocations.h"
#include "daemon/update/UpdateRunnerJobs.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "platform/core/ProcessRunner.h"
#include "platform/core/SerialQueue.h"
#include "platform/launchd/DetachedLaunchd.h"
#include "platform/launchd/LaunchJob.h"
#include "platform/plist/PropertyList.h"
#include "platform/security/Sha256.h"
#include "platform/security/SigningKey.h"
#include "platform/security/SocketConnector.h"
#include "platform/tools/package/InstallerPackage.h"
#include "shared/Update/QuillmarUpdateManifestPolicy.h"
#include "shared/Update/UpdateDownloadTransfer.h"
#include "tests/Quillmar/ControlCore/AppDaemonConfiguration.h"
#include "tests/Quillmar/ControlCore/SerialLaneDaemonClient.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/LocalHttpsServer.h"
#include "tests/support/PublishedRelease.h"
#include "tests/support/TempDir.h"
#include "tests/support/ThrowawayCertificateAuthority.h"
#include "tests/support/UpdateReleaseRoot.h"

namespace quillmar::testing {

namespace updatee2e {

using Locations = update::UpdateLocations;
using Policy = shared::QuillmarUpdateManifestPolicy;
using settings::QuillmarPreparedUpdate;
using settings::QuillmarUpdateService;
using settings::UpdateInstallationFollower;
using Phase = UpdateInstallationFollower::Status::Phase;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline constexpr const char* kVersion = UpdateReleaseRoot::kVersion;
inline constexpr const char* kOldBuild = UpdateReleaseRoot::kOldBuild;
inline constexpr const char* kNewBuild = UpdateReleaseRoot::kNewBuild;

// The release before the update installed in a private host root with the real daemon under
// the launchd stand-in on the simulated hardware, a local HTTPS server answering as the update
// server, and the app's update client wired as the app wires it. The test program is signed
// like the app, so the daemon takes it for the app.
class UpdateEndToEndFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT or a skip in SetUp ends it there and keeps the test body from running,
        // but TearDown still runs.
        const char* buildDir = std::getenv("QUILLMAR_BUILD_DIR");
        ASSERT_TRUE(buildDir && *buildDir) << "QUILLMAR_BUILD_DIR is not set";
        build_ = buildDir;
        // The connector starts here, before this program has any other thread, as in the app.
        std::string why;
        const auto configuration = appDaemonConfiguration(root(), connector_, why);
        ASSERT_TRUE(configuration) << why;
        key_ = platform::SigningKey::load(build_ / "trust/publisher-dev.key");
        if (!key_) GTEST_SKIP() << "this build is signed with a publisher key; neither this program nor packages are";
        ::setenv("QUILLMAR_ROOT", root().c_str(), 1);
        release_.emplace(root(), build_, *key_);

        release_->layOutSystem();
        // systemVersion_ reads this file, so the update client sees macOS 14.5 whatever machine
        // runs the test.
        writeFile(path(platform::SystemVersionPlist::kMacPath),
                  *platform::PropertyList::xml({{"ProductName", "macOS"}, {"ProductVersion", "14.5"}}));
        node_ = path("/opt/build/quillmar-node");
        fs::create_directories(node_.parent_path());
        fs::copy_file(build_ / "bin/quillmar-node", node_);

        installOldRelease();
        // The simulator's socket has to exist before the daemon's job is loaded, since the jobs
        // start as soon as they are loaded. The simulator gets the same root, and its socket is
        // awaited there.
        hwsim_ = std::make_unique<ChildProcess>(
            build_ / "bin/quillmar-hwsim", std::vector<std::string>{"serve", "--model", "laptop"},
            std::map<std::string, std::string>{{"QUILLMAR_ROOT", root().string()}}, root() / "hwsim.log");
        ASSERT_TRUE(eventually([&] { return fs::exists(path("/var/run/quillmar-hwsim.sock")); }));
        launchctl({"bootstrap", "system", Locations::kRecoveryActorPlist});
        launchctl({"bootstrap", "system", Locations::kDaemonLaunchDaemonPlist});

        client_ =
            std::make_unique<SerialLaneDaemonClient>(*configuration, mainQueue_, notifications_, console_.console());
        daemonUpdates_ = std::make_unique<settings::DaemonClientUpdates>(*client_);
        // A loaded job is not yet a daemon that answers, so this asks for its status for up to 90
        // seconds and shows the daemon's log if no answer comes.
        ASSERT_TRUE(eventually([&] { return client_->getStatus().has_value(); }, 90s))
            << readFile(path("/var/log/com.quillmar.node.log"));

        authority_ = std::make_unique<ThrowawayCertificateAuthority>(root() / "authority");
        // The certificate names the release host, because the client still asks for that name when
        // its connection is led to this local server.
        server_ = std::make_unique<LocalHttpsServer>(authority_->issue({Policy::releaseHost()}, {"127.0.0.1"}));
    }

    // Also runs after a SetUp that stopped early, so each part may be missing: reset() on an empty
    // pointer does nothing, and the state folder is tested before it is used.
    void TearDown() override {
        if (HasFailure()) {
            for (const auto& log : {"/var/log/com.quillmar.node.log", "/var/log/com.quillmar.update-recovery.log"})
                std::cerr << "--- " << log << "\n" << readFile(path(log)) << "\n";
        }
        // The follower and the service go first, as they reach the daemon through daemonUpdates_,
        // which works on client_.
        follower_.reset();
        service_.reset();
        client_.reset();
        // Only the jobs and the simulator this test started, by their ids.
        if (fs::exists(path(platform::DetachedLaunchd::kStateFolder))) {
            platform::DetachedLaunchd launchd(platform::HostRoot(root()), build_ / "tools/launchctl");
            // The pid test matters: kill() with 0 signals the caller's whole process group, and
            // with -1 every process the caller may signal.
            for (const auto& job : launchd.list())
                if (job.status == platform::LaunchJobState::Status::running && job.pid > 0) ::kill(job.pid, SIGKILL);
        }
        server_.reset();
        hwsim_.reset();
        ::unsetenv("QUILLMAR_ROOT");
    }

    fs::path root() const { return temp_.path(); }
    fs::path path(const std::string& macPath) const { return platform::HostRoot(root()).resolve(macPath); }

    // Takes the macOS path as it is; the runner's ToolPaths carry the host root and find the
    // program there. The program gets up to 120 seconds.
    platform::ProcessResult run(const std::string& macPath, std::vector<std::string> arguments) {
        platform::SystemProcessRunner runner{platform::ToolPaths(platform::HostRoot(root()))};
        platform::ProcessRequest request;
        request.executable = macPath;
        request.arguments = std::move(arguments);
        request.timeout = 120s;
        return runner.run(request);
    }
    void launchctl(std::vector<std::string> arguments) {
        auto result = run("/bin/launchctl", std::move(arguments));
        ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    }
    // The program the daemon's job runs now.
    fs::path runningDaemonProgram() {
        platform::DetachedLaunchd launchd(platform::HostRoot(root()), build_ / "tools/launchctl");
        auto state = launchd.state("com.quillmar.node");
        // An empty path means that the job is unknown or not running. It is also the result when
        // the link cannot be read, as the call with an error code does not throw.
        if (!state || state->status != platform::LaunchJobState::Status::running) return {};
        std::error_code error;
        return fs::read_symlink("/proc/" + std::to_string(state->pid) + "/exe", error);
    }

    void writeJob(const fs::path& file, const std::string& label, std::vector<std::string> arguments) {
        platform::LaunchJob job;
        job.label = label;
        job.programArguments = std::move(arguments);
        // The label names the log, so com.quillmar.node writes to /var/log/com.quillmar.node.log,
        // the file that SetUp and TearDown print. Output and errors share it.
        job.standardOutPath = "/var/log/" + label + ".log";
        job.standardErrorPath = job.standardOutPath;
        auto definition = job.toPropertyList();
        definition["RunAtLoad"] = true;  // started when loaded, as the installed jobs are
        writeFile(file, *platform::PropertyList::xml(definition));
    }

    // The release before the update: the build's daemon behind a program that reports the old
    // build, so the installed release and its daemon agree.
    void installOldRelease() {
        release_->installOldRelease(node_);
        writeJob(path(Locations::kDaemonLaunchDaemonPlist), "com.quillmar.node", {Locations::kCanonicalDaemon});
        writeJob(path(Locations::kRecoveryActorPlist), "com.quillmar.update-recovery",
                 {Locations::kRecoveryActor, "--update-recovery-actor"});
    }

    // The new release as the publisher builds it, with the postinstall steps of a real release
    // around the new daemon's start.
    fs::path makePackage() {
        const auto stage = root() / "release";
        release_->stagePayload(stage / "Payload", kNewBuild, node_);
        // Mode 0755 makes the script executable, which an installer needs to run it.
        writeFile(stage / "Scripts/postinstall", release_->postinstallScript(), 0755);
        const auto package = root() / "publish" / Policy::expectedFileName(kVersion, kNewBuild);
        fs::create_directories(package.parent_path());
        auto written = platform::InstallerPackage::write(
            package, {"com.quillmar.installer", std::string(kVersion) + "." + kNewBuild}, stage / "Payload",
            stage / "Scripts");
        EXPECT_TRUE(written) << written.error;
        // Signed last, because a signature covers the finished bytes. publish() reads it from the
        // package's path with .qmsig added, so the package must be signed before it is published.
        release_->sign(package, "com.quillmar.installer");
        return package;
    }

    // Puts the package, its signature and the manifest naming them on the update server.
    void publish(const fs::path& package) {
        const std::string name = package.filename().string();
        // Read once, so the digest and the size in the manifest describe exactly the bytes that
        // are served.
        const std::string bytes = readFile(package);
        const auto manifest =
            releaseManifestJson(kVersion, kNewBuild, name, platform::Sha256::hexOf(bytes), bytes.size());
        publishRelease(*server_, manifest, name, bytes, readFile(package.string() + ".qmsig"));
    }

    // The app's update client as the app wires it, talking to the local server.
    std::unique_ptr<QuillmarUpdateService> makeService() {
        // Three settings lead the client to the local server: it accepts certificates of the
        // throwaway authority, connections for the release host go to this server, and no proxy
        // comes between. The URLs keep the real host name, without which the manifest would be
        // refused.
        shared::UpdateConnectionSettings connection;
        connection.certificateAuthorities = authority_->certificateFile();
        connection.connectTo = {server_->connectTo(Policy::releaseHost())};
        connection.proxy = shared::UpdateConnectionSettings::Proxy::none;
        return std::make_unique<QuillmarUpdateService>(QuillmarUpdateService::Environment{
            .stagingFolder = platform::HostRoot(root()).resolve(QuillmarUpdateService::kStagingMacPath),
            .downloads = downloads_,
            .verifier = *daemonUpdates_,
            .installed = installed_,
            .system = systemVersion_,
            .clock = platform::SystemClock::shared(),
            .connection = connection,
        });
    }
    // The app's installation flow on `mainQueue`.
    UpdateInstallationFollower::Environment followerEnvironment(platform::DispatchQueue& mainQueue) {
        // The queue is a parameter so that a test can build a follower on a main queue of its own;
        // defaults_ and the other two queues are the ones that startClient() uses too.
        return {.daemon = *daemonUpdates_,
                .mainQueue = mainQueue,
                .installQueue = installQueue_,
                .pollQueue = stateQueue_,
                .defaults = defaults_};
    }

    // The app's update client and installation flow, wired as the app wires them.
    void startClient() {
        // Calling this again replaces both objects, while the staging folder, defaults_ and the
        // daemon stay as they were, as when the app is started anew.
        service_ = makeService();
        follower_ = std::make_unique<UpdateInstallationFollower>(UpdateInstallationFollower::Environment{
            .daemon = *daemonUpdates_,
            .mainQueue = appMain_,
            .installQueue = installQueue_,
            .pollQueue = stateQueue_,
            .defaults = defaults_,
        });
    }

    // The relaunched app says it runs; the runner completes when it is still at work, else the
    // recovery actor's next pass does (launchd would start it on its interval).
    void acknowledgeAndComplete(const std::string& transaction) {
        ASSERT_TRUE(eventually([&] { return client_->acknowledgeUpdateAppRelaunch(transaction); }, 60s));
        const std::string runner = update::UpdateRunnerJobs::runnerLabel(*shared::Uuid::parse(transaction));
        ASSERT_TRUE(eventually(
            [&] {
                platform::DetachedLaunchd launchd(platform::HostRoot(root()), build_ / "tools/launchctl");
                auto job = launchd.state(runner);
                // A job that launchd no longer knows counts as finished, like one that has exited,
                // because the runner's job may be gone before this looks.
                return !job || job->status == platform::LaunchJobState::Status::exited;
            },
            120s));
        // Asked only after the runner has ended, so a pass of the recovery actor started here does
        // not work beside it.
        if (daemonState() != "completed") {
            auto pass = run(Locations::kRecoveryActor, {"--update-recovery-actor"});
            EXPECT_EQ(pass.exitStatus, 0) << pass.standardError;
        }
    }

    // Read on appMain_, the main queue given to the follower, so the status is not read in the
    // middle of a change. It needs startClient() first.
    UpdateInstallationFollower::Status followerStatus() {
        return appMain_.sync([&] { return follower_->status().value(); });
    }
    std::string daemonState() {
        // Gives an empty string both when no state comes back and when the reply has no state
        // field, so a caller comparing with "completed" sees either as not done.
        auto state = client_->getUpdateInstallationState();
        return state ? state->value("state", "") : "";
    }

    // Declared first, because installed_ and systemVersion_ take its path when they are built, and
    // so destroyed last.
    TempDir temp_;
    fs::path build_;
    fs::path node_;
    std::optional<platform::SigningKey> key_;
    std::optional<UpdateReleaseRoot> release_;
    std::unique_ptr<ChildProcess> hwsim_;
    platform::ManualClock clock_;
    platform::ManualQueue mainQueue_{"client-main", clock_};
    controlcore::AppNotificationCenter notifications_;
    controlcore::CapturedConsole console_;
    std::unique_ptr<platform::SocketConnector> connector_;
    std::unique_ptr<SerialLaneDaemonClient> client_;
    std::unique_ptr<settings::DaemonClientUpdates> daemonUpdates_;
    std::unique_ptr<ThrowawayCertificateAuthority> authority_;
    std::unique_ptr<LocalHttpsServer> server_;

    shared::UpdateDownloadTransfer::Factory downloads_;
    // Built before the app is installed. It only names the bundle here; the Info.plist is read
    // when the version is asked for.
    settings::InfoPlistAppVersion installed_ =
        settings::InfoPlistAppVersion::ofBundle(platform::HostRoot(temp_.path()).resolve(Locations::kInstalledApp));
    platform::SystemVersionPlist systemVersion_ = platform::SystemVersionPlist::at(platform::HostRoot(temp_.path()));
    platform::InMemoryDefaultsStore defaults_;
    platform::SerialQueue appMain_{"app-main"};
    platform::SerialQueue installQueue_{"com.quillmar.ui.update-install"};
    platform::SerialQueue stateQueue_{"com.quillmar.ui.update-installation-state"};
    // Declared after the queues and defaults_, so that both objects are destroyed before what they
    // use.
    std::unique_ptr<QuillmarUpdateService> service_;
    std::unique_ptr<UpdateInstallationFollower> follower_;
};

}  // namespace updatee2e

using updatee2e::UpdateEndToEndFixture;

}  // namespace quillmar::testing
