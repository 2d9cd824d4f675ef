#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/power/PowerSources.h"

namespace quillmar::wiring {

// The machine's power sources, asked by the policy tick, and what they last answered, for
// whoever must not wait on the machine (the socket's replies). An answer with no source is not
// remembered over one with sources: a battery does not leave a Mac, a machine that stops
// answering does.
class RememberedPowerSources final : public platform::PowerSources {
public:
    explicit RememberedPowerSources(platform::PowerSources& machine) : machine_(machine) {}
    RememberedPowerSources(const RememberedPowerSources&) = delete;
    RememberedPowerSources& operator=(const RememberedPowerSources&) = delete;

    // Ask the machine, and remember.
    std::vector<nlohmann::json> powerSourceDescriptions() override;
    std::optional<nlohmann::json> batteryRegistryProperties() override;
    std::shared_ptr<const std::vector<nlohmann::json>> sharedDescriptions() override;
    std::shared_ptr<const std::optional<nlohmann::json>> sharedRegistry() override;

    // The last answers, never asking the machine.
    platform::PowerSources& remembered() { return view_; }

private:
    class View final : public platform::PowerSources {
    public:
        explicit View(RememberedPowerSources& owner) : owner_(owner) {}
        std::vector<nlohmann::json> powerSourceDescriptions() override;
        std::optional<nlohmann::json> batteryRegistryProperties() override;

    private:
        RememberedPowerSources& owner_;
    };

    platform::PowerSources& machine_;
    View view_{*this};
    std::mutex lock_;
    std::shared_ptr<const std::vector<nlohmann::json>> descriptions_;  // never empty when set
    std::shared_ptr<const std::optional<nlohmann::json>> registry_;    // never absent when set
};

}  // namespace quillmar::wiring
