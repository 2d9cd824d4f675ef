/*
 * Turns the attempt count into the next delay.
 */
#include "Quillmar/ControlCore/BoundedBackoffState.h"

#include <algorithm>
#include <cmath>

namespace quillmar::controlcore {

std::optional<double> BoundedBackoffState::nextDelay() {
    if (attempt >= maximumAttempts) return std::nullopt;
    // The exponent stops at 4, so later attempts stay at 16.
    const double delay = attempt < 0 ? 0.0 : std::pow(2.0, std::min(attempt, 4));
    ++attempt;
    return delay;
}

}  // namespace quillmar::controlcore
