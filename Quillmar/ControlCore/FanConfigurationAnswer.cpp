/*
 * Sorts a daemon reply into three outcomes: none is unreachable, an ok status accepted, anything
 * else a refusal.
 */
#include "Quillmar/ControlCore/FanConfigurationAnswer.h"

#include "shared/DaemonLink/ReplyFields.h"

namespace quillmar::controlcore {

FanConfigurationAnswer FanConfigurationAnswer::fromReply(const std::optional<nlohmann::json>& reply) {
    // Tested first because the refusal below dereferences the reply.
    if (!reply) return {};
    if (shared::ReplyFields::isOk(reply)) return {Outcome::accepted, {}};
    return {Outcome::refused, shared::ReplyFields::text(*reply, "message").value_or("")};
}

}  // namespace quillmar::controlcore
