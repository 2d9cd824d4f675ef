#pragma once

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

namespace quillmar::dashboard {

// The dashboard's one command to the daemon: hand fans, charging and sleep back to the
// system's defaults ("reset_to_vanilla").
class DashboardVanillaReset {
public:
    using Answer = std::optional<nlohmann::json>;

    virtual ~DashboardVanillaReset() = default;

    // Sends the request off the main queue and hands the daemon's reply (none when no reply
    // came) to `completion` on the main queue.
    virtual void resetToVanilla(std::function<void(const Answer&)> completion) = 0;
};

}  // namespace quillmar::dashboard
