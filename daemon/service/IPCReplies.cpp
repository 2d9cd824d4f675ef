/*
 * Turns reply objects and alert errors into the JSON text a client gets back. The error functions
 * build their object inline and pass it through jsonResponse, so the guard against values JSON
 * cannot carry sits in one place. The typed overloads pick a reply by the error's kind and end at
 * a shared unknown reply when no case returns. The std::exception overloads go straight to that
 * same reply. Nothing is kept between calls.
 */
#include "daemon/service/IPCReplies.h"

#include "shared/Json/JsonNumbers.h"

namespace quillmar::service {
namespace {

// Shared by both cloudAlertSettingsErrorResponse overloads, so an unmatched kind and a foreign
// exception look the same to a client.
std::string settingsUnknownErrorReply() {
    return jsonResponse({{"status", "error"},
                         {"code", "ERR_CLOUD_ALERT_SETTINGS_UNKNOWN"},
                         {"message", "cloud alert settings failed"}});
}

std::string queueUnknownErrorReply() {
    return jsonResponse(
        {{"status", "error"}, {"code", "ERR_LOCAL_ALERT_QUEUE_UNKNOWN"}, {"message", "local alert queue failed"}});
}

}  // namespace

std::string jsonResponse(const nlohmann::json& reply) {
    // The number check has to come before dump, which writes NaN and infinity as null instead of
    // throwing; the client would then see an empty value under an otherwise normal reply.
    if (!reply.is_object() || !shared::holdsOnlyFiniteNumbers(reply)) return std::string(kResponseEncodingFailed);
    try {
        // Indent -1 keeps the reply on one line. The strict handler makes dump throw on text that
        // is not UTF-8, so one bad byte in a "detail" string replaces the whole reply, its code
        // included, with the fixed fallback.
        return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return std::string(kResponseEncodingFailed);
    }
}

std::string cloudAlertSettingsErrorResponse(const CloudAlertSettingsError& error) {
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
            // Unlike its neighbours this reply has no "message": the client gets the bounds as
            // numbers, one minute to one day in seconds.
            return jsonResponse({{"status", "error"},
                                 {"code", "ERR_INVALID_HEARTBEAT_INTERVAL"},
                                 {"minimum_interval_seconds", 60},
                                 {"maximum_interval_seconds", 86400}});
        case Kind::persistenceFailed:
            return jsonResponse({{"status", "error"},
                                 {"code", "ERR_CLOUD_ALERT_SETTINGS_PERSISTENCE"},
                                 {"message", "cloud alert settings persistence failed"},
                                 {"detail", error.detail}});
        case Kind::secretStoreFailed: {
            // A webhook that could not be stored or removed leaves the settings unsaved; the
            // secret store's text names its own reason, never the secret.
            const auto secretKind = error.secretStoreError.kind;
            // Kinds such as emptySecret leave the switch here and get the unknown reply, without
            // the secret store's description.
            if (secretKind != KeychainSecretStoreError::Kind::saveFailed &&
                secretKind != KeychainSecretStoreError::Kind::deleteFailed) {
                break;
            }
            return jsonResponse({{"status", "error"},
                                 {"code", "ERR_CLOUD_ALERT_SETTINGS_PERSISTENCE"},
                                 {"message", "cloud alert settings persistence failed"},
                                 {"detail", error.secretStoreError.description()}});
        }
    }
    // There is no default label, so a kind added to the enum later also lands here until it has a
    // case of its own.
    return settingsUnknownErrorReply();
}

// The exception is left unnamed because its what() text is not passed on to the client.
std::string cloudAlertSettingsErrorResponse(const std::exception&) {
    return settingsUnknownErrorReply();
}

std::string cloudAlertQueueErrorResponse(const store::CloudAlertQueueError& error) {
    using Kind = store::CloudAlertQueueError::Kind;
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

std::string cloudAlertQueueErrorResponse(const std::exception&) {
    return queueUnknownErrorReply();
}

// Both texts are escaped as JSON strings, so quotes or line breaks in a message cannot break the
// reply.
std::string errorResponse(std::string_view code, std::string_view message) {
    return jsonResponse({{"status", "error"}, {"code", code}, {"message", message}});
}

}  // namespace quillmar::service
