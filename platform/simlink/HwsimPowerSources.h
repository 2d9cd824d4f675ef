#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/core/Clock.h"
#include "platform/power/PowerSources.h"
#include "platform/simlink/HwsimClient.h"

namespace quillmar::platform {

// The simulated Mac's power sources, asked afresh of quillmar-hwsim on every call. Without
// the simulator there is nothing to report: no sources and no battery entry.
//
// The callers ask about once a second, so one connection is kept and reused instead of one
// opened per call. It is opened again (and its listener checked again) once it breaks or the
// simulator restarts. Any thread: a call that finds the connection busy on another thread asks
// over a connection of its own rather than wait, so no call waits longer than one time-out.
class HwsimPowerSources final : public PowerSources {
public:
    explicit HwsimPowerSources(std::filesystem::path socket = HwsimProtocol::defaultSocketPath(),
                               std::chrono::milliseconds timeout = HwsimClient::kDefaultTimeout,
                               const Clock& clock = SystemClock::shared());

    std::vector<nlohmann::json> powerSourceDescriptions() override;
    std::optional<nlohmann::json> batteryRegistryProperties() override;

private:
    std::optional<nlohmann::json> query();
    // Over a new connection, kept when it stays usable; each step within `timeout`.
    std::optional<nlohmann::json> askOverNewConnection(std::chrono::milliseconds timeout);

    const std::filesystem::path socket_;
    const std::chrono::milliseconds timeout_;
    const Clock& clock_;
    std::mutex mutex_;  // guards client_ for the length of one exchange
    std::unique_ptr<HwsimClient> client_;
};

}  // namespace quillmar::platform
