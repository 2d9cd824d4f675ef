#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmar::utilities::network {

// What the network monitor last concluded; its name is what the drop log stores.
enum class UtilityNetworkState { online, offline, localOnly, captivePortal, unknown };

std::string_view rawValue(UtilityNetworkState state);
// Exactly the five names; nothing for anything else.
std::optional<UtilityNetworkState> networkStateFromRawValue(std::string_view raw);
// offline, localOnly and captivePortal: the connection is down.
bool isDropState(UtilityNetworkState state);

}  // namespace quillmar::utilities::network
