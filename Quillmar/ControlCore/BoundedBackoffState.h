#pragma once

#include <optional>

namespace quillmar::controlcore {

// Retries with doubling delays, a fixed number of times: 1, 2, 4, 8, 16 seconds for five.
struct BoundedBackoffState {
    int attempt = 0;
    int maximumAttempts = 5;

    // The next delay in seconds, or none once the attempts are used up (the state is then
    // left alone).
    std::optional<double> nextDelay();
};

}  // namespace quillmar::controlcore
