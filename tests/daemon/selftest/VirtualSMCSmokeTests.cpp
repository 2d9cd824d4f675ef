#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>

#include "daemon/hardware/ChargeLimiter.h"
#include "daemon/hardware/SMCHelper.h"
#include "daemon/policy/PolicyEngine.h"
#include "daemon/selftest/VirtualSMCSandboxHarness.h"
#include "daemon/selftest/VirtualSMCSmoke.h"
#include "tests/support/TempDir.h"

namespace quillmar::selftest {
namespace {

TEST(VirtualSMCSmoke, EveryCasePassesInRunOrderAndExitsZero) {
    std::ostringstream out;
    const int status = runVirtualSMCSmoke(out);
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

TEST(VirtualSMCSmoke, ScratchEventLogIsPrivateUnlessAlreadyNamed) {
    testing::TempDir root;
    testing::ScopedEnv hostRoot("QUILLMAR_ROOT", root.path().string());
    {
        testing::ScopedEnv named(kLogDatabasePathVariable, (root / "mine.sqlite").string());
        configureSmokeLogDatabase();
        EXPECT_EQ(std::string(std::getenv(kLogDatabasePathVariable)), (root / "mine.sqlite").string());
    }
    testing::ScopedEnv cleared(kLogDatabasePathVariable, "");
    ::unsetenv(kLogDatabasePathVariable);
    configureSmokeLogDatabase();
    const std::filesystem::path scratch = std::getenv(kLogDatabasePathVariable);
    EXPECT_EQ(scratch.parent_path().parent_path(), root.path() / "tmp");
    EXPECT_TRUE(scratch.parent_path().filename().string().starts_with("quillmar-node-smoke-"));
    EXPECT_EQ(std::filesystem::status(scratch.parent_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_EQ(scratch.filename(), "quillmar-node-smoke-" + std::to_string(::getpid()) + ".sqlite");
}

TEST(VirtualSMCSandboxHarness, BatteryToolRecorderReportsCommandLinesAndRemovesItsHooks) {
    std::vector<std::string> seen;
    const auto result = VirtualSMCSandboxHarness::withBatteryCLIRecorder("VSMC-T1", "recorder", [&](const auto& lines) {
        hardware::ChargeLimiter::shared().enableLimit({.limit = 80, .force = true});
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

    auto& limiter = hardware::ChargeLimiter::shared();
    const auto hooks = limiter.testHooks();
    EXPECT_FALSE(hooks.commandRunnerOverride);
    EXPECT_FALSE(hooks.batteryCommandOverride);
    EXPECT_FALSE(limiter.inspectForTesting().lastCommandSignature);
    const auto snapshot = policy::PolicyEngine::shared().takeSnapshot();
    EXPECT_FALSE(snapshot.isBatteryLimitEnabled);
    EXPECT_EQ(snapshot.targetChargeLimit, 80);
}

TEST(VirtualSMCSandboxHarness, FanRecorderPutsLimiterWritesBeforeCommandLines) {
    const auto result = VirtualSMCSandboxHarness::withIsolatedFanRecorder(
        "VSMC-T2", "fan recorder", true, [](const auto&, VirtualSMCSandbox&) {
            hardware::ChargeLimiter::shared().disableLimit(true);
            hardware::SMCHelper::shared().setSystemSleepDisabled(true);
            return hardware::SMCHelper::shared().readSystemSleepDisabled() == std::optional<bool>(true);
        });
    EXPECT_TRUE(result.passed);
    ASSERT_FALSE(result.writes.empty());
    EXPECT_EQ(result.writes.front().key, "BCLM");
    EXPECT_EQ(result.writes.back(),
              (VirtualSMCWrite{result.writes.back().key, "/mock/pmset disablesleep 1", true, "mock-command"}));
}

}  // namespace
}  // namespace quillmar::selftest
