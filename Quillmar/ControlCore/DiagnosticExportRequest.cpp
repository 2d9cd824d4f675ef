/*
 * Builds the JSON command that asks the daemon for a diagnostic export.
 */
#include "Quillmar/ControlCore/DiagnosticExportRequest.h"

#include "shared/DaemonLink/DaemonCommands.h"
#include "shared/DaemonLink/DaemonFields.h"

namespace quillmar::controlcore {

nlohmann::json DiagnosticExportRequest::toRequest() const {
    // Every field but the case ID is sent even at its default, so the daemon sees userConfirmed as
    // false unless the caller set it.
    nlohmann::json request = {
        {shared::DaemonField::command, shared::DaemonCommand::exportDiagnosticBundle},
        {"range", range},
        {"purpose", purpose},
        {"include_report_context", includeReportContext},
        {"include_process_names", includeProcessNames},
        {"user_confirmed", userConfirmed},
        {"user_review_required", userReviewRequired},
        {"upload_mode", uploadMode},
        {"reason_code", reasonCode},
    };
    // Added separately so that an absent ID leaves the key out instead of sending null.
    if (supportCaseID) request["support_case_id"] = *supportCaseID;
    return request;
}

}  // namespace quillmar::controlcore
