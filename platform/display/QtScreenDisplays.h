#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/display/Displays.h"

namespace quillmar::platform {

// The desktop's displays as the windowing system shows them to Qt: one per screen, the laptop
// panel recognised by its connector (eDP, LVDS, DSI). This session has no way to make virtual
// displays or to change mirroring, and says so. Interface thread only, with a Qt application.
class QtScreenDisplays final : public Displays {
public:
    std::optional<std::vector<OnlineDisplay>> onlineDisplays() override;
    DisplayMode mainDisplayPixelSize() override;
    std::unique_ptr<VirtualDisplay> createVirtualDisplay(const VirtualDisplayDescriptor& descriptor) override;
    std::optional<std::string> virtualDisplayUnavailableReason() override;
    MirroringChange disableMirroring() override;

    // Whether a connector name ("eDP-1") is a laptop's built-in panel.
    static bool isBuiltInConnector(std::string_view connector);
    // The EDID vendor number of a three-letter manufacturer code ("DEL"); 0 for anything else.
    static std::uint32_t vendorNumber(std::string_view manufacturer);

private:
    DisplayID idFor(const std::string& connector);

    std::map<std::string, DisplayID> ids_;  // stable while the app runs
};

}  // namespace quillmar::platform
