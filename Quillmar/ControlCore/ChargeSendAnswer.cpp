#include "Quillmar/ControlCore/ChargeSendAnswer.h"

#include "shared/DaemonLink/ReplyFields.h"

namespace quillmar::controlcore {

ChargeSendAnswer ChargeSendAnswer::ofReply(const std::optional<nlohmann::json>& reply) {
    if (!reply) return {};
    const auto epoch = shared::ReplyFields::integer(*reply, "battery_policy_epoch");
    // A reply that carries the power-policy state was given after the change was stored; a
    // bare error was given instead of storing it.
    if (epoch || shared::ReplyFields::isOk(reply) || reply->contains("last_charge_apply"))
        return {Storage::stored, epoch};
    return {Storage::refused, std::nullopt};
}

ConfigurationOutcome ChargeSendAnswer::outcomeOf(const std::optional<nlohmann::json>& reply) {
    if (!reply) return ConfigurationOutcome::unreachable;
    if (shared::ReplyFields::isOk(reply)) return ConfigurationOutcome::accepted;
    const bool namesEpoch = shared::ReplyFields::integer(*reply, "battery_policy_epoch").has_value();
    if (namesEpoch && !reply->contains("code")) return ConfigurationOutcome::accepted;
    return shared::ReplyFields::text(*reply, "status") == "partial" ? ConfigurationOutcome::partial
                                                                    : ConfigurationOutcome::refused;
}

}  // namespace quillmar::controlcore
