/*
 * Drives the daemon's smoke runners in-process and checks what they print and the status they
 * return. A shared fixture fills one Collaborators struct with string streams, a manual clock, a
 * scratch parent in a temporary directory and canned feature and hardware JSON. A test replaces
 * single entries of that struct before it builds a runner from it, then parses the captured output
 * as a JSON report. The output stream keeps growing, so a test that runs twice has to empty it in
 * between. Some tests enter through the command-line switch table instead, and the last one
 * exercises the report printer without the fixture.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "daemon/node/DaemonSmokeRunners.h"
#include "daemon/node/DaemonSmokeSwitches.h"
#include "daemon/node/SmokeReport.h"
#include "daemon/selftest/SmokeScratchFolder.h"
#include "daemon/store/LogDatabase.h"
#include "daemon/update/UpdateInstaller.h"
#include "platform/core/ManualQueue.h"
#include "tests/support/TempDir.h"

namespace quillmar::node {
namespace {

using platform::CapturedLog;
using platform::ManualClock;
using platform::ManualQueue;
using selftest::SmokeScratchFolder;
using testing::ScopedEnv;
using testing::TempDir;

// Yields 26 features, or 27 with the one-time charge entry: feature.0 to feature.24 as partial
// fillers, then the implemented ones. Leaving that entry out lets a test fail the one-time charge
// case while the catalog itself still counts as present.
nlohmann::json featureCatalog(bool withOneTimeCharge) {
    auto features = nlohmann::json::array();
    for (int i = 0; i < 25; ++i)
        features.push_back({{"id", "feature." + std::to_string(i)}, {"backend_status", "partial"}});
    if (withOneTimeCharge)
        features.push_back({{"id", "battery.one_time_full_charge"}, {"backend_status", "implemented"}});
    features.push_back({{"id", "power.source_diagnostics"}, {"backend_status", "implemented"}});
    return {{"schema_version", "quillmar_backend_feature_catalog.v2"}, {"features", features}};
}

// battery_features_enabled is present but null, and the contract case accepts that. A profile that
// holds nothing but schema_version is rejected, as the readiness test shows.
nlohmann::json hardwareProfile() {
    return {{"schema_version", "quillmar_hardware_profile.v2"},
            {"has_battery", true},
            {"m_series_controls_supported", false},
            {"supports_clamshell", false},
            {"battery_features_enabled", nullptr}};
}

// The verdict and the decision are set independently, so a test can pair a failed case with no
// decision at all. The expected action is fanMax whatever the caller passes.
policy::InterlockTestHarness::Result interlockResult(std::string id, bool passed,
                                                     std::optional<policy::InterlockDecision> decision,
                                                     std::optional<std::string> expectedDecisionId = std::nullopt) {
    policy::InterlockTestHarness::Result result;
    result.testCase.id = std::move(id);
    // Reads the id back from the result because the parameter has already been moved from.
    result.testCase.title = "title of " + result.testCase.id;
    result.testCase.expectedAction = policy::InterlockAction::fanMax;
    result.testCase.expectedDecisionId = std::move(expectedDecisionId);
    result.passed = passed;
    result.decision = std::move(decision);
    return result;
}

// Every runner with scratch files in a private folder, a private event log and no real
// hardware profile; stdout and stderr captured.
class SmokeRunnerTest : public ::testing::Test {
protected:
    // The struct receives pointers to fixture members and lambdas that capture this, so no runner
    // may outlive the fixture. The scratch parent has to exist before a run, since a missing one
    // makes a runner report failure.
    SmokeRunnerTest() {
        collaborators.out = &out;
        collaborators.err = &err;
        collaborators.clock = &clock;
        collaborators.scratchParent = dir / "scratch";
        std::filesystem::create_directories(collaborators.scratchParent);
        // Notes the folder before opening the database, so an empty logFolders proves that a run
        // never asked for an event log. Each log owns its queue but shares the fixture's clock.
        collaborators.openEventLog = [this](const std::filesystem::path& folder) {
            logFolders.push_back(folder);
            auto owned = std::make_unique<ManualQueue>("com.quillmar.logdb", clock);
            return std::make_unique<store::LogDatabase>(folder / "events.sqlite", std::move(owned), clock,
                                                        console.log());
        };
        collaborators.featureCatalog = [] { return featureCatalog(true); };
        collaborators.hardwareProfile = [] { return hardwareProfile(); };
    }

    // Parses the whole stream on every call and throws if it is empty or holds two reports in a
    // row, which is why tests clear the stream between runs.
    nlohmann::json report() const { return nlohmann::json::parse(out.str()); }

    std::vector<std::string> caseIds() const {
        std::vector<std::string> ids;
        // The parsed report needs a name: looping directly over report()["cases"] would iterate
        // into a temporary that is already destroyed before C++23.
        const auto json = report();
        for (const auto& c : json["cases"]) ids.push_back(c["id"]);
        return ids;
    }

    // An empty case list also yields true, so the tests that use this compare the case ids as
    // well.
    bool everyCasePassed() const {
        const auto json = report();
        for (const auto& c : json["cases"])
            if (c["passed"] != true) return false;
        return true;
    }

    // Members are destroyed in reverse order of declaration. The collaborators therefore go before
    // the streams, console and clock they refer to, and the directory goes last.
    TempDir dir;
    ManualClock clock;
    CapturedLog console;
    std::ostringstream out;
    std::ostringstream err;
    std::vector<std::filesystem::path> logFolders;  // where each event log was opened
    DaemonSmokeRunners::Collaborators collaborators;
};

TEST_F(SmokeRunnerTest, InterlockReportCarriesExpectedAndActualDecisions) {
    policy::InterlockDecision decision;
    decision.id = "thermal.max";
    decision.action = policy::InterlockAction::fanMax;
    // Holds decision by reference, so it must stay alive until the run is over. The flag given to
    // runInterlockSmoke arrives here unchanged.
    collaborators.interlockResults = [&](bool full) {
        EXPECT_TRUE(full);
        return std::vector{interlockResult("S-01", true, decision, "thermal.max"),
                           interlockResult("S-02", false, std::nullopt)};
    };
    DaemonSmokeRunners runners(collaborators);
    // One failed result among the two is enough for exit status 1 and a failed report.
    EXPECT_EQ(runners.runInterlockSmoke(true), 1);
    // The interlock rules are judged in memory: no event log exists to be written.
    EXPECT_TRUE(logFolders.empty());
    auto json = report();
    EXPECT_EQ(json["status"], "failed");
    EXPECT_EQ(json["mode"], "full");
    EXPECT_EQ(json["case_count"], 2);
    // Compares the complete object, so an added or missing key fails too. Key order does not
    // matter, because nlohmann::json sorts its keys.
    EXPECT_EQ(json["cases"][0], (nlohmann::json{{"id", "S-01"},
                                                {"title", "title of S-01"},
                                                {"passed", true},
                                                {"expected_action", "fanMax"},
                                                {"expected_decision_id", "thermal.max"},
                                                {"actual_action", "fanMax"},
                                                {"actual_decision_id", "thermal.max"}}));
    // Without a decision the report still carries every key: the action reads "none" and the ids
    // are empty strings, not null.
    EXPECT_EQ(json["cases"][1]["actual_action"], "none");
    EXPECT_EQ(json["cases"][1]["actual_decision_id"], "");
    EXPECT_EQ(json["cases"][1]["expected_decision_id"], "");
}

// With no results there is nothing that failed, so the run counts as ok and returns 0. The flag
// false shows up as mode tier_s.
TEST_F(SmokeRunnerTest, EmptyHarnessPasses) {
    collaborators.interlockResults = [](bool) { return std::vector<policy::InterlockTestHarness::Result>{}; };
    EXPECT_EQ(DaemonSmokeRunners(collaborators).runInterlockSmoke(false), 0);
    EXPECT_EQ(report()["status"], "ok");
    EXPECT_EQ(report()["mode"], "tier_s");
    EXPECT_EQ(report()["case_count"], 0);
}

// interlockResults stays unset here, which makes the runner use its built-in cases. The count of
// ten is pinned, so adding or removing a case in that tier means changing this number.
TEST_F(SmokeRunnerTest, BuiltInInterlockTierPasses) {
    EXPECT_EQ(DaemonSmokeRunners(collaborators).runInterlockSmoke(false), 0);
    EXPECT_EQ(report()["case_count"], 10);
}

TEST_F(SmokeRunnerTest, CloudAlertSettingsRunnerNeverShowsTheTokenAndCleansUp) {
    EXPECT_EQ(DaemonSmokeRunners(collaborators).runCloudAlertSettingsSmoke(), 0);
    EXPECT_EQ(caseIds(),
              (std::vector<std::string>{"cloud_alert_settings.valid_save", "cloud_alert_settings.reject_http",
                                        "cloud_alert_settings.reject_short_interval", "cloud_alert_settings.clear"}));
    EXPECT_TRUE(everyCasePassed());
    EXPECT_EQ(report()["mode"], "cloud_alert_settings");
    EXPECT_TRUE(logFolders.empty());
    // Searches the raw text and not selected fields, so the fragment is found wherever in the
    // report it might turn up.
    EXPECT_EQ(out.str().find("7c3e0a9d5b1f8e24"), std::string::npos);
    // The run removes its own folder but leaves the parent in place; is_empty would throw if the
    // parent were gone.
    EXPECT_TRUE(std::filesystem::is_empty(collaborators.scratchParent));
}

TEST_F(SmokeRunnerTest, LocalAlertQueueRunnerKeepsOneItemPerIncident) {
    EXPECT_EQ(DaemonSmokeRunners(collaborators).runLocalAlertQueueSmoke(), 0);
    auto json = report();
    EXPECT_EQ(json["retention_days"], 30);
    EXPECT_EQ(json["max_items"], 500);
    EXPECT_EQ(json["case_count"], 3);
    EXPECT_EQ(caseIds(), (std::vector<std::string>{"local_alert_queue.enqueue", "local_alert_queue.flush_local_test",
                                                   "local_alert_queue.reject_invalid"}));
    EXPECT_TRUE(everyCasePassed());
    // The queue's event log lived in the run's own scratch folder, which went with the run.
    ASSERT_EQ(logFolders.size(), 1u);
    // The folder no longer exists at this point, so the check works on the path recorded at
    // opening. It must sit directly below the scratch parent, not deeper.
    EXPECT_EQ(logFolders[0].parent_path(), collaborators.scratchParent);
    EXPECT_TRUE(std::filesystem::is_empty(collaborators.scratchParent));
}

TEST_F(SmokeRunnerTest, UserSettingsRunnerChecksRoundTripAndCorruptFile) {
    EXPECT_EQ(DaemonSmokeRunners(collaborators).runUserSettingsStoreSmoke(), 0) << out.str();
    auto json = report();
    // Unlike the interlock and alert queue reports, this one carries no case_count.
    EXPECT_FALSE(json.contains("case_count"));
    EXPECT_EQ(json["mode"], "user_settings_store");
    EXPECT_EQ(caseIds(), (std::vector<std::string>{
                             "user_settings.missing_is_explicit", "user_settings.runtime_restore_retry_is_bounded",
                             "user_settings.roundtrip", "user_settings.permissions_0600",
                             "user_settings.decode_failure_is_explicit", "user_settings.decode_failure_has_no_defaults",
                             "user_settings.corrupt_source_is_not_overwritten"}));
    EXPECT_TRUE(everyCasePassed());
    EXPECT_TRUE(std::filesystem::is_empty(collaborators.scratchParent));
}

TEST_F(SmokeRunnerTest, UnboundedRestoreRetryFailsTheUserSettingsRunner) {
    // Doubles without a ceiling: attempt 0 gives 5 seconds, attempt 3 gives 40 and attempt 10
    // gives 5120.
    collaborators.restoreRetryDelaySeconds = [](int attempt) { return 5.0 * (1 << attempt); };
    EXPECT_EQ(DaemonSmokeRunners(collaborators).runUserSettingsStoreSmoke(), 1);
    EXPECT_EQ(report()["status"], "failed");
    // Index 1 is user_settings.runtime_restore_retry_is_bounded in the order checked by the
    // round-trip test, so reordering the cases breaks this lookup.
    EXPECT_EQ(report()["cases"][1]["passed"], false);
}

TEST_F(SmokeRunnerTest, BackendReadinessHasFourCases) {
    EXPECT_EQ(DaemonSmokeRunners(collaborators).runBackendReadinessSmoke(), 0);
    EXPECT_EQ(caseIds(),
              (std::vector<std::string>{"backend_feature_catalog.present", "one_time_full_charge.available",
                                        "hardware_profile.contract", "power_source_diagnostics.implemented"}));
    EXPECT_TRUE(everyCasePassed());

    // Drops the first report; with two documents in the stream the next parse would throw.
    out.str("");
    collaborators.featureCatalog = [] { return featureCatalog(false); };
    collaborators.hardwareProfile = [] { return nlohmann::json{{"schema_version", "quillmar_hardware_profile.v2"}}; };
    EXPECT_EQ(DaemonSmokeRunners(collaborators).runBackendReadinessSmoke(), 1);
    // The cases are judged separately. The missing charge entry fails only index 1, the bare
    // profile fails only index 2, and the other two still pass against the same data.
    auto cases = report()["cases"];
    EXPECT_EQ(cases[0]["passed"], true);
    EXPECT_EQ(cases[1]["passed"], false);
    EXPECT_EQ(cases[2]["passed"], false);
    EXPECT_EQ(cases[3]["passed"], true);
}

TEST_F(SmokeRunnerTest, BuiltInFeatureCatalogIsReady) {
    // An empty function selects the runner's built-in catalog, while the hardware profile remains
    // the canned one.
    collaborators.featureCatalog = nullptr;
    EXPECT_EQ(DaemonSmokeRunners(collaborators).runBackendReadinessSmoke(), 0) << out.str();
}

TEST_F(SmokeRunnerTest, PackageVerifyFailurePrintsOneJsonLine) {
    auto environment = update::UpdateEnvironment::production(platform::HostRoot(dir.path()));
    update::UpdateInstaller installer(environment);
    // The explicit reference return type matters, as a plain lambda would try to return a copy.
    // The installer has to outlive the run.
    collaborators.updateInstaller = [&]() -> update::UpdateInstaller& { return installer; };
    // The file does not exist, which forces the failure. The quotes in its name would break the
    // JSON line if a message repeated the path without escaping it.
    const auto package = (dir / "missing \"quoted\".pkg").string();
    EXPECT_EQ(DaemonSmokeRunners(collaborators)
                  .runUpdatePackageVerifySmoke(package, std::string(64, 'a'), "0.0.2", "20260923.2"),
              1);
    auto line = out.str();
    ASSERT_EQ(line.back(), '\n');
    // The first newline is also the last character, so the output is exactly one line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    auto json = nlohmann::json::parse(line);
    EXPECT_EQ(json["status"], "failed");
    EXPECT_FALSE(json["message"].get<std::string>().empty());
}

TEST_F(SmokeRunnerTest, SwitchTableRunsTheFirstSwitchInTableOrder) {
    // The id records which tier was requested, and the result always passes, so each matching row
    // ends with status 0.
    collaborators.interlockResults = [](bool full) {
        return std::vector{interlockResult(full ? "full" : "basic", true, std::nullopt)};
    };
    struct Case {
        std::vector<std::string> args;
        std::optional<int> status;
        const char* mode;  // of the report, when one is printed
    };
    // Position in the switch table decides, not position on the command line: --interlock-smoke
    // wins although --virtual-smc-smoke stands before it, and --interlock-full-smoke wins although
    // it comes second. Matching is exact, so --interlock-smoke-x selects nothing, and a switch
    // behind --version is still found. A null status means that no switch was recognised.
    const Case cases[] = {
        {{"quillmar-node"}, std::nullopt, nullptr},
        {{"quillmar-node", "--version"}, std::nullopt, nullptr},
        {{"quillmar-node", "--interlock-smoke-x"}, std::nullopt, nullptr},
        {{"quillmar-node", "--virtual-smc-smoke", "--interlock-smoke"}, 0, "tier_s"},
        {{"quillmar-node", "--interlock-smoke", "--interlock-full-smoke"}, 0, "full"},
        {{"quillmar-node", "--version", "--backend-readiness-smoke"}, 0, "backend_readiness"},
    };
    for (const auto& c : cases) {
        out.str("");
        EXPECT_EQ(DaemonSmokeSwitches::runSmokeSwitchIfRequested(c.args, collaborators), c.status) << c.args.back();
        // A null mode marks the rows where nothing may be printed; parsing the empty stream there
        // would throw.
        if (c.mode)
            EXPECT_EQ(report()["mode"], c.mode) << c.args.back();
        else
            EXPECT_TRUE(out.str().empty());
    }
}

TEST_F(SmokeRunnerTest, ScratchFilesLiveInAPrivateFolder) {
    {
        // The inner block ends the object's lifetime, and its destructor has to remove the folder
        // for the emptiness check after the block to hold.
        SmokeScratchFolder scratch("quillmar-x-", collaborators.scratchParent);
        ASSERT_TRUE(scratch.ok());
        EXPECT_EQ(scratch.path().parent_path(), collaborators.scratchParent);
        // Requires exactly mode 0700, so extra rights for group or others fail as much as missing
        // owner rights.
        EXPECT_EQ(std::filesystem::status(scratch.path()).permissions(), std::filesystem::perms::owner_all);
    }
    EXPECT_TRUE(std::filesystem::is_empty(collaborators.scratchParent));

    // Neither this folder nor its parents exist. The runner must turn that into a failed report
    // whose first case explains it, instead of throwing.
    collaborators.scratchParent = dir / "no" / "such" / "folder";
    EXPECT_EQ(DaemonSmokeRunners(collaborators).runCloudAlertSettingsSmoke(), 1);
    EXPECT_EQ(report()["status"], "failed");
    EXPECT_FALSE(report()["cases"][0]["detail"].get<std::string>().empty());
}

TEST_F(SmokeRunnerTest, SystemConvenienceSwitchPrintsItsOneLine) {
    const std::vector<std::string> args = {"quillmar-node", "--system-convenience-smoke"};
    EXPECT_EQ(DaemonSmokeSwitches::runSmokeSwitchIfRequested(args, collaborators), 0);
    // This switch answers with the word passed where the other reports say ok, and the raw text is
    // compared to pin the exact line.
    EXPECT_EQ(out.str(), "{\"status\":\"passed\"}\n");
}

TEST_F(SmokeRunnerTest, PackageVerifySwitchNeedsFourOperands) {
    // Only three operands follow the switch; the bundle version is left out.
    const std::vector<std::string> args = {"quillmar-node", "--update-package-verify-smoke", "a.pkg", "sha", "1.0"};
    // Wrong usage returns 2, distinct from the 1 of a failed run. The usage text goes to the error
    // stream, so whoever reads the output stream gets nothing to parse.
    EXPECT_EQ(DaemonSmokeSwitches::runSmokeSwitchIfRequested(args, collaborators), 2);
    EXPECT_EQ(
        err.str(),
        "usage: quillmar-node --update-package-verify-smoke /path/to/Quillmar.pkg sha256 version bundle_version\n");
    EXPECT_TRUE(out.str().empty());
}

TEST(SmokeReport, UnencodableReportPrintsTheFailureLineAndKeepsTheStatus) {
    SmokeReport report("x");
    // The byte 0xff cannot occur in valid UTF-8, so nlohmann's default dump throws and the printer
    // falls back to the line it was given.
    report.addCase(nlohmann::ordered_json{{"id", std::string("bad \xff")}, {"passed", true}});
    std::ostringstream out;
    // The returned status still comes from the cases. The only one passed, so the result is 0 even
    // though the printed line says failed.
    EXPECT_EQ(report.print(out, R"({"status":"failed","message":"m"})"), 0);
    EXPECT_EQ(out.str(), "{\"status\":\"failed\",\"message\":\"m\"}\n");
}

}  // namespace
}  // namespace quillmar::node
