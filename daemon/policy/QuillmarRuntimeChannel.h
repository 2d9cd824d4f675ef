#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmar::policy {

// Which app build owns hardware control. In JSON and on the socket: the raw value.
enum class QuillmarRuntimeChannel { production, debug };

std::string rawValue(QuillmarRuntimeChannel channel);
// Any text other than "production" or "debug" names no channel.
std::optional<QuillmarRuntimeChannel> runtimeChannelFromRaw(std::string_view text);

}  // namespace quillmar::policy
