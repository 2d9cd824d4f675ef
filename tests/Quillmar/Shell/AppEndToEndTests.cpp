// The real Quillmar program, offscreen, against the real daemon on the simulated Mac in a
// private host root: admission and its lease, one copy per channel, the debug lease taken and
// renewed, and the hardware handed back at quit.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <vector>

#include "Quillmar/Shell/ProductionLaunchWatcher.h"
#include "Quillmar/Shell/QuillmarRuntimeEnvironment.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/DefaultsStore.h"
#include "tests/Quillmar/Shell/SimulatedMacFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

class AppEndToEnd : public SimulatedMacFixture {};

// The daemon exchanges show in the log only at the debug level, which these copies turn on.
const std::map<std::string, std::string> kDebugLog{{"QUILLMAR_VERBOSE_IPC", "1"}};

TEST_F(AppEndToEnd, AdmittedCopyHoldsTheLeaseAndASecondCopyIsRefused) {
    startNode();
    auto app = startApp(productionApp(), "app", {}, kDebugLog);
    ASSERT_TRUE(eventually([&] { return appLeaseActive(); })) << "the daemon never saw the app's heartbeats";
    EXPECT_TRUE(eventually([&] { return log("app").find(R"({"cmd":"app_heartbeat"})") != std::string::npos; }));

    auto second = startApp(productionApp(), "second", {}, kDebugLog);
    EXPECT_EQ(second->waitForExit(60s), 1);
    EXPECT_NE(log("second").find("Quillmar runtime admission denied: Quillmar이 이미 실행 중입니다. 동시에 두 앱이 "
                                 "제어하지 않도록 중복 실행을 취소했습니다."),
              std::string::npos)
        << log("second");
    EXPECT_EQ(log("second").find("get_runtime_ownership"), std::string::npos) << "refused before asking the daemon";
    EXPECT_TRUE(app->running());
    EXPECT_TRUE(appLeaseActive()) << "the first copy is unaffected";

    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(60s), 0);
    EXPECT_NE(log("app").find("Quillmar runtime reset to vanilla (app-terminate): ok=true"), std::string::npos);

    // The lock went with it: a new copy starts.
    auto third = startApp(productionApp(), "third", {"--background-status-only"}, kDebugLog);
    EXPECT_TRUE(eventually([&] { return log("third").find("get_runtime_ownership") != std::string::npos; }));
    third->signal(SIGTERM);
    EXPECT_EQ(third->waitForExit(60s), 0);
}

TEST_F(AppEndToEnd, UsageActivityIsRecordedWithConsentAndItsSessionClosedAtQuit) {
    const platform::HostRoot host(root());
    platform::FileDefaultsStore defaults(platform::FileDefaultsStore::userDomainPath(
        host, shell::QuillmarRuntimeEnvironment::bundleIdentifier(shell::QuillmarAppChannel::production)));
    ASSERT_TRUE(defaults.setBoolean("privacy.activityTelemetryEnabled", true));
    const auto queueFile = host.home() / "Library/Application Support/Quillmar/activity-telemetry-queue.json";
    const auto kinds = [&] {
        std::vector<std::string> result;
        auto read = platform::readFileLimited(queueFile);
        if (!read.ok()) return result;
        auto json = Json::parse(*read.data, nullptr, false);
        if (!json.is_array()) return result;
        for (const auto& event : json) result.push_back(event.value("kind", ""));
        return result;
    };

    startNode();
    auto app = startApp(productionApp(), "app", {"--background-status-only"});
    ASSERT_TRUE(eventually([&] { return !kinds().empty(); })) << log("app");
    EXPECT_EQ(kinds().front(), "process_started");
    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(60s), 0);
    EXPECT_EQ(kinds().back(), "process_ended");
}

// The utilities the user left on start with the admitted app, exactly those, and are handed
// back at quit. The connection-drop log shows it from outside: stored off, the app's start only
// closes the log; stored on, it watches the network while the app runs and ends its watch when
// the app quits, and the stored switch stays on for the next start.
TEST_F(AppEndToEnd, TheUtilitiesLeftOnStartWithTheAppAndStopAtQuit) {
    const platform::HostRoot host(root());
    const auto domain = platform::FileDefaultsStore::userDomainPath(
        host, shell::QuillmarRuntimeEnvironment::bundleIdentifier(shell::QuillmarAppChannel::production));
    const auto dropLog = host.home() / "Library/Application Support/Quillmar/network-drop-log.json";
    const auto readLog = [&] {
        auto read = platform::readFileLimited(dropLog);
        return read.ok() ? Json::parse(*read.data, nullptr, false) : Json();
    };
    const auto watching = [&] {
        const auto json = readLog();
        return json.is_object() && json.contains("lastObservedAt");
    };
    startNode();

    ASSERT_TRUE(platform::FileDefaultsStore(domain).setValue("utility.workbench.toggles.v1",
                                                             Json{{"network-drop-log", false}}));
    auto app = startApp(productionApp(), "off", {"--background-status-only"});
    ASSERT_TRUE(eventually([&] { return readLog().is_object(); })) << log("off");
    EXPECT_FALSE(watching()) << "a switch left off starts nothing";
    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(60s), 0);

    ASSERT_TRUE(
        platform::FileDefaultsStore(domain).setValue("utility.workbench.toggles.v1", Json{{"network-drop-log", true}}));
    app = startApp(productionApp(), "on", {"--background-status-only"});
    ASSERT_TRUE(eventually(watching)) << log("on");
    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(60s), 0);
    EXPECT_TRUE(readLog().is_object());
    EXPECT_FALSE(watching()) << "the watch ended with the app";
    const auto stored = platform::FileDefaultsStore(domain).value("utility.workbench.toggles.v1");
    ASSERT_TRUE(stored && stored->is_object());
    EXPECT_EQ(stored->value("network-drop-log", false), true);
}

// The quit puts the keyboards back through the workbench before the hardware is handed back:
// their key remapping and input sources, then their profiles' overrides, each in the journal.
TEST_F(AppEndToEnd, TheQuitPutsTheKeyboardsBackThroughTheWorkbench) {
    const platform::HostRoot host(root());
    const auto domain = platform::FileDefaultsStore::userDomainPath(
        host, shell::QuillmarRuntimeEnvironment::bundleIdentifier(shell::QuillmarAppChannel::production));
    const auto dropLog = host.home() / "Library/Application Support/Quillmar/network-drop-log.json";
    const auto journal = host.home() / "Library/Logs/Quillmar/Utilities/utility.jsonl";
    const auto quitRestores = [&] {
        std::vector<std::string> found;
        auto read = platform::readFileLimited(journal);
        if (!read.ok()) return found;
        std::istringstream lines(*read.data);
        for (std::string line; std::getline(lines, line);) {
            const auto record = Json::parse(line, nullptr, false);
            if (record.is_object() && record.value("action", "") == "quit-restore")
                found.push_back(record.value("feature", "") + ":" + record.value("result", ""));
        }
        return found;
    };
    startNode();
    // A stored switch shows from outside when the workbench has started.
    ASSERT_TRUE(
        platform::FileDefaultsStore(domain).setValue("utility.workbench.toggles.v1", Json{{"network-drop-log", true}}));
    auto app = startApp(productionApp(), "app", {"--background-status-only"});
    ASSERT_TRUE(eventually([&] {
        auto read = platform::readFileLimited(dropLog);
        const auto json = read.ok() ? Json::parse(*read.data, nullptr, false) : Json();
        return json.is_object() && json.contains("lastObservedAt");
    })) << log("app");
    EXPECT_TRUE(quitRestores().empty());
    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(60s), 0);
    EXPECT_EQ(quitRestores(), (std::vector<std::string>{"keyboard-mapping:restored", "keyboard-profile:restored"}))
        << log("app");
}

TEST_F(AppEndToEnd, DebugCopyTakesRenewsAndReturnsItsLease) {
    startNode();
    const auto debug = debugApp();
    if (debug.empty()) GTEST_SKIP() << "the build is signed with a publisher key; no debug copy can be signed here";
    auto app = startApp(debug, "debug");
    const auto ownership = [&] { return request({{"cmd", "get_runtime_ownership"}}); };
    ASSERT_TRUE(eventually([&] {
        const auto reply = ownership();
        return reply.value("channel", "") == "debug" && reply.value("debug_owner_pid", Json()) == Json(app->pid());
    })) << ownership().dump();
    const auto firstExpiry = ownership().value("debug_lease_expires_at", Json());
    ASSERT_TRUE(firstExpiry.is_string()) << ownership().dump();
    // The first renewal comes five seconds after the start.
    EXPECT_TRUE(eventually([&] { return ownership().value("debug_lease_expires_at", Json()) != firstExpiry; }, 30s))
        << "the lease was not renewed";
    EXPECT_EQ(ownership().value("channel", ""), "debug");

    // The production copy may not run meanwhile.
    auto production = startApp(productionApp(), "production");
    EXPECT_TRUE(production->waitForExit(60s).has_value());
    EXPECT_TRUE(app->running());
    EXPECT_EQ(ownership().value("channel", ""), "debug");

    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(60s), 0);
    EXPECT_EQ(ownership().value("channel", ""), "production") << "the lease is given back at quit";
}

// The debug copy ends production copies of its own machine only: a copy below another host
// root is another (simulated) Mac's.
TEST_F(AppEndToEnd, ProductionCopiesWatchedAreThoseOfThisMachine) {
    const TempDir elsewhere;
    auto here = startApp(productionApp(), "here", {"--background-status-only"});
    auto there = startApp(productionApp(), "there", {"--background-status-only"},
                          {{"QUILLMAR_ROOT", elsewhere.path().string()}});
    // Without a daemon each waits at the service alert.
    for (const auto* name : {"here", "there"}) {
        ASSERT_TRUE(eventually([&] { return log(name).find("readback unavailable") != std::string::npos; })) << name;
    }
    const auto pids = [](shell::ProcProductionCopies copies) {
        std::vector<pid_t> found;
        for (const auto& copy : copies.productionCopies()) found.push_back(copy.pid);
        return found;
    };
    EXPECT_EQ(pids(shell::ProcProductionCopies(root())), std::vector<pid_t>{here->pid()});
    EXPECT_EQ(pids(shell::ProcProductionCopies(elsewhere.path())), std::vector<pid_t>{there->pid()});
    EXPECT_EQ(shell::ProcProductionCopies(root()).hostRootOf(there->pid()), elsewhere.path().lexically_normal());
}

// Without the daemon (not installed, not running) the app opens and takes nothing; once the
// daemon runs, the copy that runs is admitted and holds the lease, without a restart.
TEST_F(AppEndToEnd, WithoutTheDaemonTheAppOpensAndIsAdmittedOnceTheDaemonRuns) {
    auto app = startApp(productionApp(), "app", {"--background-status-only"});
    ASSERT_TRUE(eventually([&] {
        return log("app").find("quillmar-node does not answer; the app opens without it") != std::string::npos;
    })) << log("app");
    EXPECT_TRUE(app->running());
    EXPECT_EQ(log("app").find("reset_to_vanilla"), std::string::npos);

    startNode();
    ASSERT_TRUE(eventually([&] { return appLeaseActive(); }, 60s)) << log("app");
    EXPECT_TRUE(eventually([&] {
        return log("app").find("quillmar-node answers; this copy is admitted") != std::string::npos;
    })) << log("app");
    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(60s), 0);
    EXPECT_NE(log("app").find("runtime reset to vanilla (app-terminate): ok=true"), std::string::npos)
        << "an admitted copy hands the hardware back";
}

}  // namespace
}  // namespace quillmar::testing
