/*
 * Builds the diagnostic package preview out of a daemon reply. fallback() holds one shared set of
 * defaults, and fromReply() looks up each key on its own, taking the matching default where the
 * lookup gives nothing. One bad key therefore leaves the others intact, and a reply with no usable
 * key yields a preview equal to fallback().
 */
#include "Quillmar/ControlCore/DiagnosticPackagePreview.h"

#include "shared/DaemonLink/ReplyFields.h"

namespace quillmar::controlcore {

const DiagnosticPackagePreview& DiagnosticPackagePreview::fallback() {
    // Built on the first call and then shared; the language makes this initialisation thread-safe,
    // and callers may keep the reference.
    static const DiagnosticPackagePreview preview = [] {
        DiagnosticPackagePreview p;
        // Just the two lists are filled in here. The other rules come from the member initialisers
        // in the header, so a default changed there reaches fromReply() as well.
        p.includedFiles = {"manifest.json", "system_summary.json", "app_runtime.json", "policy_snapshot.json",
                           "events.jsonl",  "permissions.json",    "support_note.md",  "privacy_notice.txt"};
        p.excludedData = {"user_documents", "screenshots", "shell_history",           "browser_history",
                          "tokens",         "secrets",     "process_names_by_default"};
        return p;
    }();
    return preview;
}

DiagnosticPackagePreview DiagnosticPackagePreview::fromReply(const nlohmann::json& reply) {
    const auto& defaults = fallback();
    DiagnosticPackagePreview preview;
    preview.includedFiles = shared::ReplyFields::texts(reply, "included_files").value_or(defaults.includedFiles);
    preview.excludedData = shared::ReplyFields::texts(reply, "excluded_data").value_or(defaults.excludedData);
    preview.uploadMode = shared::ReplyFields::text(reply, "upload_mode").value_or(defaults.uploadMode);
    preview.automaticCloudFlush =
        shared::ReplyFields::boolean(reply, "automatic_cloud_flush").value_or(defaults.automaticCloudFlush);
    preview.userConfirmedRequired =
        shared::ReplyFields::boolean(reply, "user_confirmed_required").value_or(defaults.userConfirmedRequired);
    preview.userReviewRequired =
        shared::ReplyFields::boolean(reply, "user_review_required").value_or(defaults.userReviewRequired);
    preview.includeProcessNamesDefault = shared::ReplyFields::boolean(reply, "include_process_names_default")
                                             .value_or(defaults.includeProcessNamesDefault);
    preview.processSummaryMode =
        shared::ReplyFields::text(reply, "process_summary_mode").value_or(defaults.processSummaryMode);
    return preview;
}

}  // namespace quillmar::controlcore
