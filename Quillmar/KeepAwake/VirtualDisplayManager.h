#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/ControlCore/KeepAwakeRuntime.h"
#include "platform/display/Displays.h"

namespace quillmar::power {

// Makes a virtual display that stands in for an external monitor, so the Mac keeps a display
// to run on while its lid is closed (the virtual clamshell). It has the built-in panel's
// resolution at 60 Hz, is made only while no real external display is connected, and while
// it runs every display shows its own desktop (no mirroring). Main thread only.
class VirtualDisplayManager {
public:
    using PreferenceMonitor = controlcore::KeepAwakeRuntime::PreferenceMonitor;

    static constexpr const char* displayName = "Quillmar Virtual Clamshell";
    static constexpr std::uint32_t productID = 0x1234;
    static constexpr std::uint32_t vendorID = 0x5678;
    static constexpr std::uint32_t serialNumber = 1;

    VirtualDisplayManager(platform::Displays& displays, const controlcore::AppConsole& console);

    VirtualDisplayManager(const VirtualDisplayManager&) = delete;
    VirtualDisplayManager& operator=(const VirtualDisplayManager&) = delete;

    // Whether the virtual display runs.
    bool hasDisplay() const { return display_ != nullptr; }
    // The display ids that appeared when it was made.
    const std::set<platform::DisplayID>& virtualDisplayIDs() const { return virtualDisplayIDs_; }
    // Why this session cannot run one; nothing when it can.
    std::optional<std::string> unavailableReason() const { return displays_.virtualDisplayUnavailableReason(); }

    // Makes the display unless one runs or a real external display is connected.
    void startVirtualDisplay();
    // Removes it; the preference monitor has no part in it.
    void stopVirtualDisplay(PreferenceMonitor preferenceMonitor = PreferenceMonitor::release);

    // Whether an online display is connected that is not built in, not excluded and not a
    // virtual display (this app's or another's).
    bool hasRealExternalDisplay(const std::set<platform::DisplayID>& excluding, bool virtualDisplayRunning) const;

    // The identity numbers of a virtual display: vendor "unkn" with model "virt", or this app's.
    static bool isVirtualDisplayIdentity(std::uint32_t vendor, std::uint32_t model, std::uint32_t serial);

private:
    std::set<platform::DisplayID> rawNonBuiltInOnlineDisplayIDs() const;
    std::pair<std::uint32_t, std::uint32_t> detectBuiltInDisplayResolution() const;
    void disableMirroring();
    void print(const std::string& line) const { console_.print(line); }

    platform::Displays& displays_;
    const controlcore::AppConsole& console_;
    std::unique_ptr<platform::VirtualDisplay> display_;
    std::set<platform::DisplayID> virtualDisplayIDs_;
};

}  // namespace quillmar::power
