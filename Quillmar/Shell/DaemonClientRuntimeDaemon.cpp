/*
 * Each method wraps one daemon call in a lambda and passes it to the client with the caller's
 * completion, keeping no state of its own. Ownership and acquisition replies reach the caller
 * unchanged. The heartbeat reply is reduced to a bool, while release and acknowledgement report
 * only that they ended.
 */
#include "Quillmar/Shell/DaemonClientRuntimeDaemon.h"

#include <utility>

#include "Quillmar/Shell/UpdateRelaunchAcknowledgement.h"

namespace quillmar::shell {

using controlcore::DaemonClient;

// Only a reference is kept, so the client must outlive this object.
DaemonClientRuntimeDaemon::DaemonClientRuntimeDaemon(DaemonClient& client) : client_(client) {}

void DaemonClientRuntimeDaemon::getRuntimeOwnership(ReplyCompletion completion) {
    client_.submit<OptionalReply>(
        "", [](DaemonClient& client) { return client.getRuntimeOwnership(); }, std::move(completion));
}

void DaemonClientRuntimeDaemon::acquireDebugRuntime(ReplyCompletion completion) {
    client_.submit<OptionalReply>(
        "", [](DaemonClient& client) { return client.acquireDebugRuntime(); }, std::move(completion));
}

void DaemonClientRuntimeDaemon::sendAppHeartbeat(std::function<void(bool)> completion) {
    client_.submitAppHeartbeat([completion = std::move(completion)](const DaemonClient::OptionalReply& reply) {
        // The order matters: indexing a const JSON object by a missing key is undefined, so
        // contains() comes first. {"status":"ok"} gives true; no reply, a non-object or a
        // non-string status gives false.
        const bool renewed = reply && reply->is_object() && reply->contains("status") &&
                             (*reply)["status"].is_string() && (*reply)["status"] == "ok";
        completion(renewed);
    });
}

void DaemonClientRuntimeDaemon::releaseDebugRuntime(std::function<void()> completion) {
    // The result is dropped, so the completion cannot tell a failed release from a successful one.
    client_.submit<bool>(
        "", [](DaemonClient& client) { return client.releaseDebugRuntime(); },
        [completion = std::move(completion)](const bool&) { completion(); });
}

void DaemonClientRuntimeDaemon::acknowledgePendingUpdateRelaunchIfReady(std::function<void()> completion) {
    client_.submit<bool>(
        "",
        [](DaemonClient& client) {
            // Reading the state and acknowledging it share one submitted job; without a
            // transaction nothing is sent.
            const auto transaction =
                UpdateRelaunchAcknowledgement::transactionToAcknowledge(client.getUpdateInstallationState());
            // The daemon keeps the state until it hears from us; whether it took the
            // acknowledgement changes nothing here.
            if (transaction) client.acknowledgeUpdateAppRelaunch(*transaction);
            return transaction.has_value();
        },
        [completion = std::move(completion)](const bool&) { completion(); });
}

}  // namespace quillmar::shell
