/*
 * Checks how replies about diagnostic packages become typed results: a variant that holds either
 * the decoded preview or export, or an error with its kind. The table from error codes to kinds is
 * tested first on its own; the other tests send replies through the fixture's fake daemon and look
 * at what the client makes of them. With no server running, the same calls must report the daemon
 * as unavailable, not the reply as invalid.
 */
#include <gtest/gtest.h>

#include "tests/Quillmar/ControlCore/DaemonClientFixture.h"

namespace quillmar::testing {
namespace {

using controlcore::DiagnosticExportRequest;
using controlcore::DiagnosticExportResult;
using controlcore::DiagnosticPackagePreview;
using controlcore::DiagnosticSupportError;
using Kind = DiagnosticSupportError::Kind;
using nlohmann::json;

class DiagnosticSupportClient : public DaemonClientFixture {};

TEST(DiagnosticSupportErrorCodes, MapExactlyToTheirCases) {
    struct Case {
        std::optional<std::string> code;
        std::optional<std::string> message;
        DiagnosticSupportError expected;
    };
    // Codes are matched exactly, case included, so the lower-case spelling falls to
    // invalidResponse like an unknown code. The message is kept for exportFailed alone, with a
    // stock text when there is none; for the other kinds it is dropped.
    const Case cases[] = {
        {std::nullopt, "m", {Kind::invalidResponse, {}}},
        {"ERR_USER_CONFIRMATION_REQUIRED", "m", {Kind::userConfirmationRequired, {}}},
        {"ERR_USER_REVIEW_REQUIRED", std::nullopt, {Kind::userReviewRequired, {}}},
        {"ERR_UPLOAD_MODE_NOT_ALLOWED", "m", {Kind::uploadModeNotAllowed, {}}},
        {"ERR_REDACTION_FAILED", "m", {Kind::redactionFailed, {}}},
        {"ERR_DIAGNOSTIC_EXPORT_FAILED", "disk full", {Kind::exportFailed, "disk full"}},
        {"ERR_DIAGNOSTIC_EXPORT_FAILED", std::nullopt, {Kind::exportFailed, "Diagnostic export failed."}},
        {"err_redaction_failed", "m", {Kind::invalidResponse, {}}},
        {"ERR_SOMETHING_ELSE", "m", {Kind::invalidResponse, {}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiagnosticSupportError::from(c.code, c.message), c.expected) << c.code.value_or("<none>");
}

TEST_F(DiagnosticSupportClient, PreviewFallsBackKeyByKey) {
    // Each key is judged by itself. The number 3 spoils the whole list of included files, which is
    // replaced by the eight default entries and not cut down to the one good name.
    startServerReplying({{"status", "ok"},
                         {"user_review_required", 0},
                         {"upload_mode", "manual_user_send"},
                         {"included_files", {"manifest.json", 3}},
                         {"process_summary_mode", "redacted_summary"}});
    auto result = makeClient().getDiagnosticPackagePreview(false, true);
    ASSERT_TRUE(std::holds_alternative<DiagnosticPackagePreview>(result));
    const auto& preview = std::get<DiagnosticPackagePreview>(result);
    const auto& fallback = DiagnosticPackagePreview::fallback();
    EXPECT_EQ(preview.includedFiles, fallback.includedFiles);  // a list with a non-text element
    EXPECT_EQ(preview.includedFiles.size(), 8u);
    EXPECT_EQ(preview.excludedData.size(), 7u);
    EXPECT_TRUE(preview.userReviewRequired);  // 0 is not a Boolean
    EXPECT_TRUE(preview.userConfirmedRequired);
    EXPECT_FALSE(preview.automaticCloudFlush);
    EXPECT_FALSE(preview.includeProcessNamesDefault);
    // Kept as sent, although other keys of the same reply were replaced by their defaults.
    EXPECT_EQ(preview.processSummaryMode, "redacted_summary");
}

TEST_F(DiagnosticSupportClient, PreviewRefusalsAndAbsenceBecomeErrors) {
    auto& client = makeClient();
    // No server has been started yet. std::get throws if the variant holds a preview, so an
    // unexpected success fails the test too.
    EXPECT_EQ(std::get<DiagnosticSupportError>(client.getDiagnosticPackagePreview(false, false)).kind,
              Kind::daemonUnavailable);
    // The client made before the server existed now reaches it, with no step to reconnect.
    startServerReplying({{"status", "error"}, {"code", "ERR_UPLOAD_MODE_NOT_ALLOWED"}, {"message", "m"}});
    EXPECT_EQ(std::get<DiagnosticSupportError>(client.getDiagnosticPackagePreview(false, false)).kind,
              Kind::uploadModeNotAllowed);
}

TEST_F(DiagnosticSupportClient, ExportSendsTheRequestRecord) {
    startServerReplying({{"status", "ok"}, {"path", "p"}});
    // The values follow the order of the struct's members. The empty one is the support case: its
    // key must be left out of the request altogether, which the comparison with the whole object
    // below verifies, as a null would differ.
    DiagnosticExportRequest request{
        "7d", "support", true, false, true, true, "manual_user_send", std::nullopt, "support_feature_not_working"};
    auto& client = makeClient();
    client.exportDiagnosticBundle(request);
    EXPECT_EQ(lastRequest(), (json{{"cmd", "export_diagnostic_bundle"},
                                   {"range", "7d"},
                                   {"purpose", "support"},
                                   {"include_report_context", true},
                                   {"include_process_names", false},
                                   {"user_confirmed", true},
                                   {"user_review_required", true},
                                   {"upload_mode", "manual_user_send"},
                                   {"reason_code", "support_feature_not_working"}}));
    // Once set, the same field appears in the next request.
    request.supportCaseID = "CASE-9";
    client.exportDiagnosticBundle(request);
    EXPECT_EQ(lastRequest()["support_case_id"], "CASE-9");
}

TEST_F(DiagnosticSupportClient, ExportRepliesDecode) {
    struct Case {
        json reply;
        std::variant<DiagnosticExportResult, DiagnosticSupportError> expected;
    };
    // A path is the one thing a successful reply must bring: with it alone the other fields take
    // their defaults, and without it an ok reply is invalid. The upload mode in the second case is
    // such a default, as the reply does not name one. An error without a code is invalid as well.
    const Case cases[] = {
        {{{"status", "ok"}, {"path", "p"}}, DiagnosticExportResult{"p"}},
        {{{"status", "ok"},
          {"path", "/x"},
          {"manifest", "/x/manifest.json"},
          {"include_process_names", true},
          {"process_summary_mode", "redacted_summary"}},
         DiagnosticExportResult{"/x", "/x/manifest.json", "manual_user_send", true, "redacted_summary", false}},
        {{{"status", "ok"}}, DiagnosticSupportError{Kind::invalidResponse, {}}},
        {{{"status", "error"}, {"code", "ERR_DIAGNOSTIC_EXPORT_FAILED"}},
         DiagnosticSupportError{Kind::exportFailed, "Diagnostic export failed."}},
        {{{"status", "error"}, {"code", "ERR_USER_CONFIRMATION_REQUIRED"}, {"package_created", false}},
         DiagnosticSupportError{Kind::userConfirmationRequired, {}}},
        {{{"status", "error"}}, DiagnosticSupportError{Kind::invalidResponse, {}}},
    };
    auto& client = makeClient();
    for (const auto& c : cases) {
        // Frees the socket path before the next fake daemon is started on it.
        server.reset();
        startServerReplying(c.reply);
        EXPECT_EQ(client.exportDiagnosticBundle({}), c.expected) << c.reply.dump();
    }
    // The client has just had answers from a daemon at this path; once that is gone, the error
    // must be the one for an absent daemon.
    server.reset();
    EXPECT_EQ(client.exportDiagnosticBundle({}), (std::variant<DiagnosticExportResult, DiagnosticSupportError>(
                                                     DiagnosticSupportError{Kind::daemonUnavailable, {}})));
}

}  // namespace
}  // namespace quillmar::testing
