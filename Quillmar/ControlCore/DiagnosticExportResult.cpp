/*
 * Reads the daemon's answer to an export, insisting only on the path of the bundle and letting the
 * other fields fall back to defaults.
 */
#include "Quillmar/ControlCore/DiagnosticExportResult.h"

#include "shared/DaemonLink/ReplyFields.h"

namespace quillmar::controlcore {

std::optional<DiagnosticExportResult> DiagnosticExportResult::fromReply(const nlohmann::json& reply) {
    auto path = shared::ReplyFields::text(reply, "path");
    if (!path) return std::nullopt;
    DiagnosticExportResult result;
    result.path = *path;
    // Each fallback is the value the new result already holds, so the defaults are kept in one
    // place, the type's member initialisers, and changing one there changes it here.
    result.manifest = shared::ReplyFields::text(reply, "manifest").value_or(result.manifest);
    result.uploadMode = shared::ReplyFields::text(reply, "upload_mode").value_or(result.uploadMode);
    result.includeProcessNames =
        shared::ReplyFields::boolean(reply, "include_process_names").value_or(result.includeProcessNames);
    result.processSummaryMode =
        shared::ReplyFields::text(reply, "process_summary_mode").value_or(result.processSummaryMode);
    result.automaticCloudFlush =
        shared::ReplyFields::boolean(reply, "automatic_cloud_flush").value_or(result.automaticCloudFlush);
    return result;
}

}  // namespace quillmar::controlcore
