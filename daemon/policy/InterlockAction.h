#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmar::policy {

// What an interlock asks the engine to do. The text form is the case name, used on the
// socket and in the smoke results.
enum class InterlockAction {
    none,
    restoreFanAuto,
    fanBlindMode,
    fanMax,
    chargeBlock,
    chargeAllow,
    rejectRequest,
    safeFallback,
    releaseSleepAssertion,
    scram,
};

std::string rawValue(InterlockAction action);
// Any text other than a case name is refused.
std::optional<InterlockAction> interlockActionFromRaw(std::string_view text);

}  // namespace quillmar::policy
