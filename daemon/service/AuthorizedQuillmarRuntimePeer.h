#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace quillmar::service {

// Which of the two signed app builds is on the other end of a connection; absent for any
// other process. Decided by code signature only, never by anything the request says.
enum class AuthorizedQuillmarRuntimePeer { production, debug };

std::string_view describe(AuthorizedQuillmarRuntimePeer peer);

// The production test comes first, so a process satisfying both requirements is the
// production app. `satisfies(isDebugRequirement)` answers one signature question.
std::optional<AuthorizedQuillmarRuntimePeer> identifyAuthorizedPeer(
    std::optional<std::int32_t> pid, const std::function<bool(bool isDebugRequirement)>& satisfies);

}  // namespace quillmar::service
