// The real quillmar-node program against the real simulator, inside a private host root: it
// serves the socket, drives the simulated fans for a signed app, hands everything back on
// SIGTERM, survives a hard kill without losing its files, and refuses to start under an
// unfinished update. Programs come from the build folder CTest names in QUILLMAR_BUILD_DIR.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/store/CloudAlertQueueStore.h"
#include "daemon/store/LogDatabase.h"
#include "daemon/store/QuillmarUserSettingsStore.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/HostRoot.h"
#include "platform/core/ProcessRunner.h"
#include "platform/launchd/DetachedLaunchd.h"
#include "platform/launchd/LaunchJob.h"
#include "platform/plist/PropertyList.h"
#include "platform/simlink/HwsimClient.h"
#include "tests/daemon/node/NodeEndToEndSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

namespace quillmar::node {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using testing::buildDir;
using testing::eventually;

// Every regular file below the root by its path relative to the root, with its bytes and
// permissions; the self-test's private folders and the simulator's own log aside.
struct FileState {
    std::string bytes;
    fs::perms permissions;
    // Compares both the bytes and the permissions. Times are not kept, so a file rewritten with
    // the same content counts as unchanged.
    bool operator==(const FileState&) const = default;
};

// Used in two places that belong together: productFiles leaves these folders out, and the smoke
// test checks separately that none stays behind.
constexpr const char* kSmokeFolderPrefix = "quillmar-node-smoke-";

// Keys are relative to the root and sorted, so two snapshots can be compared path by path.
std::map<fs::path, FileState> productFiles(const fs::path& root) {
    std::map<fs::path, FileState> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Sockets and folders are passed over, so a new empty folder does not show up in a
        // snapshot.
        if (!entry.is_regular_file()) continue;
        const auto relative = fs::relative(entry.path(), root);
        auto part = relative.begin();
        // The iterator moves on only if the first part is "tmp", and is checked against the end
        // before it is read. "tmp/quillmar-node-smoke-1/a.json" is left out, "tmp/other/a.json" is
        // kept, and a plain file named "tmp" is kept too.
        const bool scratch =
            *part == "tmp" && ++part != relative.end() && part->string().starts_with(kSmokeFolderPrefix);
        // The simulator runs on between two snapshots and may add to its log, which would look
        // like a change made by the program under test.
        if (scratch || relative == "hwsim.log") continue;
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        files[relative] = {bytes.str(), entry.status().permissions()};
    }
    return files;
}

// The restart test searches the settings file and the daemon's reply for this curve name, so the
// text has to be the same there.
const Json kFanConfig = testing::manualFanCurve("End-to-end curve");

// The protections and the drain are off, so the limit of 60 is the one battery rule at work.
const Json kBatteryConfig = {
    {"cmd", "set_battery_config"}, {"enabled", true},       {"limit", 60},
    {"charge_protector", false},   {"safety_drain", false}, {"safety_drain_target_mode", "charge_limit"},
    {"heat_prot", false},          {"max_temp", 35.0},
};

class NodeEndToEnd : public testing::NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so the failure has
        // to be asked for before the simulator is started.
        if (!HasFailure()) startSimulator({});
    }

    void TearDown() override {
        // A job launchd still holds would outlive the test.
        if (launchd_) launchd_->remove("com.quillmar.node");
        NodeTest::TearDown();
    }

    fs::path settingsFile() const { return root() / "Library/Application Support/Quillmar/user_settings.json"; }
    fs::path logDatabase() const { return root() / "Library/Application Support/Quillmar/incidents.sqlite"; }

    // The target must be given without a leading slash, or the join would discard the root and
    // write to the real system. A failed ASSERT leaves this helper but not the calling test.
    void install(const fs::path& from, const std::string& to) {
        ASSERT_TRUE(fs::exists(from)) << from << " is not built";
        fs::copy_file(from, root() / to, fs::copy_options::overwrite_existing);
    }

    // The helper reports an error as text, and an empty text means success.
    void seatConsoleUser() { ASSERT_EQ(testing::seatConsoleUser(root(), testing::plainSudoScript()), ""); }

    // True when each fan is in the wanted mode and, for manual, has its target within its own
    // limits. With no status or no fans it is false for either argument, so fansManual(false) is
    // not the opposite of fansManual(true): it also proves that the simulator answered.
    bool fansManual(bool manual) const {
        const auto status = simulator();
        if (!status) return false;
        for (const auto& fan : (*status)["fans"]) {
            if (fan["manual"].get<bool>() != manual) return false;
            if (manual && !(fan["target_rpm"].get<double>() >= fan["min_rpm"].get<double>() &&
                            fan["target_rpm"].get<double>() <= fan["max_rpm"].get<double>()))
                return false;
        }
        return !(*status)["fans"].empty();
    }

    // The app's part: a lease and a fan curve; the daemon drives the fans on its next ticks.
    void applyFanCurve() {
        ASSERT_EQ(request({{"cmd", "app_heartbeat"}}).value("status", ""), "ok");
        // The reply tells that the curve was accepted, not that the fans turn by it, so the
        // simulator is polled afterwards.
        const auto reply = request(kFanConfig);
        ASSERT_EQ(reply.value("status", ""), "ok") << reply.dump();
        ASSERT_TRUE(eventually([&] { return fansManual(true); })) << simulator()->dump();
    }

    // Kept in the fixture and not in the test, so that TearDown can still reach the job after a
    // failed ASSERT.
    std::unique_ptr<platform::DetachedLaunchd> launchd_;
};

TEST_F(NodeEndToEnd, HoldsTheAppsSettingsAndHandsEverythingBackOnSigterm) {
    seatConsoleUser();
    // 85 percent lies above the limit of 60 set further down, so the daemon has a reason to stop
    // the charging. Below the limit the test could not tell a held limit from an ignored one.
    ASSERT_TRUE(platform::hwsimRequest({{"cmd", "set_battery_percent"}, {"percent", 85}}, simulatorSocket()));
    startNode();
    struct stat info {};
    // lstat does not follow links, so the path itself has to be the socket.
    ASSERT_EQ(::lstat(socket().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The mask strips the file type and leaves 0660: owner and group may read and write, others
    // have no access.
    EXPECT_EQ(info.st_mode & 0777, 0660u);

    const auto status = request({{"cmd", "get_status"}});
    EXPECT_TRUE(status.contains("fan0") && status.contains("battery_percent")) << status.dump();

    applyFanCurve();
    const auto battery = request(kBatteryConfig);
    // Any reply with a status will do at this point, because the policy state asked for next shows
    // whether the settings took hold.
    ASSERT_TRUE(battery.contains("status")) << "no reply to set_battery_config";
    const auto policy = request({{"cmd", "get_power_policy_state"}});
    EXPECT_EQ(policy.value("target_charge_limit", 0), 60) << policy.dump();
    EXPECT_TRUE(policy.value("charge_limit_enabled", false)) << policy.dump();
    // The battery settings must not have displaced the fan curve applied before them.
    EXPECT_TRUE(policy.value("fan_policy_enabled", false)) << policy.dump();
    // Above the limit the simulated Mac stops charging while the daemon holds it.
    EXPECT_TRUE(eventually([&] {
        const auto status = simulator();
        return status && (*status)["battery"]["charging_inhibited"].get<bool>();
    })) << simulator()->dump();

    node_->signal(SIGTERM);
    // Status 0 means the daemon caught the signal and ended in its own way, not that the signal
    // killed it.
    EXPECT_EQ(node_->waitForExit(30s), 0);
    // Read once, without polling: everything has to be handed back before the process ends,
    // because nobody is left to do it later.
    EXPECT_TRUE(fansManual(false)) << simulator()->dump();
    const auto after = simulator();
    ASSERT_TRUE(after);
    EXPECT_FALSE((*after)["battery"]["charging_inhibited"].get<bool>());
    EXPECT_FALSE((*after)["battery"]["adapter_discharge"].get<bool>());
    // The limit has gone from 60 back to 100, which lets the battery charge fully.
    EXPECT_EQ((*after)["battery"]["charge_limit"], 100);
    EXPECT_FALSE((*after)["sleep_disabled"].get<bool>());
}

TEST_F(NodeEndToEnd, HardKillAndRestartKeepsSettingsAndLogAndStartsAtDefaults) {
    startNode();
    applyFanCurve();
    // The file may be written after the reply was sent. A kill before that would leave no curve to
    // find after the restart, so the test waits until the name is on disk.
    ASSERT_TRUE(eventually([&] {
        std::ifstream file(settingsFile());
        std::stringstream text;
        text << file.rdbuf();
        return text.str().find("End-to-end curve") != std::string::npos;
    })) << "the fan curve was not persisted";

    node_->signal(SIGKILL);
    // A death by signal is reported as 128 plus the signal number, here 137.
    ASSERT_EQ(node_->waitForExit(10s), 128 + SIGKILL);
    // Also shows that the later return to automatic is the work of the restart and not of the
    // kill.
    ASSERT_TRUE(fansManual(true)) << "a killed daemon leaves the fans where they were";
    // Taken while no daemon runs, as the lower bound for the size after the restart.
    const auto logSize = fs::file_size(logDatabase());
    // What a kill in the middle of a save leaves beside the settings: its writer is gone.
    const pid_t writer = ::fork();
    // The child ends at once with _exit, which skips the exit handlers and buffered output it
    // inherited from the test. Once it is reaped, its number belongs to no process; an invented
    // number could be that of a live one.
    if (writer == 0) ::_exit(0);
    ::waitpid(writer, nullptr, 0);
    // The name carries the process number of its writer: for 4242 it is
    // ".user_settings.json.tmp-4242-0123456789ab". That is how a leftover can be told from a save
    // still going on.
    const fs::path stale = settingsFile().parent_path() / ("." + settingsFile().filename().string() + ".tmp-" +
                                                           std::to_string(writer) + "-0123456789ab");
    // The stream is a temporary, so the file is written and closed at the end of the statement,
    // before the daemon starts again.
    std::ofstream(stale) << "half a save";
    // And beside a keychain item, whose file name only its writer knows.
    const fs::path keychain = root() / "Library/Application Support/Quillmar/Keychain";
    fs::create_directories(keychain);
    // Sets exactly the owner's rights, whatever the umask gave the new folder.
    fs::permissions(keychain, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path staleItem = keychain / (".5e1f.item.tmp-" + std::to_string(writer) + "-0123456789ab");
    std::ofstream(staleItem) << "half a secret";

    startNode();
    // Start-up returns the hardware to defaults before the socket opens.
    EXPECT_TRUE(fansManual(false)) << simulator()->dump();
    EXPECT_FALSE(fs::exists(stale)) << "a temporary of a killed save is left behind";
    EXPECT_FALSE(fs::exists(staleItem)) << "a temporary of a killed keychain save is left behind";
    const auto settings = request({{"cmd", "get_user_settings_state"}});
    EXPECT_EQ(settings.value("status", ""), "ok") << settings.dump();
    // The curve is still stored although the fans were just seen on automatic: the restart resets
    // the hardware, not the settings.
    EXPECT_NE(settings.dump().find("End-to-end curve"), std::string::npos) << settings.dump();
    // The new run may add entries, so the size can grow; a smaller file would mean that the log
    // was started afresh.
    EXPECT_GE(fs::file_size(logDatabase()), logSize);
    const auto events = request({{"cmd", "get_evidence_events"}, {"limit", 500}});
    ASSERT_TRUE(events.contains("events")) << events.dump();
    EXPECT_FALSE(events["events"].empty());
}

TEST_F(NodeEndToEnd, UnfinishedUpdateTransactionRefusesTheStart) {
    const auto marker = root() / "Library/Application Support/Quillmar/UpdateTransaction/active.json";
    fs::create_directories(marker.parent_path());
    // The marker is an XML property list despite its .json name. The digest is just 64 letters,
    // the length of a SHA-256 in hex, and belongs to no real file.
    const auto text = platform::PropertyList::xml({{"transactionID", "5B1D6C1E-8E2A-4C4F-9B7B-0F8D7E6A5C41"},
                                                   {"stagedPackagePath", "/Library/Application Support/Quillmar/x.pkg"},
                                                   {"expectedVersion", "0.0.2"},
                                                   {"expectedBundleVersion", "20261001.1"},
                                                   {"expectedDaemonSHA256", std::string(64, 'a')},
                                                   {"source", "app"},
                                                   {"ownerPID", 999999},
                                                   {"startedAtUTC", "2026-12-01T10:00:00Z"}});
    ASSERT_TRUE(text);
    std::ofstream(marker) << *text;
    ::chmod(marker.c_str(), 0600);

    // Run directly and not through startNode, because here the program has to exit by itself, and
    // its status and output are what is tested.
    platform::SystemProcessRunner runner;
    platform::ProcessRequest run;
    run.executable = (build_ / "bin/quillmar-node").string();
    run.environment = environment_;
    // A daemon that started in spite of the marker would serve on without end; the timeout turns
    // that into a failure.
    run.timeout = 30s;
    const auto result = runner.run(run);
    EXPECT_EQ(result.exitStatus, 74) << result.standardOutput << result.standardError;
    // Compared as a whole, so no other message may stand beside this one.
    EXPECT_EQ(result.standardError,
              "update transaction requires the independent recovery actor; refusing normal daemon startup\n");
    EXPECT_EQ(result.standardOutput.find("Starting Quillmar Node"), std::string::npos);
    EXPECT_FALSE(fs::exists(socket()));
    // A refused start must leave the hardware alone as well.
    EXPECT_TRUE(fansManual(false));
}

TEST_F(NodeEndToEnd, LaunchDaemonDefinitionStartsTheInstalledDaemon) {
    const auto definition = build_ / "launchd/com.quillmar.node.plist";
    std::string error;
    // The definition is read from the build folder before it is installed, so an error in it shows
    // up with its own message.
    const auto job = platform::LaunchJob::load(definition, &error);
    ASSERT_TRUE(job) << error;
    EXPECT_EQ(job->label, "com.quillmar.node");
    // Exactly one argument is expected: the installed path as the Mac knows it, without the
    // private root.
    EXPECT_EQ(job->programArguments, std::vector<std::string>{"/usr/local/quillmar/quillmar-node"});

    install(build_ / "bin/quillmar-node", "usr/local/quillmar/quillmar-node");
    // The signature file is installed beside the program under the same base name.
    install(build_ / "bin/quillmar-node.qmsig", "usr/local/quillmar/quillmar-node.qmsig");
    install(definition, "Library/LaunchDaemons/com.quillmar.node.plist");
    ::chmod((root() / "usr/local/quillmar/quillmar-node").c_str(), 0755);

    launchd_ = std::make_unique<platform::DetachedLaunchd>(platform::HostRoot(root()), build_ / "tools/launchctl");
    // Takes the path as seen from inside the private root, not the full path on the test machine.
    ASSERT_TRUE(launchd_->bootstrap("/Library/LaunchDaemons/com.quillmar.node.plist").ok());
    // The daemon needs a moment before it serves the socket. Until then the reply lacks the "ok"
    // and the poll goes on.
    EXPECT_TRUE(eventually([&] { return request({{"cmd", "get_status"}}).value("status", "") == "ok"; }));
    const auto removed = launchd_->remove("com.quillmar.node");
    EXPECT_TRUE(removed.ok()) << removed.message;
    // Clears the pointer so that TearDown does not remove the job a second time.
    launchd_.reset();
    EXPECT_TRUE(fansManual(false));
    std::ifstream log(root() / "var/log/quillmar-node.log");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("Daemon is running"), std::string::npos) << text.str();
}

// A machine the user has used (stored settings with every protection on, a queued alert, a
// debug lease, an event log with an entry, the daemon's own defaults, the simulator running
// and the battery tool installed): the self-test keeps everything it writes in its own
// private folder, so every other file is byte-for-byte what it was, and the folder goes too.
TEST_F(NodeEndToEnd, VirtualSMCSmokeLeavesEveryProductFileAsItWas) {
    seatConsoleUser();
    const auto product = root() / "Library/Application Support/Quillmar";
    fs::create_directories(product / "Debug");
    store::QuillmarUserSettings settings = store::QuillmarUserSettings::defaults("2026-11-30T08:00:00Z");
    // These values are chosen to differ from the defaults, so a self-test that saved its own
    // settings here would change the bytes.
    settings.fan.mode = "manual curve";
    settings.fan.presetName = "Quiet evenings";
    settings.battery.limitEnabled = true;
    settings.battery.targetLimit = 70;
    settings.battery.chargeProtectorEnabled = true;
    settings.battery.heatProtectionEnabled = true;
    settings.battery.safetyDrainEnabled = true;
    settings.sleep.systemSleepDisabled = true;
    settings.sleep.batteryCutoffPercent = 40;
    // The daemon's settings and the debug copy are both seeded, so a write to either one is
    // noticed.
    for (const auto& file : {product / "user_settings.json", product / "Debug/user_settings.json"}) {
        store::QuillmarUserSettingsStore store(file);
        ASSERT_TRUE(store.save(settings).ok());
    }
    {
        // The block closes the database before the first snapshot. Left open, it could still
        // write, or tidy up its side files, between the two snapshots and look like the
        // self-test's doing.
        store::LogDatabase log(logDatabase());
        log.log("INFO", "the user's own history");
        store::CloudAlertQueueStore queue(product / "cloud_alert_queue.json", log);
        ASSERT_TRUE(queue.enqueue("manual_test", "info", "Earlier alert", "Queued by the user's daemon.", "earlier"));
        // The entries have to be in the file before it is recorded.
        ASSERT_TRUE(log.flushPendingWrites(10.0));
    }
    std::ofstream(product / "debug_runtime_lease.json") << R"({"ownerPID":999999,"lastHeartbeat":1.0})";
    platform::FileDefaultsStore defaults(
        platform::FileDefaultsStore::systemDomainPath(platform::HostRoot(root()), "quillmar-node"), 0644);
    ASSERT_TRUE(defaults.setString("com.quillmar.node.installedAt", "2026-11-01T09:00:00Z"));
    const auto before = productFiles(root());
    // Guards the comparison: with an empty snapshot the loop over the old files would pass without
    // checking anything.
    ASSERT_GE(before.size(), 10u);

    platform::SystemProcessRunner runner;
    platform::ProcessRequest run;
    run.executable = (build_ / "bin/quillmar-node").string();
    run.arguments = {"--virtual-smc-smoke"};
    run.environment = environment_;
    run.timeout = 120s;
    const auto result = runner.run(run);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(Json::parse(result.standardOutput, nullptr, false).value("status", ""), "ok");

    const auto after = productFiles(root());
    // Finds removed and changed files; the loop after it finds added ones. Going path by path
    // names the culprit, which comparing the two maps in one go would not.
    for (const auto& [path, state] : before) {
        const auto found = after.find(path);
        if (found == after.end()) {
            ADD_FAILURE() << path << " was removed";
        } else {
            // Compared inside EXPECT_TRUE, so a failure prints the path and not the bytes of two
            // files.
            EXPECT_TRUE(found->second == state) << path << " changed";
        }
    }
    for (const auto& [path, state] : after) EXPECT_TRUE(before.contains(path)) << path << " was added";
    // The snapshots leave these folders out, so their removal has to be checked here.
    for (const auto& entry : fs::directory_iterator(root() / "tmp")) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(kSmokeFolderPrefix))
            << entry.path() << " was left behind";
    }
}

// Every self-test switch runs its suite alone, prints its report and exits with its status.
TEST(NodeSwitches, EachSwitchPrintsItsReportWithItsStatus) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string reportStatus;  // "status" of the JSON on standard output; empty: no JSON
        // An empty mode or error text means that it is not checked, not that it has to be empty.
        std::string mode;
        std::string errorText;  // expected on standard error
    };
    const std::string usage =
        "usage: quillmar-node --update-package-verify-smoke /path/to/Quillmar.pkg sha256 version bundle_version\n";
    // When several switches are given, one wins: a self-test over --version, and the interlock
    // suite over the virtual SMC one. The package check with three operands is a usage error with
    // status 2; with all four it runs, and the absent package gives status 1 and a "failed"
    // report.
    const std::vector<Case> cases = {
        {{"--version"}, 0, "", "", ""},
        {{"--interlock-full-smoke"}, 0, "ok", "full", ""},
        {{"--interlock-smoke"}, 0, "ok", "tier_s", ""},
        {{"--version", "--interlock-smoke"}, 0, "ok", "tier_s", ""},
        {{"--interlock-smoke", "--virtual-smc-smoke"}, 0, "ok", "tier_s", ""},
        {{"--virtual-smc-smoke"}, 0, "ok", "virtual_smc", ""},
        {{"--cloud-alert-settings-smoke"}, 0, "ok", "cloud_alert_settings", ""},
        {{"--local-alert-queue-smoke"}, 0, "ok", "local_alert_queue", ""},
        {{"--user-settings-store-smoke"}, 0, "ok", "user_settings_store", ""},
        {{"--backend-readiness-smoke"}, 0, "ok", "backend_readiness", ""},
        {{"--system-convenience-smoke"}, 0, "passed", "", ""},
        {{"--update-package-verify-smoke", "a.pkg", "00", "1.0"}, 2, "", "", usage},
        {{"--update-package-verify-smoke", "/missing.pkg", "00", "1.0", "1"}, 1, "failed", "", ""},
    };
    const auto build = buildDir();
    ASSERT_FALSE(build.empty()) << "QUILLMAR_BUILD_DIR is not set";
    for (const auto& c : cases) {
        // A new root for each row, so a file or socket from an earlier switch cannot decide the
        // result of a later one.
        quillmar::testing::TempDir root;
        // The root starts out empty, and the self-tests put their private folders below tmp.
        fs::create_directories(root.path() / "tmp");
        platform::SystemProcessRunner runner;
        platform::ProcessRequest run;
        run.executable = (build / "bin/quillmar-node").string();
        run.arguments = c.arguments;
        run.environment =
            std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"QUILLMAR_ROOT", root.path().string()}};
        // A switch that wrongly started the service would not return by itself, so the run is
        // limited.
        run.timeout = 60s;
        const auto result = runner.run(run);
        const std::string name = c.arguments.front() + (c.arguments.size() > 1 ? " …" : "");
        EXPECT_EQ(result.exitStatus, c.status) << name << "\n" << result.standardError;
        // Matches the row with --version alone; the row that adds a self-test must print a report
        // instead.
        if (c.arguments == std::vector<std::string>{"--version"}) {
            EXPECT_EQ(result.standardOutput, "0.0.1 (20260923.1)\n");
        }
        if (!c.reportStatus.empty()) {
            const auto report = Json::parse(result.standardOutput, nullptr, false);
            // Parsing does not throw on bad text, but value() does on anything that is not an
            // object, so this check has to come first and shows the raw output.
            ASSERT_TRUE(report.is_object()) << name << ": " << result.standardOutput;
            EXPECT_EQ(report.value("status", ""), c.reportStatus) << name;
            if (!c.mode.empty()) {
                EXPECT_EQ(report.value("mode", ""), c.mode) << name;
            }
        }
        if (!c.errorText.empty()) {
            EXPECT_EQ(result.standardError, c.errorText) << name;
        }
        // A switch run never starts the service.
        EXPECT_FALSE(fs::exists(root.path() / "tmp/quillmar_daemon.sock")) << name;
    }
}

}  // namespace
}  // namespace quillmar::node
