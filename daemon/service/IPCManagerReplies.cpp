/*
 * Builds JSON replies for IPCManager and asks the kernel which process is at the other end of a
 * socket. The alert error functions turn an error kind into a code the app can act on, and all of
 * them pass through jsonResponse, which swaps in a fixed failure text when a reply cannot be
 * encoded. powerPolicyResponsePayload returns a JSON value and not text, so its caller still has
 * to encode it. Nothing here keeps state between calls.
 */
#include "daemon/service/IPCManager.h"

#include <sys/socket.h>

#include "shared/Json/JsonNumbers.h"

namespace quillmar::service {
namespace {

// Both settings overloads end here, so the app sees one and the same reply for an unlisted kind
// and for a foreign exception.
std::string settingsUnknownErrorReply() {
    return IPCManager::jsonResponse({{"status", "error"},
                                     {"code", "ERR_CLOUD_ALERT_SETTINGS_UNKNOWN"},
                                     {"message", "cloud alert settings failed"}});
}

std::string queueUnknownErrorReply() {
    return IPCManager::jsonResponse(
        {{"status", "error"}, {"code", "ERR_LOCAL_ALERT_QUEUE_UNKNOWN"}, {"message", "local alert queue failed"}});
}

}  // namespace

std::string IPCManager::jsonResponse(const nlohmann::json& reply) {
    // The number check has to come before dump, because the JSON library writes NaN and infinity
    // as null without any error, and the app would read that as a missing value.
    if (!reply.is_object() || !shared::holdsOnlyFiniteNumbers(reply)) return std::string(kResponseEncodingFailed);
    try {
        // The strict handler throws on text that is not valid UTF-8, and the catch below turns
        // that into the fixed failure reply. An indent of -1 keeps the reply on one line, and
        // false leaves non-ASCII characters unescaped.
        return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return std::string(kResponseEncodingFailed);
    }
}

// Works on its own copy of the state and adds the outcome of the apply step. For example, an apply
// of {"status":"partial","helper_failure_summary":"x"} sets status to "partial" and message to
// "x". A state that is not an object is replaced by an empty one, so the keys can still be set.
nlohmann::json IPCManager::powerPolicyResponsePayload(nlohmann::json state, const nlohmann::json& apply) {
    if (!state.is_object()) state = nlohmann::json::object();
    std::string status = "ok";
    if (apply.is_object()) {
        if (auto it = apply.find("status"); it != apply.end() && it->is_string()) {
            const auto& text = it->get_ref<const std::string&>();
            // Only these two words are carried over. Any other text, or an apply that is not an
            // object, leaves the status at "ok".
            if (text == "partial" || text == "error") status = text;
        }
        if (auto it = apply.find("helper_failure_summary"); it != apply.end() && it->is_string())
            state["message"] = *it;
    }
    // Written last, so it replaces any status the state brought with it.
    state["status"] = status;
    return state;
}

std::optional<std::int32_t> IPCManager::peerProcessID(int socket) {
    // The kernel's record of who connected; nothing in the request can change it.
    struct ucred credentials {};
    // The length goes in as the buffer size and comes back as the number of bytes filled in, which
    // is why it is compared again after the call.
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
    // A short answer or a pid that is not positive names no usable process, so it counts as
    // unknown, just like a failed call.
    if (length != sizeof credentials || credentials.pid <= 0) return std::nullopt;
    return static_cast<std::int32_t>(credentials.pid);
}

std::string IPCManager::cloudAlertSettingsErrorResponse(const CloudAlertSettingsError& error) {
    using Kind = CloudAlertSettingsError::Kind;
    switch (error.kind) {
        case Kind::invalidUserId:
            return jsonResponse({{"status", "error"},
                                 {"code", "ERR_INVALID_USER_ID"},
                                 {"message",
                                  "user_id must be 1-128 characters when enabled and may contain letters, numbers, "
                                  "dot, underscore, at, colon, plus, or hyphen"}});
        case Kind::invalidWebhookURL:
            return jsonResponse({{"status", "error"},
                                 {"code", "ERR_INVALID_WEBHOOK_URL"},
                                 {"message", "webhook_url must be an HTTPS URL"}});
        case Kind::invalidInterval:
            // The limits go out as numbers, 60 seconds to one day, so the app can show them
            // without parsing a message. They are literals here, so a change to the accepted range
            // has to be made here as well.
            return jsonResponse({{"status", "error"},
                                 {"code", "ERR_INVALID_HEARTBEAT_INTERVAL"},
                                 {"minimum_interval_seconds", 60},
                                 {"maximum_interval_seconds", 86400}});
        case Kind::persistenceFailed:
            // The detail is outside text. If it is not valid UTF-8, jsonResponse drops this whole
            // reply for the fixed failure text.
            return jsonResponse({{"status", "error"},
                                 {"code", "ERR_CLOUD_ALERT_SETTINGS_PERSISTENCE"},
                                 {"message", "cloud alert settings persistence failed"},
                                 {"detail", error.detail}});
        // This kind shares the general reply, and its detail is not sent to the app.
        case Kind::secretStoreFailed: break;
    }
    return settingsUnknownErrorReply();
}

// The exception is deliberately left unnamed: its text does not reach the app, which gets only the
// general code.
std::string IPCManager::cloudAlertSettingsErrorResponse(const std::exception&) { return settingsUnknownErrorReply(); }

std::string IPCManager::cloudAlertQueueErrorResponse(const CloudAlertQueueError& error) {
    using Kind = CloudAlertQueueError::Kind;
    // A kind without a case falls through to the general queue error, so every path returns an
    // error reply.
    switch (error.kind) {
        case Kind::invalidAlert:
            return jsonResponse(
                {{"status", "error"},
                 {"code", "ERR_INVALID_LOCAL_ALERT"},
                 {"message", "kind, severity, title, and message are required; title <= 160 and message <= 2000"}});
        case Kind::persistenceFailed:
            return jsonResponse({{"status", "error"},
                                 {"code", "ERR_LOCAL_ALERT_QUEUE_PERSISTENCE"},
                                 {"message", "local alert queue persistence failed"},
                                 {"detail", error.detail}});
    }
    return queueUnknownErrorReply();
}

std::string IPCManager::cloudAlertQueueErrorResponse(const std::exception&) { return queueUnknownErrorReply(); }

// Lists names only and writes nothing. Eight files are always named; the two optional ones follow
// in a fixed order, so both flags together give ten. A file added to the bundle needs its name
// here too if the list is to stay true.
std::vector<std::string> IPCManager::diagnosticIncludedFiles(bool includeProcessNames, bool includeReportContext) {
    std::vector<std::string> files{"manifest.json", "system_summary.json", "app_runtime.json", "policy_snapshot.json",
                                   "events.jsonl",  "permissions.json",    "support_note.md",  "privacy_notice.txt"};
    if (includeProcessNames) files.push_back("process_summary.json");
    if (includeReportContext) files.push_back("report_context.json");
    return files;
}

}  // namespace quillmar::service
