// The app's update client on the real daemon, in a private host root: the release before the
// update is installed (the build's quillmar-node behind a program that reports the old build,
// under the launchd stand-in, on the simulated hardware); a local HTTPS server with a
// certificate of a throw-away authority answers as the update server. This test program is
// signed like the app, so the daemon takes it for the app: its update service prepares the
// release and the daemon verifies it, the installation flow hands it over and follows it, the
// test acknowledges the relaunch as the new app would, and the new release's daemon runs.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/ControlCore/AppNotificationCenter.h"
#include "Quillmar/ControlCore/DaemonClient.h"
#include "Quillmar/Settings/Update/DaemonClientUpdates.h"
#include "Quillmar/Settings/Update/InfoPlistAppVersion.h"
#include "Quillmar/Settings/Update/QuillmarUpdateService.h"
#include "Quillmar/Settings/Update/UpdateInstallationFollower.h"
#include "daemon/update/UpdateLocations.h"
#include "daemon/update/UpdateRunnerJobs.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "platform/core/ProcessRunner.h"
#include "platform/core/SerialQueue.h"
#include "platform/launchd/DetachedLaunchd.h"
#include "platform/launchd/LaunchJob.h"
#include "platform/plist/PropertyList.h"
#include "platform/security/CodeSigner.h"
#include "platform/security/Sha256.h"
#include "platform/security/SigningKey.h"
#include "platform/tools/package/InstallerPackage.h"
#include "shared/Update/QuillmarUpdateManifestPolicy.h"
#include "shared/Update/UpdateDownloadTransfer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LocalHttpsServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/ThrowawayCertificateAuthority.h"

namespace quillmar::testing {
namespace {

using Locations = update::UpdateLocations;
using Policy = shared::QuillmarUpdateManifestPolicy;
using settings::QuillmarPreparedUpdate;
using settings::QuillmarUpdateService;
using settings::UpdateInstallationFollower;
using Phase = UpdateInstallationFollower::Status::Phase;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// sign() puts this team into its signatures, so the old release, the new one and the package all
// carry the same team.
constexpr const char* kTeam = "T7KXW3PJ58";
// Both releases share this version, so only the build tells them apart: 20260901.1 is installed
// and 20260923.1 is offered.
constexpr const char* kVersion = "0.0.1";
constexpr const char* kOldBuild = "20260901.1";
constexpr const char* kNewBuild = "20260923.1";  // the build quillmar-node reports of itself

// Reads the file as raw bytes. A file that cannot be opened gives an empty string, which lets the
// failure messages print a log that was never written.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the parent folders and replaces old content. The stream is a temporary that closes at the
// end of its statement, so the text is on disk before chmod sets the mode; scripts need 0755 to be
// run.
void writeFile(const fs::path& file, const std::string& text, mode_t mode = 0644) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    ::chmod(file.c_str(), mode);
}

// SetUp builds a small Mac file tree under temp_, installs and starts the old release there, and
// connects a client to its daemon. The test then calls publish(), which needs the server, and
// startClient(), which needs the server, the authority and the daemon client. Paths written as on
// a Mac go through path() to land inside the tree.
class AppUpdateEndToEnd : public ::testing::Test {
protected:
    // The order matters: tools, key and old release are in place before launchctl loads the jobs,
    // because loading starts them at once. The client comes after the daemon's job, and the update
    // server last.
    void SetUp() override {
        const char* buildDir = std::getenv("QUILLMAR_BUILD_DIR");
        ASSERT_TRUE(buildDir && *buildDir) << "QUILLMAR_BUILD_DIR is not set";
        build_ = buildDir;
        // Without the development key nothing here can be signed, so the test is skipped. TearDown
        // still runs after a skip, with the pointers below still null.
        key_ = platform::SigningKey::load(build_ / "trust/publisher-dev.key");
        if (!key_) GTEST_SKIP() << "this build is signed with a publisher key; neither this program nor packages are";
        ::setenv("QUILLMAR_ROOT", root().c_str(), 1);

        for (const char* folder : {"/tmp", "/var/run", "/var/log", "/private/tmp", "/Library/Logs/Quillmar",
                                   "/Library/Application Support/Quillmar", "/usr/local/quillmar/trust"})
            fs::create_directories(path(folder));
        // Pairs a program in the build's tools folder with the Mac path it is copied to, so that a
        // call by Mac path, such as /bin/launchctl, has a program to run inside the tree.
        const std::pair<const char*, const char*> tools[] = {
            {"installer", "/usr/sbin/installer"},
            {"pkgutil", "/usr/sbin/pkgutil"},
            {"spctl", "/usr/sbin/spctl"},
            {"system_profiler", "/usr/sbin/system_profiler"},
            {"launchctl", "/bin/launchctl"},
            {"ditto", "/usr/bin/ditto"},
            {"jot", "/usr/bin/jot"},
            {"pmset", "/usr/bin/pmset"},
            {"smc", "/usr/local/quillmar/smc"},
            {"battery", "/usr/local/quillmar/battery"},
        };
        for (const auto& [tool, macPath] : tools) {
            fs::create_directories(path(macPath).parent_path());
            fs::copy_file(build_ / "tools" / tool, path(macPath));
        }
        fs::copy_file(build_ / "trust/publisher.pub", path("/usr/local/quillmar/trust/publisher.pub"));
        // systemVersion_ looks in the same root. 14.5 lies above the 13.0 that publish() names as
        // the minimum, so this system qualifies for the update.
        writeFile(path(platform::SystemVersionPlist::kMacPath),
                  *platform::PropertyList::xml({{"ProductName", "macOS"}, {"ProductVersion", "14.5"}}));
        // Kept apart from the installed paths on purpose. The old release's script runs this file
        // and the new release contains copies of it, so the path of the running program shows
        // which release is at work: this one before the update, the installed daemon's path
        // afterwards.
        node_ = path("/opt/build/quillmar-node");
        fs::create_directories(node_.parent_path());
        fs::copy_file(build_ / "bin/quillmar-node", node_);

        installOldRelease();
        // The simulator gets the same root as the daemon. Its socket is awaited before the
        // daemon's job is loaded, so the simulated hardware is there when the daemon starts.
        hwsim_ = std::make_unique<ChildProcess>(
            build_ / "bin/quillmar-hwsim", std::vector<std::string>{"serve", "--model", "laptop"},
            std::map<std::string, std::string>{{"QUILLMAR_ROOT", root().string()}}, root() / "hwsim.log");
        ASSERT_TRUE(eventually([&] { return fs::exists(path("/var/run/quillmar-hwsim.sock")); }));
        launchctl({"bootstrap", "system", Locations::kRecoveryActorPlist});
        launchctl({"bootstrap", "system", Locations::kDaemonLaunchDaemonPlist});

        // The lookup function answers nothing for every name, so the configuration takes no value
        // through it and depends on the host root alone.
        client_ = std::make_unique<controlcore::DaemonClient>(
            controlcore::DaemonClient::productionConfiguration(
                platform::HostRoot(root()), [](const std::string&) { return std::optional<std::string>(); }),
            mainQueue_, notifications_, console_.console());
        daemonUpdates_ = std::make_unique<settings::DaemonClientUpdates>(*client_);
        // The first status answer shows that the daemon has started and that the client reaches
        // it. If none comes within 90 seconds, the daemon's own log is the failure message.
        ASSERT_TRUE(eventually([&] { return client_->getStatus().has_value(); }, 90s))
            << readFile(path("/var/log/com.quillmar.node.log"));

        authority_ = std::make_unique<ThrowawayCertificateAuthority>(root() / "authority");
        server_ = std::make_unique<LocalHttpsServer>(authority_->issue({Policy::releaseHost()}, {"127.0.0.1"}));
    }

    // Also runs when SetUp stopped early, so it must cope with null pointers and a missing launchd
    // state folder. The logs are printed first, while their folder still exists.
    void TearDown() override {
        if (HasFailure()) {
            for (const auto& log : {"/var/log/com.quillmar.node.log", "/var/log/com.quillmar.update-recovery.log"})
                std::cerr << "--- " << log << "\n" << readFile(path(log)) << "\n";
        }
        // The follower goes first: it was given references to the daemon updates, the queues and
        // the defaults, which must still exist while it shuts down.
        follower_.reset();
        service_.reset();
        client_.reset();
        // Only the jobs and the simulator this test started, by their ids.
        if (fs::exists(path(platform::DetachedLaunchd::kStateFolder))) {
            platform::DetachedLaunchd launchd(platform::HostRoot(root()), build_ / "tools/launchctl");
            // The check for a positive pid matters: kill() with 0 would signal this test's own
            // process group, and -1 every process it may signal.
            for (const auto& job : launchd.list())
                if (job.status == platform::LaunchJobState::Status::running && job.pid > 0) ::kill(job.pid, SIGKILL);
        }
        server_.reset();
        hwsim_.reset();
        ::unsetenv("QUILLMAR_ROOT");
    }

    fs::path root() const { return temp_.path(); }
    // Maps an absolute Mac path into the private tree: /bin/launchctl becomes bin/launchctl below
    // the root.
    fs::path path(const std::string& macPath) const { return platform::HostRoot(root()).resolve(macPath); }

    // Runs a program by its Mac path. The runner's tool paths are bound to the host root, so
    // callers pass /bin/launchctl or a Locations constant without calling path() first. The run is
    // limited to 120 seconds.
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
        if (!state || state->status != platform::LaunchJobState::Status::running) return {};
        std::error_code error;
        return fs::read_symlink("/proc/" + std::to_string(state->pid) + "/exe", error);
    }

    // Call this only after the last write to the file, since a signature covers the exact bytes
    // and a later change would no longer match it.
    void sign(const fs::path& file, const std::string& identifier) {
        auto signedFile = platform::CodeSigner(*key_).sign(file, {identifier, kTeam, true});
        ASSERT_TRUE(signedFile) << signedFile.error;
    }
    // Makes the smallest bundle the update needs: an Info.plist with identifier, version and
    // build, and a script as its executable. For build 20260923.1 the script prints "app
    // 20260923.1". Both files are signed, each after it is written.
    void makeApp(const fs::path& bundle, const std::string& bundleID, const std::string& build) {
        writeFile(bundle / "Contents/Info.plist",
                  *platform::PropertyList::xml({{"CFBundleIdentifier", bundleID},
                                                {"CFBundleShortVersionString", kVersion},
                                                {"CFBundleVersion", build},
                                                {"CFBundleExecutable", "Quillmar"}}));
        writeFile(bundle / "Contents/MacOS/Quillmar", "#!/bin/sh\necho app " + build + "\n", 0755);
        sign(bundle / "Contents/Info.plist", bundleID);
        sign(bundle / "Contents/MacOS/Quillmar", bundleID);
    }
    // The label also names the log: com.quillmar.node writes to /var/log/com.quillmar.node.log,
    // the file SetUp and TearDown print on failure. Changing the pattern here means changing it
    // there.
    void writeJob(const fs::path& file, const std::string& label, std::vector<std::string> arguments) {
        platform::LaunchJob job;
        job.label = label;
        job.programArguments = std::move(arguments);
        job.standardOutPath = "/var/log/" + label + ".log";
        job.standardErrorPath = job.standardOutPath;
        auto definition = job.toPropertyList();
        definition["RunAtLoad"] = true;  // started when loaded, as the installed jobs are
        writeFile(file, *platform::PropertyList::xml(definition));
    }

    // The release before the update: the build's daemon behind a program that reports the old
    // build, so the installed release and its daemon agree.
    void installOldRelease() {
        makeApp(path(Locations::kInstalledApp), "com.fernhollow.Quillmar", kOldBuild);
        makeApp(path(Locations::kRecoveryApp), "com.fernhollow.QuillmarRecovery", kOldBuild);
        // Asked for its identity, the script prints "protocol=2 version=0.0.1 build=20260901.1"
        // and exits; the version is spelled out here and must match kVersion. For other arguments,
        // exec replaces the shell with the real daemon under the same pid, so
        // runningDaemonProgram() sees node_ and not the shell.
        const std::string program = std::string(
                                        "#!/bin/sh\nif [ \"$1\" = --update-recovery-identity ]; then echo "
                                        "'protocol=2 version=0.0.1 build=") +
                                    kOldBuild + "'; exit 0; fi\nexec '" + node_.string() + "' \"$@\"\n";
        // The daemon and the recovery actor are the same program under two paths, signed with the
        // same identifier. The job's arguments alone decide which role it plays.
        for (const char* file : {Locations::kCanonicalDaemon, Locations::kRecoveryActor}) {
            writeFile(path(file), program, 0755);
            sign(path(file), "quillmar-node");
        }
        writeJob(path(Locations::kDaemonLaunchDaemonPlist), "com.quillmar.node", {Locations::kCanonicalDaemon});
        writeJob(path(Locations::kRecoveryActorPlist), "com.quillmar.update-recovery",
                 {Locations::kRecoveryActor, "--update-recovery-actor"});
    }

    // The new release as the publisher builds it, with the postinstall steps of a real release
    // around the new daemon's start.
    fs::path makePackage() {
        // Payload mirrors the tree the package installs into, and Scripts holds what runs around
        // it. The files inside are signed before packing and the package itself after it is
        // written.
        const auto stage = root() / "release";
        makeApp(stage / "Payload/Applications/Quillmar.app", "com.fernhollow.Quillmar", kNewBuild);
        makeApp(stage / "Payload/Applications/Quillmar-Recovery.app", "com.fernhollow.QuillmarRecovery", kNewBuild);
        // The new release has the real binary at both paths, with no script in front, so it
        // reports its own build, and the running program's path is the installed file itself.
        for (const char* file : {"Payload/usr/local/quillmar/quillmar-node",
                                 "Payload/Library/PrivilegedHelperTools/com.quillmar.update-recovery"}) {
            fs::create_directories((stage / file).parent_path());
            fs::copy_file(node_, stage / file);
            sign(stage / file, "quillmar-node");
        }
        // The script takes the transaction's id from the marker, a property list in spite of its
        // name: grep keeps the key's line and the one after, and sed cuts the id out of its string
        // element. The order is fixed: authorize the daemon's start, restart its job with
        // kickstart -k, then report the installation verified. With set -e a failing step ends the
        // script, so a failed restart is never reported as verified.
        writeFile(stage / "Scripts/postinstall",
                  "#!/bin/sh\nset -e\n"
                  "marker=\"$QUILLMAR_ROOT/Library/Application Support/Quillmar/UpdateTransaction/active.json\"\n"
                  "id=$(grep -A1 '<key>transactionID</key>' \"$marker\" | sed -n "
                  "'s:.*<string>\\(.*\\)</string>.*:\\1:p')\n"
                  "node=\"$QUILLMAR_ROOT/usr/local/quillmar/quillmar-node\"\n"
                  "\"$node\" --update-authorize-daemon-bootstrap \"$id\"\n"
                  "\"$QUILLMAR_ROOT/bin/launchctl\" kickstart -k system/com.quillmar.node\n"
                  "\"$node\" --update-postinstall-verified \"$id\"\n",
                  0755);
        const auto package = root() / "publish" / Policy::expectedFileName(kVersion, kNewBuild);
        fs::create_directories(package.parent_path());
        // The package's own version joins version and build: 0.0.1.20260923.1.
        auto written = platform::InstallerPackage::write(
            package, {"com.quillmar.installer", std::string(kVersion) + "." + kNewBuild}, stage / "Payload",
            stage / "Scripts");
        // EXPECT and not ASSERT, because a fatal assertion needs a function returning void and
        // this one returns the path.
        EXPECT_TRUE(written) << written.error;
        sign(package, "com.quillmar.installer");
        return package;
    }

    // Puts the package, its signature and the manifest naming them on the update server.
    void publish(const fs::path& package) {
        // The name, digest and size in the manifest come from the same file and bytes that are
        // served, so they agree with the download by construction.
        const std::string name = package.filename().string();
        const std::string bytes = readFile(package);
        const nlohmann::json manifest = {{"schema_version", "quillmar_release_manifest.v1"},
                                         {"channel", "stable"},
                                         {"version", kVersion},
                                         {"bundle_version", kNewBuild},
                                         {"platform", "macos"},
                                         {"minimum_macos", "13.0"},
                                         {"artifact",
                                          {{"file_name", name},
                                           {"url", "https://" + Policy::releaseHost() + "/downloads/" + name},
                                           {"sha256", platform::Sha256::hexOf(bytes)},
                                           {"size_bytes", bytes.size()}}}};
        LocalHttpsServer::Response answer;
        answer.body = manifest.dump();
        server_->respond("/downloads/latest.json", answer);
        answer.body = bytes;
        server_->respond("/downloads/" + name, answer);
        // Signing the package left its signature in a file beside it, with .qmsig added to the
        // name; the server offers it under the same pattern.
        answer.body = readFile(package.string() + ".qmsig");
        server_->respond("/downloads/" + name + ".qmsig", answer);
    }

    // The app's update client and installation flow, wired as the app wires them.
    void startClient() {
        shared::UpdateConnectionSettings connection;
        // Trusts the test's own authority for this connection, sends requests for the release host
        // to the local server, and uses no proxy. The manifest's address and the certificate's
        // name can thus stay those of the release host.
        connection.certificateAuthorities = authority_->certificateFile();
        connection.connectTo = {server_->connectTo(Policy::releaseHost())};
        connection.proxy = shared::UpdateConnectionSettings::Proxy::none;
        // The service and the follower share daemonUpdates_, so the daemon that verifies the
        // package is also the one that installs it.
        service_ = std::make_unique<QuillmarUpdateService>(QuillmarUpdateService::Environment{
            .stagingFolder = platform::HostRoot(root()).resolve(QuillmarUpdateService::kStagingMacPath),
            .downloads = downloads_,
            .verifier = *daemonUpdates_,
            .installed = installed_,
            .system = systemVersion_,
            .clock = platform::SystemClock::shared(),
            .connection = connection,
        });
        follower_ = std::make_unique<UpdateInstallationFollower>(UpdateInstallationFollower::Environment{
            .daemon = *daemonUpdates_,
            .mainQueue = appMain_,
            .installQueue = installQueue_,
            .pollQueue = stateQueue_,
            .defaults = defaults_,
        });
    }

    // Reads the status on appMain_, the queue the follower was given as its main queue, so the
    // read cannot overlap with work the follower does there.
    UpdateInstallationFollower::Status followerStatus() {
        return appMain_.sync([&] { return follower_->status().value(); });
    }
    // No answer, or an answer without a state, gives an empty string. The daemon is restarted
    // during the installation, so polling has to get past such moments.
    std::string daemonState() {
        auto state = client_->getUpdateInstallationState();
        return state ? state->value("state", "") : "";
    }

    // Must stay the first member: installed_ and systemVersion_ take its path in their
    // initializers, and as the first one built it is the last destroyed, after everything that
    // uses the folder.
    TempDir temp_;
    fs::path build_;
    fs::path node_;
    std::optional<platform::SigningKey> key_;
    std::unique_ptr<ChildProcess> hwsim_;
    // Must come before mainQueue_, which is built on it. The fixture moves neither the clock nor
    // the queue; the client calls made here return their answers directly.
    platform::ManualClock clock_;
    platform::ManualQueue mainQueue_{"client-main", clock_};
    controlcore::AppNotificationCenter notifications_;
    controlcore::CapturedConsole console_;
    std::unique_ptr<controlcore::DaemonClient> client_;
    std::unique_ptr<settings::DaemonClientUpdates> daemonUpdates_;
    std::unique_ptr<ThrowawayCertificateAuthority> authority_;
    std::unique_ptr<LocalHttpsServer> server_;

    shared::UpdateDownloadTransfer::Factory downloads_;
    // Built before SetUp writes the bundle, so it holds a location and not yet a version. That is
    // how it can report the new build after the installation.
    settings::InfoPlistAppVersion installed_ =
        settings::InfoPlistAppVersion::ofBundle(platform::HostRoot(temp_.path()).resolve(Locations::kInstalledApp));
    platform::SystemVersionPlist systemVersion_ = platform::SystemVersionPlist::at(platform::HostRoot(temp_.path()));
    platform::InMemoryDefaultsStore defaults_;
    platform::SerialQueue appMain_{"app-main"};
    // Installing and polling have a queue each, so a long hand-over does not hold up the
    // follower's look at the daemon's state.
    platform::SerialQueue installQueue_{"com.quillmar.ui.update-install"};
    platform::SerialQueue stateQueue_{"com.quillmar.ui.update-installation-state"};
    std::unique_ptr<QuillmarUpdateService> service_;
    std::unique_ptr<UpdateInstallationFollower> follower_;
};

// Each stage is awaited before the next begins: prepared, handed over, postinstall verified,
// relaunch acknowledged, runner ended, finished. The limits are generous because real processes do
// the work.
TEST_F(AppUpdateEndToEnd, TheUpdateServiceInstallsASignedReleaseAndTheDaemonRunsIt) {
    publish(makePackage());
    startClient();

    // Prepared: downloaded with progress into the user's staging folder, verified by the daemon.
    auto done = std::make_shared<std::promise<QuillmarUpdateService::PreparedResult>>();
    // Promise and counter are shared with the callbacks, so a callback that comes after the wait
    // has timed out and the test has returned still writes to live memory.
    auto progress = std::make_shared<std::atomic<std::int64_t>>(0);
    service_->prepareUpdate([done](QuillmarUpdateService::PreparedResult result) { done->set_value(result); },
                            [progress](const shared::UpdateDownloadProgress& p) { *progress = p.receivedBytes; });
    auto future = done->get_future();
    ASSERT_EQ(future.wait_for(120s), std::future_status::ready);
    auto result = future.get();
    // The message is evaluated only when the check fails, and then the variant holds the failure,
    // so std::get is valid there.
    ASSERT_TRUE(std::holds_alternative<QuillmarPreparedUpdate>(result))
        << settings::describe(std::get<settings::UpdateFailure>(result));
    const auto prepared = std::get<QuillmarPreparedUpdate>(result);
    // The last progress report must have reached the full size named in the manifest, not just
    // some part of it.
    EXPECT_EQ(*progress, prepared.manifest.artifact.sizeBytes);
    EXPECT_EQ(fs::file_size(prepared.localPackageURL),
              static_cast<std::uintmax_t>(prepared.manifest.artifact.sizeBytes));
    EXPECT_EQ(runningDaemonProgram(), node_) << "the old release's daemon runs";

    // Handed over and followed; the new daemon starts from the package's scripts.
    ASSERT_TRUE(appMain_.sync([&] { return follower_->install(prepared); }));
    // A successful install() only starts the hand-over; the transaction's id shows up in the
    // status later, so it has to be awaited before it is read.
    ASSERT_TRUE(eventually([&] { return followerStatus().transactionID.has_value(); }, 120s));
    const std::string transaction = *followerStatus().transactionID;
    EXPECT_EQ(followerStatus().statusKey, "settings.update.started");
    EXPECT_FALSE(fs::exists(prepared.localPackageURL)) << "the daemon works from its own copy";
    ASSERT_TRUE(eventually([&] { return daemonState() == "postinstall_verified"; }, 180s)) << daemonState();

    // The relaunched app says it runs; the runner completes when it is still at work, else the
    // recovery actor's next pass does (launchd would start it on its interval).
    ASSERT_TRUE(eventually([&] { return client_->acknowledgeUpdateAppRelaunch(transaction); }, 60s));
    // The runner's job is named after the transaction, so its label can be worked out from the id
    // alone.
    const std::string runner = update::UpdateRunnerJobs::runnerLabel(*shared::Uuid::parse(transaction));
    // Wait until the runner has gone or exited before looking at the state. Otherwise the recovery
    // pass below could run alongside a runner still finishing the same transaction.
    ASSERT_TRUE(eventually(
        [&] {
            platform::DetachedLaunchd launchd(platform::HostRoot(root()), build_ / "tools/launchctl");
            auto job = launchd.state(runner);
            return !job || job->status == platform::LaunchJobState::Status::exited;
        },
        120s));
    if (daemonState() != "completed") {
        auto pass = run(Locations::kRecoveryActor, {"--update-recovery-actor"});
        EXPECT_EQ(pass.exitStatus, 0) << pass.standardError;
    }
    ASSERT_TRUE(eventually([&] { return followerStatus().phase == Phase::finished; }, 60s));
    EXPECT_EQ(followerStatus().statusKey, "settings.update.completed");
    EXPECT_EQ(followerStatus().transactionID, transaction);

    // The new release is what is installed and what runs.
    EXPECT_EQ(installed_.installedAppVersion(), (settings::InstalledAppVersion{kVersion, kNewBuild}));
    // The offered and installed releases now have the same version and build, so the same manifest
    // no longer counts as newer.
    EXPECT_FALSE(QuillmarPreparedUpdate::isNewerThanInstalled(prepared.manifest, installed_));
    // Polled, since the daemon may still be restarting. The path has changed from node_ to the
    // installed file because the new release needs no script in front.
    EXPECT_TRUE(eventually([&] { return runningDaemonProgram() == path(Locations::kCanonicalDaemon); }, 90s))
        << runningDaemonProgram();
    // The client made before the update is used again, which shows that it reaches the new daemon
    // without being rebuilt.
    EXPECT_TRUE(eventually([&] { return client_->getStatus().has_value(); }, 90s));
    // The folder itself must still exist, as is_empty throws for a missing one; what is checked is
    // that no download or signature stays behind in it.
    EXPECT_TRUE(fs::is_empty(platform::HostRoot(root()).resolve(QuillmarUpdateService::kStagingMacPath)));
}

}  // namespace
}  // namespace quillmar::testing
