#pragma once

#include <optional>
#include <string>

namespace quillmar::hardware {

// The charge limiter's safety state; its name is what apply records and event inputs report
// as "fsm_state" and what the daemon stores across restarts.
enum class LimiterState { normal, thermalLockout, deepDischargeRecovery, appleOBCYield };

std::string limiterStateName(LimiterState state);
std::optional<LimiterState> limiterStateNamed(const std::string& name);

}  // namespace quillmar::hardware
