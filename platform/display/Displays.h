#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::platform {

// Identifies a display while it is online.
using DisplayID = std::uint32_t;

// A display's place on the desktop, in points.
struct DisplayFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const DisplayFrame&, const DisplayFrame&) = default;
};

// One display the system has online.
struct OnlineDisplay {
    DisplayID id = 0;
    bool builtIn = false;  // the Mac's own panel
    bool active = true;    // drawn on (an asleep or mirrored-away display is online but not active)
    // The identity numbers the display reports.
    std::uint32_t vendor = 0;
    std::uint32_t model = 0;
    std::uint32_t serial = 0;
    std::uint32_t pixelsWide = 0;
    std::uint32_t pixelsHigh = 0;
    // The screen the desktop shows on it: its name and frame; nothing when it has none.
    std::optional<std::string> screenName{};
    DisplayFrame frame{};
};

// What a virtual display is made from.
struct VirtualDisplayDescriptor {
    std::string name{};
    std::uint32_t maxPixelsWide = 0;
    std::uint32_t maxPixelsHigh = 0;
    double widthMillimetres = 0;
    double heightMillimetres = 0;
    std::uint32_t productID = 0;
    std::uint32_t vendorID = 0;
    std::uint32_t serialNumber = 0;
};

struct DisplayMode {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double refreshRate = 0;
};

// A virtual display the app made: it exists exactly as long as this object does.
class VirtualDisplay {
public:
    virtual ~VirtualDisplay() = default;
    // Gives the display exactly these modes; false when they cannot be applied.
    virtual bool applySettings(const std::vector<DisplayMode>& modes) = 0;
};

// The system's displays: which are online, the main display's size, virtual displays and the
// mirroring between displays. Called on the interface's thread only.
class Displays {
public:
    struct MirroringChange {
        bool began = false;                  // a configuration could be started
        std::optional<std::string> error{};  // completing it failed
    };

    virtual ~Displays() = default;

    // Nothing when the list cannot be had.
    virtual std::optional<std::vector<OnlineDisplay>> onlineDisplays() = 0;
    // The main display's size in pixels; 0 × 0 when it cannot be measured.
    virtual DisplayMode mainDisplayPixelSize() = 0;

    // A new virtual display with the descriptor's identity and name; nothing when it cannot be
    // made (see virtualDisplayUnavailableReason).
    virtual std::unique_ptr<VirtualDisplay> createVirtualDisplay(const VirtualDisplayDescriptor& descriptor) = 0;
    // Why this session cannot make virtual displays; nothing when it can.
    virtual std::optional<std::string> virtualDisplayUnavailableReason() = 0;

    // Makes every active display show its own desktop (mirrors none), until the user logs out.
    virtual MirroringChange disableMirroring() = 0;
};

}  // namespace quillmar::platform
