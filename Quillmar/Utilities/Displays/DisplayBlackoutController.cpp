/*
 * Puts covers up through the surface and takes them down again, tracking them in `windows_` and
 * publishing the same identifiers in `coveredDisplays_`. The first cover brings the input monitors
 * with it and lifting the last one removes them. Clicks, watched input and other tools' notices
 * all end in restore() or restoreAll().
 */
#include "Quillmar/Utilities/Displays/DisplayBlackoutController.h"

namespace quillmar::utilities::displays {

DisplayBlackoutController::DisplayBlackoutController(BlackoutSurface& surface,
                                                     DisplayToolsNotificationCenter& notifications)
    : surface_(surface), notifications_(notifications) {
    // cover() posts this same notice with `this` as the object; without the test, covering a
    // second display would lift the first.
    observer_ = notifications_.addObserver(kWillPresentContent, [this](const void* object) {
        if (object != this) restoreAll();
    });
}

DisplayBlackoutController::~DisplayBlackoutController() {
    notifications_.removeObserver(observer_);
    restoreAll();
}

std::vector<std::uint32_t> DisplayBlackoutController::windowKeys() const {
    return {windows_.begin(), windows_.end()};
}

void DisplayBlackoutController::cover(std::uint32_t displayID) {
    if (windows_.contains(displayID)) return;
    bool connected = false;
    for (const auto& screen : surface_.screens())
        if (screen.id == displayID) {
            connected = true;
            break;
        }
    if (!connected) return;
    // Posted before the cover goes up, so other tools clear their content first, and after the
    // connection check, so a display that has gone disturbs none of them.
    notifications_.post(kWillPresentContent, this);
    surface_.showCover(displayID, [this, displayID] {
        if (isCoveringAll_)
            restoreAll();
        else
            restore(displayID);
    });
    windows_.insert(displayID);
    auto covered = coveredDisplays_.value();
    covered.insert(displayID);
    coveredDisplays_.set(std::move(covered));
    if (!keyMonitor_) installMonitors();
}

void DisplayBlackoutController::installMonitors() {
    const std::uint32_t mask = isCoveringAll_ ? kBlackoutAllMask : kBlackoutSingleMask;
    keyMonitor_ =
        surface_.installLocalMonitor(mask, [this](const BlackoutInputEvent& event) { return localEvent(event); });
    if (!isCoveringAll_) return;
    auto unavailable = surface_.installGlobalMonitor(mask, [this] { restoreAll(); });
    globalInputMonitor_ = !unavailable.has_value();
    if (unavailable) monitorNotice_.set(std::move(unavailable));
}

// While single displays are covered, Escape (type 10, code 53) lifts every cover and is consumed;
// other keys pass through.
bool DisplayBlackoutController::localEvent(const BlackoutInputEvent& event) {
    if (isCoveringAll_ || (event.type == kBlackoutKeyDown && event.keyCode == kBlackoutEscapeKey)) {
        restoreAll();
        return true;
    }
    return false;
}

void DisplayBlackoutController::restore(std::uint32_t displayID) {
    if (windows_.erase(displayID) > 0) surface_.removeCover(displayID);
    if (coveredDisplays_.value().contains(displayID)) {
        auto covered = coveredDisplays_.value();
        covered.erase(displayID);
        coveredDisplays_.set(std::move(covered));
    }
    if (!windows_.empty()) return;
    if (keyMonitor_) surface_.removeLocalMonitor();
    if (globalInputMonitor_) surface_.removeGlobalMonitor();
    keyMonitor_ = false;
    globalInputMonitor_ = false;
    isCoveringAll_ = false;
    if (monitorNotice_.value()) monitorNotice_.set(std::nullopt);
}

void DisplayBlackoutController::restoreAll() {
    // Loops over a copy, because restore() erases from `windows_`.
    for (const auto id : windowKeys()) restore(id);
}

void DisplayBlackoutController::coverAll() {
    restoreAll();
    // Set before the first cover(), which installs the monitors: their mask depends on this flag.
    isCoveringAll_ = true;
    std::vector<std::uint32_t> ids;
    for (const auto& screen : surface_.screens())
        if (screen.id) ids.push_back(*screen.id);
    for (const auto id : ids) cover(id);
    // With no cover up, restore() will not run to clear the flag, and a later single cover would
    // behave as a cover-all.
    if (windows_.empty()) isCoveringAll_ = false;
}

}  // namespace quillmar::utilities::displays
