/*
 * Converts the runtime channel to its text and back; matching is exact and case-sensitive, so
 * "Debug" gives an empty optional.
 */
#include "daemon/policy/QuillmarRuntimeChannel.h"

namespace quillmar::policy {

std::string rawValue(QuillmarRuntimeChannel channel) {
    return channel == QuillmarRuntimeChannel::debug ? "debug" : "production";
}

std::optional<QuillmarRuntimeChannel> runtimeChannelFromRaw(std::string_view text) {
    if (text == "production") return QuillmarRuntimeChannel::production;
    if (text == "debug") return QuillmarRuntimeChannel::debug;
    return std::nullopt;
}

}  // namespace quillmar::policy
