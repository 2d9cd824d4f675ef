#include "daemon/policy/InterlockAction.h"

#include <array>
#include <utility>

namespace quillmar::policy {
namespace {

constexpr std::array<std::pair<InterlockAction, std::string_view>, 10> kNames{{
    {InterlockAction::none, "none"},
    {InterlockAction::restoreFanAuto, "restoreFanAuto"},
    {InterlockAction::fanBlindMode, "fanBlindMode"},
    {InterlockAction::fanMax, "fanMax"},
    {InterlockAction::chargeBlock, "chargeBlock"},
    {InterlockAction::chargeAllow, "chargeAllow"},
    {InterlockAction::rejectRequest, "rejectRequest"},
    {InterlockAction::safeFallback, "safeFallback"},
    {InterlockAction::releaseSleepAssertion, "releaseSleepAssertion"},
    {InterlockAction::scram, "scram"},
}};

}  // namespace

std::string rawValue(InterlockAction action) {
    for (const auto& [value, name] : kNames) {
        if (value == action) return std::string(name);
    }
    return "none";
}

std::optional<InterlockAction> interlockActionFromRaw(std::string_view text) {
    for (const auto& [value, name] : kNames) {
        if (name == text) return value;
    }
    return std::nullopt;
}

}  // namespace quillmar::policy
