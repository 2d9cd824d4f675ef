#pragma once

#include <cstdint>

namespace quillmar::store {

// The nearest of the offered sleep cut-offs (20, 30 … 80 %); a value halfway between two goes
// to the lower one. The settings file and the policy engine both go through it, so the cut-off
// in force is the one stored.
int normalizedSleepBatteryCutoff(std::int64_t value);

}  // namespace quillmar::store
