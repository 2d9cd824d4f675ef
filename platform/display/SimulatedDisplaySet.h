#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/display/BrightnessKeys.h"
#include "platform/display/DisplayConfiguration.h"
#include "platform/display/DisplayI2C.h"
#include "platform/display/SimulatedDDCMonitor.h"

namespace quillmar::platform {

// Displays kept in memory, for the display tools: a laptop's built-in panel and two external
// monitors, each with its EDID, modes and (for the monitors) a DDC/CI endpoint on an I2C bus of
// its own, plus the brightness keys. The tests' fake and the demo's displays under a private
// host root. Unplugging and plugging a monitor back gives it a new display id, as a real
// system does; what it reports of itself stays.
class SimulatedDisplaySet final : public DisplayConfiguration, public DisplayI2C, public BrightnessKeys {
public:
    struct Monitor {
        std::string name;
        DisplayNumbers numbers;
        std::vector<DisplayModeInfo> modes;
        std::int32_t currentModeID = 0;
        DisplayPlacement placement;
        std::vector<int> buses;                    // empty for the built-in panel
        std::shared_ptr<SimulatedDDCMonitor> ddc;  // nothing for the built-in panel
        std::optional<std::string> colorProfileURL;
        std::string connector{};  // what the desktop names its screen
    };
    struct Fault {
        bool listUnreadable = false;
        bool cannotBegin = false;
        bool completeFails = false;
        std::optional<DisplayID> modeUnreadable;
    };

    explicit SimulatedDisplaySet(const Clock& clock);

    // The three displays it starts with; ids 1 (panel, on "eDP-1"), 2 and 3 (monitors on buses 4
    // and 6, on "DP-1" and "HDMI-1").
    static constexpr DisplayID builtInID = 1;
    static constexpr DisplayID leftMonitorID = 2;
    static constexpr DisplayID rightMonitorID = 3;

    // DisplayConfiguration
    std::optional<std::vector<DisplayID>> onlineDisplayIDs() override;
    std::optional<DisplayID> mirroredSource(DisplayID display) override;
    DisplayNumbers numbers(DisplayID display) override;
    DisplayPlacement placement(DisplayID display) override;
    std::optional<DisplayModeInfo> currentMode(DisplayID display) override;
    std::vector<DisplayModeInfo> modes(DisplayID display) override;
    std::optional<std::string> connectorName(DisplayID display) override;
    std::optional<std::string> colorProfileURL(DisplayID display) override;
    bool setColorProfileURL(DisplayID display, const std::string& url) override;
    std::unique_ptr<DisplayConfigurationChange> beginConfiguration() override;
    std::optional<std::string> unavailableReason() override { return std::nullopt; }

    // DisplayI2C
    std::vector<int> busesFor(std::uint32_t vendor, std::uint32_t model, std::uint32_t serial) override;
    std::optional<std::vector<std::uint8_t>> transact(int bus, const std::vector<std::uint8_t>& message,
                                                      std::size_t replyCount) override;

    // BrightnessKeys
    bool start(std::function<void(BrightnessKey)> onKey) override;
    void stop() override;
    // A press of a brightness key, heard when listening.
    void press(BrightnessKey key);
    void setKeysAvailable(bool available);

    // Test controls.
    std::shared_ptr<SimulatedDDCMonitor> ddcMonitor(DisplayID display) const;
    std::optional<Monitor> monitor(DisplayID display) const;
    DisplayID plugIn(Monitor monitor);  // a new id
    std::optional<Monitor> unplug(DisplayID display);
    void setMirror(DisplayID mirror, std::optional<DisplayID> source);
    void setRotation(DisplayID display, double degrees);
    void setPlacement(DisplayID display, double x, double y);
    void setFault(Fault fault);
    void setFailingBus(int bus, bool failing);
    std::size_t completedConfigurations() const;

private:
    class Change;
    struct State {
        mutable std::mutex mutex;
        std::map<DisplayID, Monitor> displays;
        std::map<DisplayID, DisplayID> mirrors;
        std::set<int> failingBuses;
        DisplayID lastID = 0;
        Fault fault;
        std::size_t completed = 0;
        bool keysAvailable = true;
        std::function<void(BrightnessKey)> onKey;
    };
    std::shared_ptr<State> state_;
};

}  // namespace quillmar::platform
