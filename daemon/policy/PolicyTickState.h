#pragma once

#include <cstdint>

#include "shared/LLM/LLMState.h"

namespace quillmar::policy {

// What the tick has counted and observed so far. The engine keeps it on the runtime-control
// queue; the fan policy reads it there.
struct PolicyTickState {
    std::uint64_t count = 0;
    shared::LLMState localModel = shared::LLMState::idle;
    // An interlock acted on charging this tick: the battery policy sits this one out.
    bool interlockBatteryActionThisTick = false;
};

}  // namespace quillmar::policy
