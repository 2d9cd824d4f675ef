/*
 * Checks the diagnostic commands: listing logged events, previewing and exporting a diagnostic
 * bundle, and running the interlock smoke cases. Each test sends JSON requests through the fixture
 * and compares the replies, and the export tests also look at the disk, because a refusal counts
 * only if nothing was written. Events are recorded in the fixture's log and flushed before a
 * command is expected to see them. The smoke test replaces the fixture's results to reach outcomes
 * that a normal run does not give.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "daemon/store/DiagnosticExportLocation.h"
#include "tests/daemon/service/IPCCommandBFixture.h"

namespace quillmar::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Spelled out instead of taken from the production code, so that a change of the export location
// makes these tests fail.
fs::path exportsFolder(const TempDir& root) {
    return root / "Library/Application Support/Quillmar/Exports";
}

// The smallest request that is accepted: review and manual sending may be left out, but consent
// may not.
json confirmedExport() {
    return {{"cmd", "export_diagnostic_bundle"}, {"user_confirmed", true}};
}

TEST_F(IPCCommandBFixture, EventCommandsListTheLog) {
    eventLog.recordDecisionEvent("fan.curve", "tick", json::object(), "apply", "ok", "curve applied");
    eventLog.recordDecisionEvent("battery.limit", "tick", json::object(), "hold", "ok", "limit held");
    eventLog.recordRestoreEvent("ipc request", {"fan"}, "success", {}, "fans automatic");
    ASSERT_TRUE(eventLog.flushPendingWrites(10));

    auto reply = send({{"cmd", "get_diagnostic_events"}});
    EXPECT_EQ(reply["status"], "ok");
    EXPECT_EQ(reply["events"].size(), 3u);
    EXPECT_EQ(send({{"cmd", "get_diagnostic_events"}, {"limit", 1}})["events"].size(), 1u);

    // The prefix matches regardless of case: "FAN." finds the "fan.curve" decision, but neither
    // the battery decision nor the restore event that names the fan.
    reply = send({{"cmd", "get_evidence_events"}, {"policy_prefix", "FAN."}}, unsignedOwner);
    ASSERT_EQ(reply["events"].size(), 1u);
    EXPECT_EQ(reply["events"][0]["summary"], "curve applied");
    EXPECT_EQ(send({{"cmd", "get_evidence_events"}})["events"].size(), 3u);
}

TEST_F(IPCCommandBFixture, PackagePreviewFollowsTheTwoFlags) {
    struct Case {
        bool processNames, reportContext;
        const char* mode;
        std::size_t fileCount;
    };
    // Eight files are always listed and each flag adds one, so both together give 8 + 1 + 1 = 10.
    // The summary mode follows the process names alone.
    for (const auto& c : {Case{false, false, "excluded", 8}, Case{true, false, "redacted_summary", 9},
                          Case{true, true, "redacted_summary", 10}, Case{false, true, "excluded", 9}}) {
        const auto reply = send({{"cmd", "get_diagnostic_package_preview"},
                                 {"include_process_names", c.processNames},
                                 {"include_report_context", c.reportContext}},
                                debugApp);
        EXPECT_EQ(reply["status"], "ok");
        EXPECT_EQ(reply["schema_version"], "diagnostic_preview.v1");
        EXPECT_EQ(reply["process_summary_mode"], c.mode);
        EXPECT_EQ(reply["include_process_names"], c.processNames);
        EXPECT_EQ(reply["automatic_cloud_flush"], false);
        ASSERT_EQ(reply["included_files"].size(), c.fileCount);
        const auto& files = reply["included_files"];
        EXPECT_EQ(std::find(files.begin(), files.end(), "process_summary.json") != files.end(), c.processNames);
        EXPECT_EQ(reply["excluded_data"].size(), 7u);
        EXPECT_EQ(reply["required_export_flags"],
                  (json{"user_confirmed", "user_review_required", "upload_mode=manual_user_send"}));
    }
    // A preview only describes the bundle, so not even the folder may appear.
    EXPECT_FALSE(fs::exists(exportsFolder(folder)));
}

TEST_F(IPCCommandBFixture, ExportIsRefusedWithoutConsentReviewAndManualSending) {
    struct Case {
        json extra;
        const char* code;
    };
    // Each later case meets the condition before it, so it reaches the check it is meant for. The
    // text "true" is not the boolean and does not count as consent.
    for (const auto& c :
         {Case{json::object(), "ERR_USER_CONFIRMATION_REQUIRED"},
          Case{{{"user_confirmed", "true"}}, "ERR_USER_CONFIRMATION_REQUIRED"},
          Case{{{"user_confirmed", true}, {"user_review_required", false}}, "ERR_USER_REVIEW_REQUIRED"},
          Case{{{"user_confirmed", true}, {"upload_mode", "automatic"}}, "ERR_UPLOAD_MODE_NOT_ALLOWED"}}) {
        json request = {{"cmd", "export_diagnostic_bundle"}};
        request.update(c.extra);
        // Compares the whole reply, so an extra field, such as a path, would fail as well.
        EXPECT_EQ(
            send(request),
            (json{{"status", "error"}, {"code", c.code}, {"package_created", false}, {"upload_attempted", false}}))
            << c.extra;
    }
    EXPECT_FALSE(fs::exists(exportsFolder(folder)));
}

TEST_F(IPCCommandBFixture, ExportWithoutAFolderGoesToADatedFolderInExports) {
    const auto reply = send(confirmedExport(), unsignedOwner);
    ASSERT_EQ(reply["status"], "ok") << reply;
    // The folder name comes from the fixture's clock in local time, which lets the test work out
    // the exact name, in the form 2001-02-03-040506.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(clock.now());
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    const fs::path expected = exportsFolder(folder) / (std::string("Quillmar-Diagnostic-") + stamp);
    EXPECT_EQ(reply["path"], expected.string());
    EXPECT_EQ(reply["manifest"], (expected / "manifest.json").string());
    EXPECT_TRUE(fs::exists(expected / "manifest.json"));
    EXPECT_EQ(reply["automatic_cloud_flush"], false);
    EXPECT_EQ(reply["upload_mode"], "manual_user_send");
    EXPECT_EQ(reply["include_process_names"], false);
    EXPECT_EQ(reply["process_summary_mode"], "excluded");
}

TEST_F(IPCCommandBFixture, ExportTakesAPlainFolderNameInsideExports) {
    auto request = confirmedExport();
    request["output_dir"] = "case-4711";
    // Process names are off unless asked for; asking changes the summary mode and adds the file
    // checked below.
    request["include_process_names"] = true;
    const auto reply = send(request);
    ASSERT_EQ(reply["status"], "ok") << reply;
    EXPECT_EQ(reply["path"], (exportsFolder(folder) / "case-4711").string());
    EXPECT_EQ(reply["process_summary_mode"], "redacted_summary");
    EXPECT_TRUE(fs::exists(exportsFolder(folder) / "case-4711" / "process_summary.json"));
}

TEST_F(IPCCommandBFixture, ExportNeverWritesWhereTheClientPoints) {
    const fs::path outside = folder / "outside";
    fs::create_directories(exportsFolder(folder));
    fs::create_directories(outside);
    // "linked" is a plain name without any separator, yet writing to it would land outside
    // Exports. Checking the text of the name is therefore not enough.
    fs::create_symlink(outside, exportsFolder(folder) / "linked");
    // Even an absolute path into Exports itself is refused, since only a bare folder name is
    // accepted. The 300 characters exceed the usual limit of 255 for a file name.
    for (const std::string& dir :
         {outside.string(), (outside / "bundle").string(), std::string("../outside"), std::string("a/b"),
          std::string(".."), std::string("."), std::string(""), std::string("name\nline"),
          (exportsFolder(folder) / "abs").string(), std::string(300, 'x'), std::string("linked")}) {
        auto request = confirmedExport();
        request["output_dir"] = dir;
        const auto reply = send(request);
        EXPECT_EQ(reply["status"], "error") << dir;
        EXPECT_EQ(reply["code"], "ERR_DIAGNOSTIC_EXPORT_FAILED") << dir;
        // A search from the end limited to position 0 tests for a prefix; the rest of the message
        // may vary.
        EXPECT_EQ(reply["message"].get<std::string>().rfind("diagnostic export failed: ", 0), 0u) << dir;
        EXPECT_EQ(reply["package_created"], false);
        EXPECT_EQ(reply["upload_attempted"], false);
    }
    // The replies alone could hide a partial write, so the folder the links and paths lead to must
    // still be empty.
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(exportsFolder(folder) / "abs"));
}

TEST_F(IPCCommandBFixture, ExportOfForbiddenContentIsARedactionFailure) {
    // The summary of the event carries something shaped like an authorization header, which the
    // export must not pass on.
    eventLog.recordDecisionEvent("alerts.webhook", "tick", json::object(), "send", "failed",
                                 "header Bearer 0123456789abcdef rejected");
    ASSERT_TRUE(eventLog.flushPendingWrites(10));
    auto request = confirmedExport();
    request["output_dir"] = "leaky";
    const auto reply = send(request);
    EXPECT_EQ(reply, (json{{"status", "error"},
                           {"code", "ERR_REDACTION_FAILED"},
                           {"package_created", false},
                           {"upload_attempted", false}}));
    // A manifest would mark a finished bundle, so its absence is what counts; the test does not
    // say whether the folder itself remains.
    EXPECT_FALSE(fs::exists(exportsFolder(folder) / "leaky" / "manifest.json"));
}

TEST_F(IPCCommandBFixture, InterlockSmokeReportsEveryCase) {
    auto reply = send({{"cmd", "run_interlock_smoke"}});
    EXPECT_EQ(reply["status"], "ok") << reply;
    EXPECT_EQ(reply["mode"], "tier_s");
    EXPECT_EQ(reply["case_count"], 10);
    reply = send({{"cmd", "run_interlock_smoke"}, {"full", true}}, debugApp);
    EXPECT_EQ(reply["mode"], "full");
    EXPECT_EQ(reply["case_count"], 100);

    // Starts from real results and spoils only the second, so the reply must report one failure
    // among passing cases.
    policy::InterlockTestHarness harness(policy::InterlockEngine::shared(), clock);
    auto results = harness.runSmoke();
    ASSERT_GE(results.size(), 2u);
    results[1].passed = false;
    // Without a decision the reply still needs its fields, filled with "none" and an empty ID.
    results[1].decision.reset();
    smokeResults = results;
    reply = send({{"cmd", "run_interlock_smoke"}});
    EXPECT_EQ(reply["status"], "error");
    ASSERT_EQ(reply["results"].size(), results.size());
    const auto& failed = reply["results"][1];
    EXPECT_EQ(failed["id"], results[1].testCase.id);
    EXPECT_EQ(failed["passed"], false);
    EXPECT_EQ(failed["actual_action"], "none");
    EXPECT_EQ(failed["actual_decision_id"], "");
    EXPECT_EQ(failed["expected_action"], policy::rawValue(results[1].testCase.expectedAction));
    EXPECT_EQ(reply["results"][0]["passed"], true);

    // A run without cases has no failed case, so it counts as ok.
    smokeResults = std::vector<policy::InterlockTestHarness::Result>{};
    reply = send({{"cmd", "run_interlock_smoke"}});
    EXPECT_EQ(reply["status"], "ok");
    EXPECT_EQ(reply["case_count"], 0);
}

}  // namespace
}  // namespace quillmar::testing
