/*
 * Creates and removes one virtual display and tells real external displays from virtual ones. A
 * start first checks that nothing runs and no real external display is online, then notes the
 * online ids, creates the display, applies its single mode and keeps it. Ids that are new
 * afterwards are remembered as its own, and mirroring is turned off last. Holding display_ is what
 * marks the display as running, so a failed start stores nothing. Outcomes are reported as console
 * lines, not as return values.
 */
#include "Quillmar/KeepAwake/VirtualDisplayManager.h"

#include <algorithm>
#include <iterator>

namespace quillmar::power {
namespace {

// Packs four characters into one number, the first in the highest byte; the array of 5 is the four
// letters and the closing null. "virt" gives 0x76697274.
constexpr std::uint32_t fourCharacterCode(const char (&code)[5]) {
    return (static_cast<std::uint32_t>(code[0]) << 24) | (static_cast<std::uint32_t>(code[1]) << 16) |
           (static_cast<std::uint32_t>(code[2]) << 8) | static_cast<std::uint32_t>(code[3]);
}

constexpr std::uint32_t kUnknownVendor = fourCharacterCode("unkn");
constexpr std::uint32_t kVirtualModel = fourCharacterCode("virt");
constexpr std::uint32_t kDefaultWidth = 3456;
constexpr std::uint32_t kDefaultHeight = 2234;
constexpr double kRefreshRate = 60.0;
// The physical size stays the same whatever resolution is used. At the default size, 3456 pixels
// over 345 mm is about 10 per millimetre, or 254 per inch.
constexpr double kWidthMillimetres = 345;
constexpr double kHeightMillimetres = 223;

}  // namespace

VirtualDisplayManager::VirtualDisplayManager(platform::Displays& displays, const controlcore::AppConsole& console)
    : displays_(displays), console_(console) {}

bool VirtualDisplayManager::isVirtualDisplayIdentity(std::uint32_t vendor, std::uint32_t model, std::uint32_t serial) {
    if (vendor == kUnknownVendor && model == kVirtualModel) return true;
    return vendor == vendorID && model == productID && serial == serialNumber;
}

// A list that cannot be read gives an empty set. The set keeps its ids sorted, which
// set_difference in startVirtualDisplay() needs.
std::set<platform::DisplayID> VirtualDisplayManager::rawNonBuiltInOnlineDisplayIDs() const {
    std::set<platform::DisplayID> ids;
    for (const auto& display : displays_.onlineDisplays().value_or(std::vector<platform::OnlineDisplay>{})) {
        if (!display.builtIn) ids.insert(display.id);
    }
    return ids;
}

bool VirtualDisplayManager::hasRealExternalDisplay(const std::set<platform::DisplayID>& excluding,
                                                   bool virtualDisplayRunning) const {
    // A list that cannot be read counts as no other display at all.
    const auto online = displays_.onlineDisplays().value_or(std::vector<platform::OnlineDisplay>{});
    std::vector<const platform::OnlineDisplay*> others;
    for (const auto& display : online) {
        if (!display.builtIn && !excluding.contains(display.id)) others.push_back(&display);
    }
    // The only other display is taken to be the virtual one.
    if (virtualDisplayRunning && excluding.empty() && others.size() < 2) return false;

    // Names are compared only when at least one online screen has one; otherwise the identity
    // numbers alone decide. Once names are in use, a display without a name still counts as real.
    const bool anyScreen =
        std::any_of(online.begin(), online.end(), [](const auto& display) { return display.screenName.has_value(); });
    for (const auto* display : others) {
        if (isVirtualDisplayIdentity(display->vendor, display->model, display->serial)) continue;
        if (!anyScreen) return true;
        if (display->screenName == displayName) continue;
        return true;
    }
    return false;
}

// Uses the main display's pixel size. If either side is below 1, both sides take the defaults, so
// a reading of 0x1080 gives 3456x2234.
std::pair<std::uint32_t, std::uint32_t> VirtualDisplayManager::detectBuiltInDisplayResolution() const {
    const auto size = displays_.mainDisplayPixelSize();
    if (size.width < 1 || size.height < 1) {
        print("VirtualDisplayManager: Using default resolution: 3456x2234");
        return {kDefaultWidth, kDefaultHeight};
    }
    print("VirtualDisplayManager: Built-in display detected: " + std::to_string(size.width) + "x" +
          std::to_string(size.height));
    return {size.width, size.height};
}

void VirtualDisplayManager::startVirtualDisplay() {
    if (display_) {
        print("VirtualDisplayManager: Already running.");
        return;
    }
    if (hasRealExternalDisplay(virtualDisplayIDs_, false)) {
        print("VirtualDisplayManager: Start skipped because a real external display is connected.");
        return;
    }
    // Must be read before the display is created: ids found afterwards but not here are taken as
    // the virtual display's, so {2} before and {2, 5} after gives {5}.
    const auto before = rawNonBuiltInOnlineDisplayIDs();
    const auto [width, height] = detectBuiltInDisplayResolution();
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    print("VirtualDisplayManager: Initializing " + size + " @ 60Hz (matched to built-in)...");

    auto display = displays_.createVirtualDisplay({.name = displayName,
                                                   .maxPixelsWide = width,
                                                   .maxPixelsHigh = height,
                                                   .widthMillimetres = kWidthMillimetres,
                                                   .heightMillimetres = kHeightMillimetres,
                                                   .productID = productID,
                                                   .vendorID = vendorID,
                                                   .serialNumber = serialNumber});
    if (!display) {
        print("VirtualDisplayManager: ❌ Failed to create CGVirtualDisplay.");
        return;
    }
    const platform::DisplayMode mode{.width = width, .height = height, .refreshRate = kRefreshRate};
    if (mode.width < 1 || mode.height < 1) {
        print("VirtualDisplayManager: ❌ Failed to create mode.");
        return;
    }
    // On failure the new display is dropped with the local variable and display_ stays empty, so a
    // later start can try again.
    if (!display->applySettings({mode})) {
        print("VirtualDisplayManager: ❌ Failed to apply settings.");
        return;
    }
    display_ = std::move(display);
    const auto after = rawNonBuiltInOnlineDisplayIDs();
    virtualDisplayIDs_.clear();
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::inserter(virtualDisplayIDs_, virtualDisplayIDs_.end()));
    print("VirtualDisplayManager: ✅ Virtual Clamshell Active (" + size + ")");
    disableMirroring();
}

// Destroying the object is what removes the display. The ids are cleared even if none ran, so the
// next start does not exclude stale ids from its check for real displays.
void VirtualDisplayManager::stopVirtualDisplay(PreferenceMonitor) {
    if (display_) {
        print("VirtualDisplayManager: Stopping Virtual Clamshell...");
        display_.reset();
    }
    virtualDisplayIDs_.clear();
}

// A failure is only logged; the virtual display keeps running either way.
void VirtualDisplayManager::disableMirroring() {
    const auto change = displays_.disableMirroring();
    if (!change.began) {
        print("VirtualDisplayManager: ⚠️ Could not begin display config");
        return;
    }
    if (change.error) {
        print("VirtualDisplayManager: ⚠️ Failed to disable mirroring (error: " + *change.error + ")");
        return;
    }
    print("VirtualDisplayManager: ✅ Mirroring disabled — extended mode (session only)");
}

}  // namespace quillmar::power
