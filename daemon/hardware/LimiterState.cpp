/*
 * Converts limiter states to their text names and back through one table, so both directions
 * agree. A new state needs a row here, or its name would come out as "normal".
 */
#include "daemon/hardware/LimiterState.h"

#include <array>

namespace quillmar::hardware {
namespace {

constexpr std::array<std::pair<LimiterState, const char*>, 4> kNames = {{
    {LimiterState::normal, "normal"},
    {LimiterState::thermalLockout, "thermalLockout"},
    {LimiterState::deepDischargeRecovery, "deepDischargeRecovery"},
    {LimiterState::appleOBCYield, "appleOBCYield"},
}};

}  // namespace

std::string limiterStateName(LimiterState state) {
    for (const auto& [candidate, name] : kNames) {
        if (candidate == state) return name;
    }
    return "normal";
}

std::optional<LimiterState> limiterStateNamed(const std::string& name) {
    for (const auto& [state, candidate] : kNames) {
        if (name == candidate) return state;
    }
    // The match is exact and case-sensitive; an unknown name is left to the caller.
    return std::nullopt;
}

}  // namespace quillmar::hardware
