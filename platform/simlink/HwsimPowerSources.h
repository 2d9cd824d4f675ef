#pragma once

#include <chrono>
#include <filesystem>

#include "platform/power/PowerSources.h"
#include "platform/simlink/HwsimClient.h"

namespace quillmar::platform {

// The simulated Mac's power sources, asked afresh of quillmar-hwsim on every call. Without
// the simulator there is nothing to report: no sources and no battery entry.
class HwsimPowerSources final : public PowerSources {
public:
    explicit HwsimPowerSources(std::filesystem::path socket = HwsimProtocol::defaultSocketPath(),
                               std::chrono::milliseconds timeout = HwsimClient::kDefaultTimeout);

    std::vector<nlohmann::json> powerSourceDescriptions() override;
    std::optional<nlohmann::json> batteryRegistryProperties() override;

private:
    std::optional<nlohmann::json> query();

    std::filesystem::path socket_;
    std::chrono::milliseconds timeout_;
};

}  // namespace quillmar::platform
