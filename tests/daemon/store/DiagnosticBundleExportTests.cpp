/*
 * Runs diagnostic exports against a real log database in a temporary folder and checks the files,
 * the manifest and the event that each outcome leaves behind. The fixture pairs the log with a
 * hand-driven queue and clock, so recorded events reach the database when a test drains the queue,
 * and timestamps are exact. Events go in through the recording call or by direct SQL, an export
 * then reads them back, and its result is compared with the folder on disk and with the log's
 * newest events. The last tests call the content scanner and the output folder resolver directly,
 * without the fixture.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <set>

#include "daemon/store/DiagnosticBundleExporter.h"
#include "daemon/store/DiagnosticContentScanner.h"
#include "daemon/store/DiagnosticExportLocation.h"
#include "daemon/store/LogDatabase.h"
#include "platform/core/ManualQueue.h"
#include "platform/core/Sqlite.h"
#include "tests/support/TempDir.h"

namespace quillmar::store {
namespace {

using platform::CapturedLog;
using platform::ManualClock;
using platform::ManualQueue;
using testing::ScopedEnv;
using testing::TempDir;

// Compared byte for byte with the exported file, so a changed space or an added final newline
// fails the test. The wording in the exporter and here must change together.
constexpr const char* kSupportNote =
    "# Quillmar 지원 메모\n\n문제가 발생한 상황, 기대한 동작, 이미 시도한 내용을 적어주세요.\n이 파일은 이 Mac에만 "
    "생성되며 "
    "자동 업로드되지 않습니다.\n\n# Quillmar Support Note\n\nPlease describe what did not work, what you expected, "
    "and what you tried.\nThis file is created locally and is not uploaded automatically.";

// Also an exact copy of the exported text. It promises the user what a bundle leaves out, so a
// change to the exported content may need a change here.
constexpr const char* kPrivacyNotice =
    "Quillmar 진단 패키지는 이 Mac에만 생성됩니다.\n자동 업로드되지 않습니다.\n앱/프로세스명은 기본적으로 제외되며, "
    "사용자가 선택한 경우에도 익명화된 요약만 추가됩니다.\n사용자 문서, 스크린샷, 셸 기록, 브라우저 기록, 토큰과 비밀 "
    "정보는 포함되지 않습니다.\n\nQuillmar diagnostic packages are created locally.\nThey are not uploaded "
    "automatically.\nApp/process names are excluded by default and only added as a redacted summary when you choose "
    "to include them.\nUser documents, screenshots, shell history, browser history, tokens and secrets are not "
    "included.";

// Returns a set because directory iteration has no fixed order. The iterator throws when the
// folder does not exist, so a caller that expects an empty set also proves that the folder is
// there.
std::set<std::string> filesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

mode_t modeOf(const std::filesystem::path& path) {
    // Zeroed first, so a failed stat gives mode 0, which matches neither 0700 nor 0600 and fails
    // the comparison.
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Keeps the setuid, setgid and sticky bits besides the nine permission bits, so an unexpected
    // special bit shows up too.
    return info.st_mode & 07777;
}

class DiagnosticExportTest : public ::testing::Test {
protected:
    DiagnosticExportTest() {
        auto owned = std::make_unique<ManualQueue>("com.quillmar.logdb", clock);
        // The raw pointer is taken before ownership moves into the log. It stays usable only as
        // long as the log lives.
        queue = owned.get();
        log = std::make_unique<LogDatabase>(dir / "incidents.sqlite", std::move(owned), clock, console.log());
    }

    std::optional<std::filesystem::path> exportBundle(const std::filesystem::path& to, bool processNames = false,
                                                      bool reportContext = false,
                                                      std::optional<std::string> supportCase = std::nullopt,
                                                      DiagnosticExportError* error = nullptr) {
        // Everything the tests do not vary is fixed here. Several of these values come back in the
        // assertions: "support" is the trigger of the recorded event, and "manual_user_send" is
        // the manifest's upload mode.
        return log->exportDiagnosticBundle(to, "support", "7d", supportCase, "support_feature_not_working",
                                           processNames, reportContext, true, true, "manual_user_send", "default_v1",
                                           error);
    }

    void decide(const std::string& summary, const nlohmann::json& snapshot = nlohmann::json::object()) {
        log->recordDecisionEvent("fan.curve", "tick", snapshot, "apply", "failed", summary);
        // Draining after each record keeps the write backlog at one, so a test can record hundreds
        // of events in a loop without losing any.
        queue->runUntilIdle();
    }

    // A file that is not valid JSON makes parse throw, which fails the test at that point.
    nlohmann::json readJson(const std::filesystem::path& file) { return nlohmann::json::parse(dir.read(file)); }

    // Members are destroyed in reverse order, so the log closes its database before the console,
    // clock and folder it uses go away. Keep the log last.
    TempDir dir;
    ManualClock clock;  // 2023-11-14T22:13:20Z
    CapturedLog console;
    ManualQueue* queue = nullptr;
    std::unique_ptr<LogDatabase> log;
};

TEST_F(DiagnosticExportTest, EmptyLogGivesCompleteOwnerOnlyBundleAndRecordsManifestEvent) {
    auto manifestPath = exportBundle(dir / "Exports" / "bundle");
    ASSERT_TRUE(manifestPath);
    const auto folder = dir / "Exports" / "bundle";
    EXPECT_EQ(*manifestPath, folder / "manifest.json");
    EXPECT_EQ(filesIn(folder),
              (std::set<std::string>{"manifest.json", "system_summary.json", "app_runtime.json", "policy_snapshot.json",
                                     "events.jsonl", "permissions.json", "support_note.md", "privacy_notice.txt"}));
    // With no events the file is a single newline rather than empty.
    EXPECT_EQ(dir.read("Exports/bundle/events.jsonl"), "\n");
    EXPECT_EQ(modeOf(folder), 0700u);
    for (const auto& name : filesIn(folder)) EXPECT_EQ(modeOf(folder / name), 0600u) << name;

    auto manifest = readJson("Exports/bundle/manifest.json");
    // The count catches a key that is added or removed without a matching change here, since the
    // checks below name just some of the keys.
    EXPECT_EQ(manifest.size(), 23u);
    EXPECT_EQ(manifest["schema_version"], "diagnostic_bundle.v1");
    // The number is the clock's time in Unix seconds, the same instant as created_at on the next
    // line: 1700000000 is 2023-11-14T22:13:20Z.
    EXPECT_EQ(manifest["package_id"], "diag_1700000000");
    EXPECT_EQ(manifest["created_at"], "2023-11-14T22:13:20Z");
    EXPECT_EQ(manifest["created_by"], "quillmar-node");
    EXPECT_TRUE(manifest["support_case_id"].is_null());
    EXPECT_EQ(manifest["process_summary_mode"], "excluded");
    EXPECT_EQ(manifest["redaction_result"], "passed");
    EXPECT_EQ(manifest["privacy_filter"], "diagnostic_bundle.v1-default");
    for (const char* flag : {"contains_user_files", "contains_screenshots", "contains_shell_history",
                             "contains_secrets", "automatic_cloud_flush"})
        EXPECT_EQ(manifest[flag], false) << flag;
    EXPECT_EQ(manifest["user_confirmed"], true);
    EXPECT_EQ(manifest["upload_mode"], "manual_user_send");

    // The export's own event goes through the same queue as other writes, so it is drained before
    // the log is read.
    queue->runUntilIdle();
    auto events = log->fetchDiagnosticEvents(10);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, "DiagnosticExportEvent");
    EXPECT_EQ(events[0].policyId, "diagnostic.export");
    EXPECT_EQ(events[0].trigger, "support");
    EXPECT_EQ(events[0].action, "export_manifest");
    EXPECT_EQ(events[0].resultState, "success");
    EXPECT_EQ(events[0].summary, "진단 번들을 생성했습니다.");
    // The event stores the whole manifest as JSON text. Comparing parsed values ignores spacing
    // and slash escaping.
    EXPECT_EQ(nlohmann::json::parse(events[0].payload), manifest);
}

TEST_F(DiagnosticExportTest, OptionalFilesFollowTheIncludeFlags) {
    struct Case {
        bool processNames;
        bool reportContext;
        std::vector<std::string> extraFiles;
        const char* summaryMode;
    };
    // Covers the four combinations of the two flags. The summary mode follows the process flag
    // alone, so asking for just the report context leaves it "excluded".
    const Case cases[] = {
        {false, false, {}, "excluded"},
        {true, false, {"process_summary.json"}, "redacted_summary"},
        {false, true, {"report_context.json"}, "excluded"},
        {true, true, {"process_summary.json", "report_context.json"}, "redacted_summary"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case writes to a folder of its own, b0 to b3, so files from an earlier case cannot
        // hide a missing one or add to the count.
        const std::string name = "b" + std::to_string(n++);
        ASSERT_TRUE(exportBundle(dir / name, c.processNames, c.reportContext));
        auto manifest = readJson(name + "/manifest.json");
        std::vector<std::string> expected{"manifest.json",        "system_summary.json", "app_runtime.json",
                                          "policy_snapshot.json", "events.jsonl",        "permissions.json",
                                          "support_note.md",      "privacy_notice.txt"};
        expected.insert(expected.end(), c.extraFiles.begin(), c.extraFiles.end());
        // This compares arrays, so the order counts as well: the fixed files come first, then the
        // process summary, then the report context.
        EXPECT_EQ(manifest["files"], expected) << name;
        EXPECT_EQ(manifest["process_summary_mode"], c.summaryMode) << name;
        // Checks the disk against the manifest: a file that is written but not listed makes the
        // count differ.
        EXPECT_EQ(filesIn(dir / name).size(), expected.size()) << name;
    }
    // b3 is the last case, with both flags on, so both optional files exist there.
    auto processSummary = readJson("b3/process_summary.json");
    EXPECT_EQ(processSummary["mode"], "redacted_summary");
    EXPECT_EQ(processSummary["items"], nlohmann::json::array());
    EXPECT_EQ(readJson("b3/report_context.json")["raw_logs_included"], false);
}

TEST_F(DiagnosticExportTest, FixedTextsAndSummariesAreWrittenExactly) {
    ASSERT_TRUE(exportBundle(dir / "b"));
    EXPECT_EQ(dir.read("b/support_note.md"), kSupportNote);
    EXPECT_EQ(dir.read("b/privacy_notice.txt"), kPrivacyNotice);

    auto system = readJson("b/system_summary.json");
    EXPECT_EQ(system["mac_model"], "redacted_local_model");
    EXPECT_EQ(system["host_name_included"], false);
    EXPECT_EQ(system["user_name_included"], false);
    // The version depends on the machine running the test, so only its type is checked.
    EXPECT_TRUE(system["macos_version"].is_string());
    // Slashes are written escaped, as bundle readers expect.
    EXPECT_NE(dir.read("b/app_runtime.json").find(R"("\/tmp\/quillmar_daemon.sock")"), std::string::npos);
    // Parsing removes the escapes, so a JSON reader still gets the plain path.
    EXPECT_EQ(readJson("b/app_runtime.json")["socket"], "/tmp/quillmar_daemon.sock");
    EXPECT_EQ(readJson("b/permissions.json")["socket_access"], "not_exported");
    EXPECT_EQ(readJson("b/policy_snapshot.json")["fan_policy"], "redacted_summary_only");
}

TEST_F(DiagnosticExportTest, EventLinesAreNewestFirstSortedAndLimitedTo500) {
    // All these events share policy, trigger, action, result and time. The expected 500 separate
    // lines rest on the differing summaries keeping them from being merged as repeats.
    for (int i = 0; i < 502; ++i) decide("event " + std::to_string(i));
    ASSERT_TRUE(exportBundle(dir / "b"));
    const auto text = dir.read("b/events.jsonl");
    // The final newline matters to the loop below, which cuts a line only where it finds one and
    // would skip an unterminated last line.
    ASSERT_EQ(text.back(), '\n');
    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_EQ(lines.front()["summary"], "event 501");
    // Of events 0 to 501 the newest 500 are 501 down to 2, so events 0 and 1 are left out.
    EXPECT_EQ(lines.back()["summary"], "event 2");
    // The library's dump() leaves slashes unescaped while the exporter escapes them. The texts can
    // match byte for byte because this event contains no slash.
    EXPECT_EQ(text.substr(0, text.find('\n')), lines.front().dump());  // compact, keys sorted
}

TEST_F(DiagnosticExportTest, EveryForbiddenPatternStopsTheExportAndRecordsTheFailure) {
    const char* secrets[] = {
        "auth Bearer abc",
        "key sk_live_abcdef",
        "key sk-abcdef",
        "query api_key=123",
        "webhook_secret set",
        "saved webhook_url",
        "https://discord.com/api/webhooks/1/x",
        "https://hooks.slack.com/services/T/B/x",
        "https://api.telegram.org/bot123:abc/send",
        "OPENAI_API_KEY=x",
        "AWS_SECRET_ACCESS_KEY=x",
        "cat ~/.zsh_history",
        "https://token@example.com",
    };
    int n = 0;
    for (const char* secret : secrets) {
        // Each secret gets its own database, because a stored one would make later exports from
        // the same log fail as well and hide a pattern that is not detected. The folder is
        // declared before the log so that it outlives it.
        TempDir scratch;
        auto owned = std::make_unique<ManualQueue>("com.quillmar.logdb", clock);
        auto* q = owned.get();
        LogDatabase fresh(scratch / "log.sqlite", std::move(owned), clock, console.log());
        fresh.recordDecisionEvent("fan.curve", "tick", nlohmann::json::object(), "apply", "failed", secret);
        // The event must be in the database before the export, which builds its event lines from
        // there.
        q->runUntilIdle();

        DiagnosticExportError error;
        const auto folder = scratch / ("b" + std::to_string(n++));
        EXPECT_FALSE(fresh.exportDiagnosticBundle(folder, "support", "7d", std::nullopt, "reason_x", false, false, true,
                                                  true, "manual_user_send", "default_v1", &error))
            << secret;
        EXPECT_EQ(error.kind, DiagnosticExportError::Kind::redactionFailed) << secret;
        // The folder has to exist, or listing it would throw, but no file may remain in it after
        // the refusal.
        EXPECT_TRUE(filesIn(folder).empty()) << secret;

        q->runUntilIdle();
        auto events = fresh.fetchDiagnosticEvents(1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].action, "export_failed");
        EXPECT_EQ(events[0].resultState, "ERR_REDACTION_FAILED");
        EXPECT_EQ(events[0].summary, "진단 번들 redaction 검증에 실패했습니다.");
        // The comparison is exact, so the failure event carries the reason code and two flags but
        // neither the matched text nor the pattern.
        EXPECT_EQ(
            nlohmann::json::parse(events[0].payload),
            (nlohmann::json{{"package_created", false}, {"reason_code", "reason_x"}, {"upload_attempted", false}}));
    }
}

TEST_F(DiagnosticExportTest, EscapedSecretsAreCaughtOnTheDecodedText) {
    // A webhook address in a decision snapshot: the event line carries it as "https:\/\/…".
    decide("harmless", {{"target", "https://discord.com/api/webhooks/42/abc"}});
    DiagnosticExportError error;
    EXPECT_FALSE(exportBundle(dir / "a", false, false, std::nullopt, &error));
    EXPECT_EQ(error.kind, DiagnosticExportError::Kind::redactionFailed);
}

TEST_F(DiagnosticExportTest, UnicodeEscapedSecretInStoredPayloadIsCaught) {
    decide("harmless");
    {
        platform::SqliteDatabase raw(log->dbPath(), false);
        raw.execute(R"(UPDATE DiagnosticEvent SET Payload = '{"note":"\u0042earer abc"}';)");
    }
    DiagnosticExportError error;
    EXPECT_FALSE(exportBundle(dir / "a", false, false, std::nullopt, &error));
    EXPECT_EQ(error.kind, DiagnosticExportError::Kind::redactionFailed);
}

TEST_F(DiagnosticExportTest, SecretInSupportCaseIdPoisonsTheNextExport) {
    // The case id becomes part of the manifest, and the manifest becomes the payload of the
    // success event. The second export then meets the address as event content, although its own
    // case id is empty.
    ASSERT_TRUE(exportBundle(dir / "first", false, false, std::string("see https://hooks.slack.com/services/T1/B2")));
    queue->runUntilIdle();
    // Stored in the success event's payload with doubly escaped slashes.
    DiagnosticExportError error;
    EXPECT_FALSE(exportBundle(dir / "second", false, false, std::nullopt, &error));
    EXPECT_EQ(error.kind, DiagnosticExportError::Kind::redactionFailed);
}

TEST_F(DiagnosticExportTest, CleanEventsWithSlashesExportAndStayReadable) {
    decide("fan 0 manual", {{"sensor", "TC0P"}, {"path", "/usr/local/quillmar/smc"}});
    ASSERT_TRUE(exportBundle(dir / "b"));
    const auto line = dir.read("b/events.jsonl");
    // Slashes in the payload are escaped once, by the writing of the line itself.
    EXPECT_NE(line.find(R"(\/usr\/local)"), std::string::npos);
    auto event = nlohmann::json::parse(line);
    // The payload is a string holding JSON, so the path is reached by two parses: first the line,
    // then the payload.
    EXPECT_EQ(nlohmann::json::parse(event["payload"].get<std::string>())["input_snapshot"]["path"],
              "/usr/local/quillmar/smc");
}

TEST_F(DiagnosticExportTest, FolderThatCannotBeUsedFailsWithoutEvent) {
    dir.write("taken", "a file");
    // The link leads to a real, writable folder, so its refusal comes from being a link and not
    // from a failed write.
    std::filesystem::create_directory_symlink(dir.path(), dir / "link");
    for (const char* name : {"taken", "taken/sub", "link"}) {
        DiagnosticExportError error;
        // "taken" is a regular file, and "taken/sub" would need that file to be a folder.
        EXPECT_FALSE(exportBundle(dir / name, false, false, std::nullopt, &error)) << name;
        EXPECT_EQ(error.kind, DiagnosticExportError::Kind::exportFailed) << name;
        EXPECT_FALSE(error.description().empty()) << name;
    }
    queue->runUntilIdle();
    // Unlike a redaction failure, an unusable folder leaves no event in the log.
    EXPECT_TRUE(log->fetchDiagnosticEvents(10).empty());
    // The link points at this folder, so a manifest here would mean that the export had written
    // through it.
    EXPECT_FALSE(std::filesystem::exists(dir / "manifest.json"));
}

TEST(DiagnosticContentScanner, PlainTextMatchesOnlyLiteralPatterns) {
    EXPECT_TRUE(LogDatabase::containsForbiddenDiagnosticContent("x Bearer y"));
    EXPECT_FALSE(LogDatabase::containsForbiddenDiagnosticContent("bearer y"));  // case-sensitive
    // Plain text is not decoded, so the escaped slashes keep the pattern from matching. The same
    // text parsed as JSON on the next line does match.
    EXPECT_FALSE(LogDatabase::containsForbiddenDiagnosticContent(R"(https:\/\/token@host)"));
    EXPECT_TRUE(
        DiagnosticContentScanner::containsForbiddenContent(nlohmann::json::parse(R"({"a":"https:\/\/token@host"})")));
    EXPECT_TRUE(DiagnosticContentScanner::containsForbiddenContent(nlohmann::json{{"webhook_url", 1}}));  // a key
    // A string that looks like JSON but does not parse is still searched as ordinary text.
    EXPECT_TRUE(DiagnosticContentScanner::containsForbiddenContent(nlohmann::json{{"a", "{not json Bearer x"}}));
    // A string that does parse is searched by its contents, here two numbers with nothing to
    // match.
    EXPECT_FALSE(DiagnosticContentScanner::containsForbiddenContent(nlohmann::json{{"a", "[1, 2]"}, {"b", 3}}));
}

TEST(DiagnosticExportLocation, ClientNamesResolveOnlyInsideTheExportsFolder) {
    TempDir root;
    const auto exports = root / "Library/Application Support/Quillmar/Exports";
    EXPECT_EQ(DiagnosticExportLocation::exportsFolder(platform::HostRoot(root.path())), exports);

    struct Case {
        std::string name;
        bool accepted;
    };
    // A name must be a single path component without control characters. "..." is an ordinary
    // name, unlike "." and "..". The explicit length 3 keeps the NUL inside the string, which
    // would otherwise end at "a". Length is accepted up to 255 bytes and refused from 256.
    const Case cases[] = {
        {"case-42", true},
        {"Quillmar Diagnostic 2", true},
        {"...", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"/etc", false},
        {"../x", false},
        {"x/..", false},
        {"x\ny", false},
        {std::string("a\0b", 3), false},
        {std::string(255, 'n'), true},
        {std::string(256, 'n'), false},
    };
    ManualClock clock;
    for (const auto& c : cases) {
        auto resolved = DiagnosticExportLocation::resolveOutputDirectory(exports, c.name, clock);
        EXPECT_EQ(resolved.ok(), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(*resolved.folder, exports / c.name);
        } else {
            // A refusal must come with a text that can be shown to the client.
            EXPECT_FALSE(resolved.error.empty());
        }
    }
}

TEST(DiagnosticExportLocation, DefaultFolderIsNamedWithLocalDateAndTime) {
    TempDir root;
    // The default name uses local time, so the zone is pinned to UTC. The tzset call below makes
    // the C library read the changed variable.
    ScopedEnv zone("TZ", "UTC");
    ::tzset();
    ManualClock clock;  // 2023-11-14 22:13:20 UTC
    auto resolved = DiagnosticExportLocation::resolveOutputDirectory(
        DiagnosticExportLocation::exportsFolder(platform::HostRoot(root.path())), std::nullopt, clock);
    ASSERT_TRUE(resolved.ok());
    EXPECT_EQ(*resolved.folder,
              root / "Library/Application Support/Quillmar/Exports/Quillmar-Diagnostic-2023-11-14-221320");
    // Resolving only computes the path. Creating the folder is left to the export.
    EXPECT_FALSE(std::filesystem::exists(*resolved.folder));
}

}  // namespace
}  // namespace quillmar::store
