/*
 * Exports the recorded diagnostic events as a bundle in a folder and logs the outcome as an event
 * of its own. The path runs from preparing the folder, through fetching the events, encoding them
 * as lines and scanning them, to writing the bundle and recording the success. The scan has to
 * come before the write, so that a bundle is written only from events that passed it. A failure at
 * a step ends the export with an empty result, and a failed scan also leaves a failure event in
 * the database.
 */
#include "daemon/store/DiagnosticBundleExporter.h"
#include "daemon/store/DiagnosticContentScanner.h"
#include "daemon/store/LogDatabase.h"

namespace quillmar::store {

namespace {

constexpr const char* kExportPolicy = "diagnostic.export";
constexpr const char* kRedactionFailedCode = "ERR_REDACTION_FAILED";
constexpr const char* kRedactionFailedSummary = "진단 번들 redaction 검증에 실패했습니다.";
constexpr const char* kExportedSummary = "진단 번들을 생성했습니다.";
// Given to the single fetch of an export, so the scan and the bundle work on the same limited set
// of events.
constexpr std::int64_t kBundleEventLimit = 500;

// An export event's payload; "{}" where a value in it is not UTF-8 text (a reason code).
std::string exportPayload(const nlohmann::json& value) {
    try {
        return DiagnosticBundleExporter::encode(value, false);
    } catch (const nlohmann::json::exception&) {
        // The event is then recorded without its details; an exception here would leave the export
        // after its files had been written.
        return "{}";
    }
}

}  // namespace

bool LogDatabase::containsForbiddenDiagnosticContent(std::string_view text) {
    return DiagnosticContentScanner::containsForbiddenContent(text);
}

std::optional<std::filesystem::path> LogDatabase::exportDiagnosticBundle(
    const std::filesystem::path& to, const std::string& purpose, const std::string& rangeDescription,
    const std::optional<std::string>& supportCaseId, const std::string& reasonCode, bool includeProcessNames,
    bool includeReportContext, bool userConfirmed, bool userReviewRequired, const std::string& uploadMode,
    const std::string& redactionProfile, DiagnosticExportError* error) {
    // Fills `error` only when the caller passed one. A successful export never touches it, so
    // callers must judge by the returned path.
    auto fail = [&](DiagnosticExportError failure) -> std::optional<std::filesystem::path> {
        if (error) *error = std::move(failure);
        return std::nullopt;
    };
    const DiagnosticBundleExporter exporter(clock_);
    if (auto failure = exporter.prepareFolder(to)) return fail(*failure);

    const auto events = fetchDiagnosticEvents(kBundleEventLimit);
    DiagnosticExportError encodingError;
    const auto lines = DiagnosticBundleExporter::eventLines(events, &encodingError);
    if (!lines) return fail(encodingError);

    // The lines carry JSON escapes ("\/", "\u…"), so the decoded records are looked at too:
    // an escaped webhook address or token must not pass where its plain form would not.
    bool forbidden = containsForbiddenDiagnosticContent(*lines);
    // Stops at the first hit, and does not run at all when the encoded lines were already refused.
    for (std::size_t i = 0; !forbidden && i < events.size(); ++i)
        forbidden = DiagnosticContentScanner::containsForbiddenContent(events[i].toDictionary());
    if (forbidden) {
        recordDiagnosticExportFailure(purpose, reasonCode, kRedactionFailedCode, kRedactionFailedSummary);
        return fail(DiagnosticExportError::redactionFailed());
    }

    DiagnosticBundleOptions options;
    options.purpose = purpose;
    options.rangeDescription = rangeDescription;
    options.supportCaseId = supportCaseId;
    options.reasonCode = reasonCode;
    options.includeProcessNames = includeProcessNames;
    options.includeReportContext = includeReportContext;
    options.userConfirmed = userConfirmed;
    options.userReviewRequired = userReviewRequired;
    options.uploadMode = uploadMode;
    options.redactionProfile = redactionProfile;
    DiagnosticExportError writeError;
    const auto manifest = exporter.writeBundle(to, *lines, options, &writeError);
    if (!manifest) return fail(writeError);

    // Without a database the export still succeeds and only the event is skipped. The events were
    // fetched earlier, so this one is not part of the bundle it reports.
    if (db_) {
        recordEvent({.type = DiagnosticEventType::exportEvent,
                     .policyId = kExportPolicy,
                     .trigger = purpose,
                     .action = "export_manifest",
                     .resultState = "success",
                     .summary = kExportedSummary,
                     .payload = exportPayload(*manifest)});
    }
    // The result is the path of the manifest inside the folder, not the folder itself.
    return to / DiagnosticBundleExporter::kManifestFile;
}

// Shares its event type and policy with a successful export; the action "export_failed" and the
// code in `resultState` tell them apart. The payload states that no package was created, so call
// this only before a bundle has been written.
void LogDatabase::recordDiagnosticExportFailure(const std::string& purpose, const std::string& reasonCode,
                                                const std::string& code, const std::string& summary) {
    if (!db_) return;
    recordEvent({.type = DiagnosticEventType::exportEvent,
                 .policyId = kExportPolicy,
                 .trigger = purpose,
                 .action = "export_failed",
                 .resultState = code,
                 .summary = summary,
                 .payload = exportPayload(
                     {{"package_created", false}, {"reason_code", reasonCode}, {"upload_attempted", false}})});
}

}  // namespace quillmar::store
