#include "Quillmar/ControlCore/DiagnosticExportResult.h"

#include "Quillmar/ControlCore/ReplyFields.h"

namespace quillmar::controlcore {

std::optional<DiagnosticExportResult> DiagnosticExportResult::fromReply(const nlohmann::json& reply) {
    auto path = ReplyFields::text(reply, "path");
    if (!path) return std::nullopt;
    DiagnosticExportResult result;
    result.path = *path;
    result.manifest = ReplyFields::text(reply, "manifest").value_or(result.manifest);
    result.uploadMode = ReplyFields::text(reply, "upload_mode").value_or(result.uploadMode);
    result.includeProcessNames =
        ReplyFields::boolean(reply, "include_process_names").value_or(result.includeProcessNames);
    result.processSummaryMode = ReplyFields::text(reply, "process_summary_mode").value_or(result.processSummaryMode);
    result.automaticCloudFlush =
        ReplyFields::boolean(reply, "automatic_cloud_flush").value_or(result.automaticCloudFlush);
    return result;
}

}  // namespace quillmar::controlcore
