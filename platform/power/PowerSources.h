#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace quillmar::platform {

// The system's power-source information: one text-keyed description per source ("Current
// Capacity", "Max Capacity", "Is Charging", "Power Source State", "Time to Empty",
// "AdapterDetailsWatts" …, with integer, boolean, text and number values as the system
// reports them) and the battery's registry properties ("AppleRawMaxCapacity",
// "DesignCapacity", "CycleCount" …).
class PowerSources {
public:
    virtual ~PowerSources() = default;

    // Every source in the system's order; empty when the machine has none (a desktop) or the
    // information cannot be had.
    virtual std::vector<nlohmann::json> powerSourceDescriptions() = 0;
    // Absent when the machine has no battery entry or it cannot be read.
    virtual std::optional<nlohmann::json> batteryRegistryProperties() = 0;

    // Both answers of one look at the machine.
    struct Reading {
        std::vector<nlohmann::json> descriptions;
        std::optional<nlohmann::json> registry;
    };
    // The descriptions and the registry properties together: a machine that answers both from
    // the same battery reads it once. By default, the two asked one after the other.
    virtual Reading read();

    // The same look, shared: a machine that keeps its answers while they read as before hands
    // back the very same reading, so whoever keeps what it made of one need not make it again.
    // By default, a new reading each time.
    virtual std::shared_ptr<const Reading> sharedReading();
    // The descriptions alone, and the registry properties alone, shared as `sharedReading`
    // shares them. By default, new ones each time, each asked without the other.
    virtual std::shared_ptr<const std::vector<nlohmann::json>> sharedDescriptions();
    virtual std::shared_ptr<const std::optional<nlohmann::json>> sharedRegistry();

    // The description of the first source, the only one callers look at.
    std::optional<nlohmann::json> firstPowerSourceDescription();
};

}  // namespace quillmar::platform
