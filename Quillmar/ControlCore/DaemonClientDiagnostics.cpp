/*
 * Asks the daemon for a diagnostic package preview or a bundle export and turns each answer into
 * either a value or a DiagnosticSupportError. Both calls sort the outcome the same way: no reply,
 * an accepted reply, or a refusal whose code and message come from the daemon.
 */
#include "Quillmar/ControlCore/DaemonClient.h"
#include "shared/DaemonLink/DaemonCommands.h"
#include "shared/DaemonLink/DaemonFields.h"
#include "shared/DaemonLink/ReplyFields.h"

namespace quillmar::controlcore {
namespace {

DiagnosticSupportError refusal(const nlohmann::json& reply) {
    return DiagnosticSupportError::from(shared::ReplyFields::text(reply, "code"),
                                        shared::ReplyFields::text(reply, "message"));
}

}  // namespace

DaemonClient::PreviewResult DaemonClient::getDiagnosticPackagePreview(bool includeProcessNames,
                                                                      bool includeReportContexts) {
    auto reply = sendCommand({{shared::DaemonField::command, shared::DaemonCommand::getDiagnosticPackagePreview},
                              {"include_process_names", includeProcessNames},
                              {"include_report_context", includeReportContexts}});
    // This test must come first, because refusal() below dereferences the reply.
    if (!reply) return DiagnosticSupportError{DiagnosticSupportError::Kind::daemonUnavailable, {}};
    if (shared::ReplyFields::isOk(reply)) return DiagnosticPackagePreview::fromReply(*reply);
    return refusal(*reply);
}

DaemonClient::ExportResult DaemonClient::exportDiagnosticBundle(const DiagnosticExportRequest& request) {
    auto reply = sendCommand(request.toRequest());
    if (!reply) return DiagnosticSupportError{DiagnosticSupportError::Kind::daemonUnavailable, {}};
    if (shared::ReplyFields::isOk(reply)) {
        // Acceptance alone is not enough here: fromReply needs a text "path", so an ok reply
        // without one ends as invalidResponse rather than as a result pointing nowhere.
        if (auto result = DiagnosticExportResult::fromReply(*reply)) return *result;
        return DiagnosticSupportError{DiagnosticSupportError::Kind::invalidResponse, {}};
    }
    return refusal(*reply);
}

}  // namespace quillmar::controlcore
