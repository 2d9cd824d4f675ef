/*
 * Translates states to their stored names and back through one table, and tells which states count
 * as a drop.
 */
#include "Quillmar/Utilities/Network/UtilityNetworkState.h"

#include <array>
#include <utility>

namespace quillmar::utilities::network {
namespace {

// A new state needs a row here and a larger size; without them it is written as "unknown" and
// cannot be read back.
constexpr std::array<std::pair<UtilityNetworkState, std::string_view>, 5> kNames{{
    {UtilityNetworkState::online, "online"},
    {UtilityNetworkState::offline, "offline"},
    {UtilityNetworkState::localOnly, "localOnly"},
    {UtilityNetworkState::captivePortal, "captivePortal"},
    {UtilityNetworkState::unknown, "unknown"},
}};

}  // namespace

std::string_view rawValue(UtilityNetworkState state) {
    for (const auto& [value, name] : kNames)
        if (value == state) return name;
    return "unknown";
}

std::optional<UtilityNetworkState> networkStateFromRawValue(std::string_view raw) {
    for (const auto& [value, name] : kNames)
        if (name == raw) return value;
    return std::nullopt;
}

// unknown is left out, so a probe without an answer does not count as a lost connection.
bool isDropState(UtilityNetworkState state) {
    return state == UtilityNetworkState::offline || state == UtilityNetworkState::localOnly ||
           state == UtilityNetworkState::captivePortal;
}

}  // namespace quillmar::utilities::network
