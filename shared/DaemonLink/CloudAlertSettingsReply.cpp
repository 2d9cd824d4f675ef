/*
 * Decodes the daemon's cloud alert replies into settings, and sorts the answer to a change into
 * saved, refused or unreachable.
 */
#include "shared/DaemonLink/CloudAlertSettingsReply.h"

#include "shared/DaemonLink/DaemonFields.h"
#include "shared/DaemonLink/ReplyFields.h"

namespace quillmar::shared {

std::optional<CloudAlertSettings> CloudAlertSettings::fromReply(const nlohmann::json& reply) {
    using namespace ReplyFields;
    const auto enabled = boolean(reply, DaemonField::enabled);
    if (!enabled) return std::nullopt;
    // Only "enabled" is required. A reply with nothing else gives an interval of 300 seconds, an
    // empty user id and no webhook.
    return CloudAlertSettings{
        .enabled = *enabled,
        .userID = text(reply, DaemonField::userID).value_or(""),
        .intervalSeconds = integer(reply, DaemonField::intervalSeconds).value_or(kDefaultIntervalSeconds),
        .webhookConfigured = boolean(reply, "webhook_configured").value_or(false),
        .webhookRedacted = text(reply, "webhook_url_redacted").value_or(""),
    };
}

CloudAlertSettingsAnswer CloudAlertSettingsAnswer::fromReply(const std::optional<nlohmann::json>& reply) {
    if (!reply) return {};
    // A saved answer can still have an empty kept, when the reply lacks "enabled", so check it
    // apart from the kind.
    if (ReplyFields::isOk(reply)) return {Kind::saved, CloudAlertSettings::fromReply(*reply), std::nullopt};
    return {Kind::refused, std::nullopt, ReplyFields::text(*reply, DaemonField::code)};
}

}  // namespace quillmar::shared
