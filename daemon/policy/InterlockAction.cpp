/*
 * Converts interlock actions to text and back through one table that both directions search, so a
 * new action needs an entry there and a larger array size.
 */
#include "daemon/policy/InterlockAction.h"

#include "shared/Text/RawValues.h"

namespace quillmar::policy {
namespace {

constexpr shared::RawValues<InterlockAction, 10> kNames{{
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
    // An action without a table entry is written as "none" and would therefore read back as no
    // action at all.
    return std::string(shared::rawValueIn(kNames, action).value_or("none"));
}

std::optional<InterlockAction> interlockActionFromRaw(std::string_view text) {
    return shared::caseOfRawValue(kNames, text);
}

}  // namespace quillmar::policy
