/*
 * Serves the diagnostic commands: listing logged events, previewing and writing a diagnostic
 * bundle, and running the interlock smoke cases. Each handler reads its options from the request,
 * puts a default in place of a missing one, and shapes what the event log or the test harness
 * returns into a JSON reply. The preview writes nothing and names the conditions an export has to
 * meet; the export checks them before it resolves a folder and has the event log write there. Both
 * leave process names out unless the request asks for them.
 */
#include "daemon/service/IPCManagerDiagnosticCommands.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "daemon/service/IPCReplies.h"
#include "daemon/service/IPCRequestValues.h"
#include "daemon/store/DiagnosticBundleOptions.h"
#include "daemon/store/DiagnosticExportLocation.h"
#include "daemon/store/LogDatabase.h"
#include "shared/DaemonLink/DaemonCommands.h"
#include "shared/DaemonLink/DaemonFields.h"

namespace quillmar::service {

namespace DaemonCommand = shared::DaemonCommand;
namespace DaemonField = shared::DaemonField;
namespace {

using nlohmann::json;

// These apply only when the request gives no readable limit; a given limit is handed to the event
// log as it is.
constexpr std::int64_t kDefaultDiagnosticEventLimit = 50;
constexpr std::int64_t kDefaultEvidenceEventLimit = 200;
// The one upload mode an export accepts, and also its default, so a request that leaves the mode
// out passes that check.
constexpr std::string_view kManualUserSend = "manual_user_send";

// Keeps the events in the order the log returned them. No events gives an empty array, not null.
std::string eventsReply(const std::vector<store::DiagnosticEvent>& events) {
    json list = json::array();
    for (const auto& event : events) list.push_back(event.toDictionary());
    return jsonResponse({{"status", "ok"}, {"events", std::move(list)}});
}

std::string diagnosticEvents(const DiagnosticCommandServices& services, const IPCCommandContext& context) {
    const auto limit = integerValue(context.request, DaemonField::limit).value_or(kDefaultDiagnosticEventLimit);
    return eventsReply(services.eventLog.fetchDiagnosticEvents(limit));
}

// Works like the diagnostic listing, with a larger default and an optional policy prefix; a
// missing prefix reaches the log as an empty optional.
std::string evidenceEvents(const DiagnosticCommandServices& services, const IPCCommandContext& context) {
    const auto limit = integerValue(context.request, DaemonField::limit).value_or(kDefaultEvidenceEventLimit);
    return eventsReply(
        services.eventLog.fetchEvidenceEvents(limit, textValue(context.request, DaemonField::policyPrefix)));
}

// Shared by preview and export, so both describe the same choice in the same words. The returned
// view points at a string literal and stays valid for the whole run.
std::string_view processSummaryMode(bool includeProcessNames) {
    return includeProcessNames ? "redacted_summary" : "excluded";
}

// The fallback decides what silence means, so choose it with care: "user_confirmed" falls back to
// false and its absence refuses an export, while "user_review_required" falls back to true and its
// absence does not.
bool flag(const json& request, std::string_view key, bool fallback) {
    return booleanValue(request, key).value_or(fallback);
}

// Needs no services, because the answer depends only on the two flags.
// "include_process_names_default" stays false whatever the request asks for;
// "include_process_names" echoes the request.
std::string packagePreview(const IPCCommandContext& context) {
    const bool processNames = flag(context.request, "include_process_names", false);
    const bool reportContext = flag(context.request, "include_report_context", false);
    // A braced list becomes a JSON object only if each element is a pair that starts with a
    // string. The outer list qualifies; the plain string lists inside it become arrays.
    return jsonResponse(
        {{"status", "ok"},
         {"schema_version", "diagnostic_preview.v1"},
         {"upload_mode", kManualUserSend},
         {"automatic_cloud_flush", false},
         {"user_confirmed_required", true},
         {"user_review_required", true},
         {"include_process_names_default", false},
         {"include_process_names", processNames},
         {"process_summary_mode", processSummaryMode(processNames)},
         {"include_report_context", reportContext},
         {"included_files", store::DiagnosticBundleOptions::includedFiles(processNames, reportContext)},
         {"excluded_data",
          {"user_documents", "screenshots", "shell_history", "browser_history", "tokens", "secrets",
           "process_names_by_default"}},
         {"required_export_flags", {"user_confirmed", "user_review_required", "upload_mode=manual_user_send"}}});
}

// Carries a code but no message. The two false fields tell the client outright that no package
// exists and nothing was sent.
std::string exportRefusal(std::string_view code) {
    return jsonResponse({{"status", "error"}, {"code", code}, {"package_created", false}, {"upload_attempted", false}});
}

// Has the same fields as a refusal plus a message, so a client can read both kinds of reply in one
// way.
std::string exportFailure(const std::string& description) {
    return jsonResponse({{"status", "error"},
                         {"code", "ERR_DIAGNOSTIC_EXPORT_FAILED"},
                         {"message", "diagnostic export failed: " + description},
                         {"package_created", false},
                         {"upload_attempted", false}});
}

// Reads all options, passes three consent checks, resolves the folder and only then writes. An
// empty request stops at ERR_USER_CONFIRMATION_REQUIRED. One that holds just "user_confirmed":
// true passes all three checks, since the review flag and the upload mode default to accepted
// values.
std::string exportDiagnosticBundle(const DiagnosticCommandServices& services, const IPCCommandContext& context) {
    const auto& request = context.request;
    const auto text = [&](std::string_view key, std::string fallback) {
        return textValue(request, key).value_or(std::move(fallback));
    };
    const std::string purpose = text("purpose", "support");
    const std::string range = text("range", "7d");
    // Has no default: a missing case id stays an empty optional and is passed on as such.
    const auto supportCaseId = textValue(request, "support_case_id");
    const std::string reasonCode = text("reason_code", "support_feature_not_working");
    const bool processNames = flag(request, "include_process_names", false);
    const bool reportContext = flag(request, "include_report_context", false);
    const std::string uploadMode = text("upload_mode", std::string(kManualUserSend));
    const std::string redactionProfile = text("redaction_profile", "default_v1");

    // These checks come before the folder is resolved, so a refused request reaches neither the
    // exports folder nor the event log.
    if (!flag(request, "user_confirmed", false)) return exportRefusal("ERR_USER_CONFIRMATION_REQUIRED");
    if (!flag(request, "user_review_required", true)) return exportRefusal("ERR_USER_REVIEW_REQUIRED");
    // From here on the mode can only be "manual_user_send", which is also what the success reply
    // repeats.
    if (uploadMode != kManualUserSend) return exportRefusal("ERR_UPLOAD_MODE_NOT_ALLOWED");

    // The daemon writes as root: a client names at most the bundle's folder, which always
    // lands inside the daemon's own Exports folder.
    const auto folder = store::DiagnosticExportLocation::resolveOutputDirectory(
        services.exportsFolder, textValue(request, "output_dir"), services.clock);
    // The folder is dereferenced below, so this check must stay ahead of the export call.
    if (!folder.ok()) return exportFailure(folder.error);

    store::DiagnosticExportError error;
    const auto manifest = services.eventLog.exportDiagnosticBundle(*folder.folder, purpose, range, supportCaseId,
                                                                   reasonCode, processNames, reportContext, true, true,
                                                                   uploadMode, redactionProfile, &error);
    if (!manifest) {
        // A redaction failure gets a code of its own and no description; other kinds put their
        // description into the message.
        if (error.kind == store::DiagnosticExportError::Kind::redactionFailed)
            return exportRefusal("ERR_REDACTION_FAILED");
        return exportFailure(error.description());
    }
    return jsonResponse({{"status", "ok"},
                         {"path", folder.folder->string()},
                         {"manifest", manifest->string()},
                         {"automatic_cloud_flush", false},
                         {"upload_mode", uploadMode},
                         {"include_process_names", processNames},
                         {"process_summary_mode", processSummaryMode(processNames)}});
}

// Every field is present in every entry. A case that reached no decision shows "none" as its
// action and an empty decision id.
json smokeEntry(const policy::InterlockTestHarness::Result& result) {
    const auto& testCase = result.testCase;
    return {{"id", testCase.id},
            {"title", testCase.title},
            {"passed", result.passed},
            {"expected_action", policy::rawValue(testCase.expectedAction)},
            {"expected_decision_id", testCase.expectedDecisionId.value_or("")},
            {"actual_action", result.decision ? policy::rawValue(result.decision->action) : std::string("none")},
            {"actual_decision_id", result.decision ? result.decision->id : std::string()}};
}

std::string interlockSmoke(const DiagnosticCommandServices& services, const IPCCommandContext& context) {
    const bool full = booleanValue(context.request, "full").value_or(false);
    const auto results = services.interlockSmoke.run(full);
    json entries = json::array();
    // Starts true, so a run that returns no cases is answered with "ok" and a case_count of 0.
    bool passed = true;
    for (const auto& result : results) {
        // One failure settles the overall status but does not end the loop: if the second of three
        // cases fails, the status is "error" and all three are still listed.
        passed = passed && result.passed;
        entries.push_back(smokeEntry(result));
    }
    // Values in a braced list are evaluated from left to right, so the size is read before the
    // entries are moved away. Keep "case_count" ahead of "results".
    return jsonResponse({{"status", passed ? "ok" : "error"},
                         {"mode", full ? "full" : "tier_s"},
                         {"case_count", entries.size()},
                         {"results", std::move(entries)}});
}

}  // namespace

void registerDiagnosticCommands(IPCCommandTable& table, DiagnosticCommandServices services) {
    // The handlers share this one copy through the pointer they capture, so it lives as long as
    // any of them does.
    auto shared = std::make_shared<const DiagnosticCommandServices>(std::move(services));
    table.add(DaemonCommand::getDiagnosticEvents,
              [shared](const IPCCommandContext& context) { return diagnosticEvents(*shared, context); });
    table.add(DaemonCommand::getEvidenceEvents,
              [shared](const IPCCommandContext& context) { return evidenceEvents(*shared, context); });
    // Captures nothing, since the preview is built from the request alone.
    table.add(DaemonCommand::getDiagnosticPackagePreview,
              [](const IPCCommandContext& context) { return packagePreview(context); });
    table.add(DaemonCommand::exportDiagnosticBundle,
              [shared](const IPCCommandContext& context) { return exportDiagnosticBundle(*shared, context); });
    table.add(DaemonCommand::runInterlockSmoke,
              [shared](const IPCCommandContext& context) { return interlockSmoke(*shared, context); });
}

}  // namespace quillmar::service
