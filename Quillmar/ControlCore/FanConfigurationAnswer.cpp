#include "Quillmar/ControlCore/FanConfigurationAnswer.h"

#include "Quillmar/ControlCore/ReplyFields.h"

namespace quillmar::controlcore {

FanConfigurationAnswer FanConfigurationAnswer::fromReply(const std::optional<nlohmann::json>& reply) {
    if (!reply) return {};
    if (ReplyFields::isOk(reply)) return {Outcome::accepted, {}};
    return {Outcome::refused, ReplyFields::text(*reply, "message").value_or("")};
}

}  // namespace quillmar::controlcore
