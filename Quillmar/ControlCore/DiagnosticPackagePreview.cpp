#include "Quillmar/ControlCore/DiagnosticPackagePreview.h"

#include "Quillmar/ControlCore/ReplyFields.h"

namespace quillmar::controlcore {

const DiagnosticPackagePreview& DiagnosticPackagePreview::fallback() {
    static const DiagnosticPackagePreview preview = [] {
        DiagnosticPackagePreview p;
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
    preview.includedFiles = ReplyFields::texts(reply, "included_files").value_or(defaults.includedFiles);
    preview.excludedData = ReplyFields::texts(reply, "excluded_data").value_or(defaults.excludedData);
    preview.uploadMode = ReplyFields::text(reply, "upload_mode").value_or(defaults.uploadMode);
    preview.automaticCloudFlush =
        ReplyFields::boolean(reply, "automatic_cloud_flush").value_or(defaults.automaticCloudFlush);
    preview.userConfirmedRequired =
        ReplyFields::boolean(reply, "user_confirmed_required").value_or(defaults.userConfirmedRequired);
    preview.userReviewRequired =
        ReplyFields::boolean(reply, "user_review_required").value_or(defaults.userReviewRequired);
    preview.includeProcessNamesDefault =
        ReplyFields::boolean(reply, "include_process_names_default").value_or(defaults.includeProcessNamesDefault);
    preview.processSummaryMode = ReplyFields::text(reply, "process_summary_mode").value_or(defaults.processSummaryMode);
    return preview;
}

}  // namespace quillmar::controlcore
