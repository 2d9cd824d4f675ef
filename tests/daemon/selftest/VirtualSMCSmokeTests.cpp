#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>

#include "daemon/hardware/ChargeLimiter.h"
#include "daemon/policy/PolicyEngine.h"
#include "daemon/selftest/SelfTestGraph.h"
#include "daemon/selftest/VirtualSMCSandboxHarness.h"
#include "daemon/selftest/VirtualSMCSmoke.h"
#include "tests/support/TempDir.h"

namespace quillmar::selftest {
namespace {

// The whole run below a private host root, as "--virtual-smc-smoke" runs it.
TEST(VirtualSMCSmoke, EveryCasePassesInRunOrderAndExitsZero) {
    testing::TempDir root;
    const auto scratchParent = root / "tmp";
    std::filesystem::create_directories(scratchParent);
    std::ostringstream out;
    const int status = runVirtualSMCSmoke(out, platform::HostRoot(root.path()), scratchParent);
    const auto document = nlohmann::json::parse(out.str());
    if (std::getenv("QUILLMAR_SELFTEST_DUMP")) std::cout << out.str();

    std::vector<std::string> failed;
    std::vector<std::string> ids;
    for (const auto& element : document.at("cases")) {
        ids.push_back(element.at("id").get<std::string>());
        EXPECT_TRUE(element.at("writes").is_array());
        EXPECT_TRUE(element.at("unsafe_events").is_array());
        if (!element.at("passed").get<bool>()) {
            failed.push_back(ids.back() + ": " + element.at("detail").get<std::string>() + "\n" +
                             element.at("writes").dump());
        }
    }
    EXPECT_TRUE(failed.empty()) << ::testing::PrintToString(failed);
    EXPECT_EQ(status, failed.empty() ? 0 : 1);
    EXPECT_EQ(document.at("status"), failed.empty() ? "ok" : "failed");
    EXPECT_EQ(document.at("mode"), "virtual_smc");
    EXPECT_EQ(document.at("case_count"), ids.size());
    EXPECT_EQ(ids.size(), 119u);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << "ids must be unique";

    // Spot checks of the fixed order: first, the named/generated seam, and the last ones.
    ASSERT_GE(ids.size(), 60u);
    EXPECT_EQ(ids[0], "VSMC-01IT");
    EXPECT_EQ(ids[19], "VSMC-08HC");
    EXPECT_EQ(ids[58], "VSMC-31");
    EXPECT_EQ(ids[59], "VSMC-32");
    if (ids.size() == 119u) {
        EXPECT_EQ(ids[105], "VSMC-77B");
        EXPECT_EQ(ids[118], "VSMC-84");
    }
    // Whatever the cases wrote went with the run's private folder; nothing else was written.
    EXPECT_TRUE(std::filesystem::is_empty(scratchParent));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.path()), {}), 1);
}

TEST(VirtualSMCSmoke, APrivateFolderThatCannotBeMadeFailsTheRun) {
    testing::TempDir root;
    std::ostringstream out;
    EXPECT_EQ(runVirtualSMCSmoke(out, platform::HostRoot(root.path()), root / "no" / "such" / "folder"), 1);
    const auto line = nlohmann::json::parse(out.str());
    EXPECT_EQ(line.at("status"), "failed");
    EXPECT_NE(line.at("message").get<std::string>().find("cannot create a private folder"), std::string::npos);
}

TEST(VirtualSMCSmoke, OneFailedCaseFailsTheDocumentButKeepsEveryCase) {
    std::vector<VirtualSMCSandboxResult> results(3, VirtualSMCSandboxResult{"VSMC-05", "t", true, "t", {}, {}});
    results[1].passed = false;
    const auto document = smokeDocument(results);
    EXPECT_EQ(document.at("status"), "failed");
    EXPECT_EQ(document.at("case_count"), 3);
    EXPECT_EQ(document.at("cases").size(), 3u);
    EXPECT_EQ(document.at("cases")[0].at("writes"), nlohmann::ordered_json::array());
    EXPECT_EQ(document.at("cases")[0].at("unsafe_events"), nlohmann::ordered_json::array());
    EXPECT_EQ(smokeDocument({}).at("status"), "ok");
}

TEST(VirtualSMCSmoke, UnencodableResultsPrintTheFixedLineAndKeepTheStatus) {
    std::vector<VirtualSMCSandboxResult> results{{"VSMC-05", "bad \xff text", true, "d", {}, {}}};
    std::ostringstream passedOut;
    EXPECT_EQ(printSmokeResults(results, passedOut), 0);
    EXPECT_EQ(passedOut.str(), "{\"status\":\"failed\",\"message\":\"unable to encode virtual SMC smoke results\"}\n");
    results[0].passed = false;
    std::ostringstream failedOut;
    EXPECT_EQ(printSmokeResults(results, failedOut), 1);
}

// The harness on a graph of its own, its files in a temporary folder.
class HarnessTest : public ::testing::Test {
protected:
    testing::TempDir folder;
    SelfTestGraph graph{platform::HostRoot(folder.path()), folder / "graph"};
    VirtualSMCSandboxHarness harness{graph};
};

TEST_F(HarnessTest, BatteryToolRecorderReportsCommandLinesAndRemovesItsHooks) {
    std::vector<std::string> seen;
    const auto result = harness.withBatteryCLIRecorder("VSMC-T1", "recorder", [&](const auto& lines) {
        graph.core().chargeLimiter().enableLimit({.limit = 80, .force = true});
        seen = lines();
        return true;
    });
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const std::string& line) {
        return line.starts_with("/mock/battery maintain 80");
    })) << ::testing::PrintToString(seen);
    ASSERT_EQ(result.writes.size(), seen.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(result.writes[i], (VirtualSMCWrite{"CMD" + std::to_string(i), seen[i], true, "mock-command"}));
    }
    EXPECT_TRUE(result.unsafeEvents.empty());

    auto& limiter = graph.core().chargeLimiter();
    const auto hooks = limiter.testHooks();
    EXPECT_FALSE(hooks.commandRunnerOverride);
    EXPECT_FALSE(hooks.batteryCommandOverride);
    EXPECT_FALSE(limiter.inspectForTesting().lastCommandSignature);
    const auto snapshot = graph.core().engine().takeSnapshot();
    EXPECT_FALSE(snapshot.isBatteryLimitEnabled);
    EXPECT_EQ(snapshot.targetChargeLimit, 80);
}

TEST_F(HarnessTest, FanRecorderPutsLimiterWritesBeforeCommandLines) {
    const auto result =
        harness.withIsolatedFanRecorder("VSMC-T2", "fan recorder", true, [&](const auto&, VirtualSMCSandbox&) {
            graph.core().chargeLimiter().disableLimit(true);
            graph.sensors().setSystemSleepDisabled(true);
            return graph.sensors().readSystemSleepDisabled() == std::optional<bool>(true);
        });
    EXPECT_TRUE(result.passed);
    ASSERT_FALSE(result.writes.empty());
    EXPECT_EQ(result.writes.front().key, "BCLM");
    EXPECT_EQ(result.writes.back(),
              (VirtualSMCWrite{result.writes.back().key, "/mock/pmset disablesleep 1", true, "mock-command"}));
}

}  // namespace
}  // namespace quillmar::selftest
