#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/display/DisplayConfiguration.h"

namespace quillmar::platform {

// The displays of an X server through RandR 1.2 or later, on a connection of its own, where a
// refused request fails its call and a lost server fails every later one, never the app. A
// display's id is its RandR output; the online displays are the connected outputs that show a
// picture; their numbers come from the EDID the output carries. A display's colour profile is
// given to the X server by the X ICC profile convention (the root window's "_ICC_PROFILE"
// properties), where colour-managed clients read it.
class XRandRDisplayConfiguration final : public DisplayConfiguration {
public:
    // Nothing, with the reason, when the display cannot be opened or has no RandR 1.2.
    static std::unique_ptr<XRandRDisplayConfiguration> open(const std::string& displayName, std::string& whyNot);
    ~XRandRDisplayConfiguration() override;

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
    // Once the X server has gone, why nothing can be read or changed any more.
    std::optional<std::string> unavailableReason() override;

    struct Connection;  // the X connection, kept out of this header (Xlib defines None, Bool …)

private:
    class Change;
    explicit XRandRDisplayConfiguration(std::unique_ptr<Connection> connection);

    std::shared_ptr<Connection> x_;
};

}  // namespace quillmar::platform
