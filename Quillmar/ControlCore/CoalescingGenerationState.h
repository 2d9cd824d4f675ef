#pragma once

#include <cstdint>
#include <optional>

namespace quillmar::controlcore {

// One fetch in flight at a time; a result counts only while its generation is still current.
struct CoalescingGenerationState {
    std::uint64_t generation = 0;
    std::optional<std::uint64_t> inFlightGeneration;
};

}  // namespace quillmar::controlcore
