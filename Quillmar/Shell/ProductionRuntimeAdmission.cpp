/*
 * Turns the daemon's ownership reply into a decision through a chain of early returns, where the
 * first refusal that fits wins. The two helpers give nothing for a missing key, a wrong type or a
 * reply that is not an object, so malformed JSON ends in a refusal, not an exception. Admission is
 * the last return, reached with the channel "production" and a fence that is explicitly false.
 */
#include "Quillmar/Shell/ProductionRuntimeAdmission.h"

namespace quillmar::shell {
namespace {

std::optional<std::string> stringField(const nlohmann::json& reply, const char* key) {
    if (!reply.is_object()) return std::nullopt;
    const auto found = reply.find(key);
    if (found == reply.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<bool> boolField(const nlohmann::json& reply, const char* key) {
    if (!reply.is_object()) return std::nullopt;
    const auto found = reply.find(key);
    if (found == reply.end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

}  // namespace

ProductionRuntimeAdmission::Decision ProductionRuntimeAdmission::decide(const std::optional<nlohmann::json>& reply) {
    using enum Conflict;
    // No reply at all is the service case; a JSON null is still a reply and ends as a generic
    // conflict with channel "unknown".
    if (!reply) {
        return {.admitted = false,
                .serviceUnavailable = true,
                .conflict = none,
                .logLine = "Quillmar startup admission failed: runtime ownership readback unavailable"};
    }
    const auto channel = stringField(*reply, "channel");
    const auto fenced = boolField(*reply, "transition_fenced");
    const Conflict refusal = channel == "debug" ? debugRunning : generic;

    // An absent field does not equal true, so it passes here and is caught just before admission.
    // A fenced reply from channel "debug" is refused here, yet still as debugRunning.
    if (fenced == true) {
        return {.admitted = false,
                .serviceUnavailable = false,
                .conflict = refusal,
                .logLine = "Quillmar startup admission failed: runtime ownership transition is fenced"};
    }
    if (!channel || *channel != "production") {
        return {.admitted = false,
                .serviceUnavailable = false,
                .conflict = refusal,
                .logLine = "Quillmar startup admission failed: runtime channel is " + channel.value_or("unknown")};
    }
    // Production, but without the daemon saying the hand-over is settled: not admitted.
    if (!fenced) return {.admitted = false, .serviceUnavailable = false, .conflict = generic, .logLine = std::nullopt};
    return {.admitted = true, .serviceUnavailable = false, .conflict = none, .logLine = std::nullopt};
}

}  // namespace quillmar::shell
