#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/display/Displays.h"

namespace quillmar::platform {

// One mode a display can show.
struct DisplayModeInfo {
    std::int32_t modeID = 0;  // the system's id of the mode, stable while the display is online
    std::int64_t width = 0;   // in points
    std::int64_t height = 0;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    double refreshRate = 0;  // hertz; 0 when the display has no nominal rate

    friend bool operator==(const DisplayModeInfo&, const DisplayModeInfo&) = default;
};

// What a display reports of itself (from its EDID), and whether it is the computer's own panel.
struct DisplayNumbers {
    std::uint32_t vendor = 0;
    std::uint32_t model = 0;
    std::uint32_t serial = 0;
    bool builtIn = false;

    friend bool operator==(const DisplayNumbers&, const DisplayNumbers&) = default;
};

// A display's top-left corner on the desktop (points, y downwards) and its rotation in degrees.
struct DisplayPlacement {
    double x = 0;
    double y = 0;
    double rotation = 0;
};

// A set of mode and origin changes made current together, or not at all.
class DisplayConfigurationChange {
public:
    virtual ~DisplayConfigurationChange() = default;
    virtual bool configureMode(DisplayID display, std::int32_t modeID) = 0;
    virtual bool configureOrigin(DisplayID display, std::int32_t x, std::int32_t y) = 0;
    // Makes the changes current for this login session; false when that failed.
    virtual bool complete() = 0;
    virtual void cancel() = 0;
};

// The arrangement of the online displays as the system keeps it: read a display at a time,
// changed through one configuration. Safe to call from several threads.
class DisplayConfiguration {
public:
    virtual ~DisplayConfiguration() = default;

    // The online displays; nothing when the list cannot be had.
    virtual std::optional<std::vector<DisplayID>> onlineDisplayIDs() = 0;
    // The display this one shows the picture of, if it mirrors one.
    virtual std::optional<DisplayID> mirroredSource(DisplayID display) = 0;
    virtual DisplayNumbers numbers(DisplayID display) = 0;
    virtual DisplayPlacement placement(DisplayID display) = 0;
    // Nothing when the display's mode cannot be read.
    virtual std::optional<DisplayModeInfo> currentMode(DisplayID display) = 0;
    virtual std::vector<DisplayModeInfo> modes(DisplayID display) = 0;
    // The name of the connector the display hangs on ("HDMI-1"), which is also the name the
    // desktop gives its screen; nothing when the display has none.
    virtual std::optional<std::string> connectorName(DisplayID) { return std::nullopt; }

    // The colour profile file assigned to the display, as a file URL; nothing when none is.
    virtual std::optional<std::string> colorProfileURL(DisplayID display) = 0;
    virtual bool setColorProfileURL(DisplayID display, const std::string& url) = 0;

    // Nothing when no configuration can be begun.
    virtual std::unique_ptr<DisplayConfigurationChange> beginConfiguration() = 0;

    // Why layouts cannot be read or changed in this session; nothing when they can.
    virtual std::optional<std::string> unavailableReason() = 0;
};

// Reports for every call that layouts are unavailable, and why (no X display, a Wayland session).
class UnavailableDisplayConfiguration final : public DisplayConfiguration {
public:
    explicit UnavailableDisplayConfiguration(std::string reason) : reason_(std::move(reason)) {}

    std::optional<std::vector<DisplayID>> onlineDisplayIDs() override { return std::nullopt; }
    std::optional<DisplayID> mirroredSource(DisplayID) override { return std::nullopt; }
    DisplayNumbers numbers(DisplayID) override { return {}; }
    DisplayPlacement placement(DisplayID) override { return {}; }
    std::optional<DisplayModeInfo> currentMode(DisplayID) override { return std::nullopt; }
    std::vector<DisplayModeInfo> modes(DisplayID) override { return {}; }
    std::optional<std::string> colorProfileURL(DisplayID) override { return std::nullopt; }
    bool setColorProfileURL(DisplayID, const std::string&) override { return false; }
    std::unique_ptr<DisplayConfigurationChange> beginConfiguration() override { return nullptr; }
    std::optional<std::string> unavailableReason() override { return reason_; }

private:
    std::string reason_;
};

}  // namespace quillmar::platform
