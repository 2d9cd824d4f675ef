#pragma once

#include <cstdint>
#include <string>

namespace quillmar::controlcore {

// Process activities that keep the system from napping the app.
class ProcessActivities {
public:
    using Token = std::uint64_t;

    // User-initiated work that still lets the system sleep when idle.
    static constexpr std::uint64_t userInitiatedAllowingIdleSystemSleep = 0xFFFFFF;

    virtual ~ProcessActivities() = default;

    virtual Token beginActivity(std::uint64_t options, const std::string& reason) = 0;
    virtual void endActivity(Token token) = 0;
};

}  // namespace quillmar::controlcore
