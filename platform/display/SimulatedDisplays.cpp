/*
 * Keeps a list of online displays in a State shared between the simulator and the virtual displays
 * it hands out. Creating a virtual display adds an entry to the list and destroying its object
 * removes it again, so the object's lifetime is the display's time online. The setters choose
 * which calls fail, and the plain getters let a test see what happened. Access to State goes
 * through its mutex.
 */
#include "platform/display/SimulatedDisplays.h"

#include <algorithm>

namespace quillmar::platform {

// The owner's handle to one virtual display. Holding State by shared pointer lets it be dropped
// safely after the SimulatedDisplays that made it.
class SimulatedDisplays::SimulatedVirtualDisplay final : public VirtualDisplay {
public:
    SimulatedVirtualDisplay(std::shared_ptr<State> state, DisplayID id) : state_(std::move(state)), id_(id) {}

    // Takes the display offline. The lock is a local and is released before the members are
    // destroyed, so the mutex is unlocked before the last reference to State can go.
    ~SimulatedVirtualDisplay() override {
        std::lock_guard lock(state_->mutex);
        auto& displays = state_->displays;
        displays.erase(std::remove_if(displays.begin(), displays.end(),
                                      [this](const OnlineDisplay& display) { return display.id == id_; }),
                       displays.end());
        state_->virtualDisplays.erase(id_);
    }

    bool applySettings(const std::vector<DisplayMode>& modes) override {
        std::lock_guard lock(state_->mutex);
        // An empty list is refused like a forced refusal, and neither adds to the record.
        if (state_->modesRefused || modes.empty()) return false;
        // Appended to one list for all virtual displays. The display's own entry keeps the size it
        // was created with.
        state_->appliedModes.insert(state_->appliedModes.end(), modes.begin(), modes.end());
        return true;
    }

private:
    std::shared_ptr<State> state_;
    DisplayID id_;
};

// The panel's id 1 also sets lastID, so the next display made without an id gets 2.
SimulatedDisplays::SimulatedDisplays() : state_(std::make_shared<State>()) {
    addDisplay(builtInPanel());
}

// The frame is half the pixel size in each direction, 3456 / 2 = 1728 and 2234 / 2 = 1117, as on a
// screen with a scale of 2.
OnlineDisplay SimulatedDisplays::builtInPanel() {
    return {.id = 1,
            .builtIn = true,
            .vendor = 0x610,
            .model = 0xA050,
            .serial = 0,
            .pixelsWide = 3456,
            .pixelsHigh = 2234,
            .screenName = "Built-in Retina Display",
            .frame = {.x = 0, .y = 0, .width = 1728, .height = 1117}};
}

std::optional<std::vector<OnlineDisplay>> SimulatedDisplays::onlineDisplays() {
    std::lock_guard lock(state_->mutex);
    // nullopt stands for a failed reading; an empty vector means that no display is online.
    if (!state_->listReadable) return std::nullopt;
    return state_->displays;
}

// Takes the first display in the list. New ones are added at the end, so the panel stays main
// until it is removed, and then the next in line takes over. The refresh rate is a fixed 60.
DisplayMode SimulatedDisplays::mainDisplayPixelSize() {
    std::lock_guard lock(state_->mutex);
    if (state_->mainUnmeasurable || state_->displays.empty()) return {};
    // The main display is the one at the desktop's origin: the built-in panel while no other
    // display takes its place.
    const auto& main = state_->displays.front();
    return {.width = main.pixelsWide, .height = main.pixelsHigh, .refreshRate = 60.0};
}

std::unique_ptr<VirtualDisplay> SimulatedDisplays::createVirtualDisplay(const VirtualDisplayDescriptor& descriptor) {
    std::lock_guard lock(state_->mutex);
    if (state_->virtualUnavailable) return nullptr;
    // Finds the right edge of the desktop so the new display overlaps nothing. Starting from 0
    // also covers an empty list.
    double right = 0;
    for (const auto& display : state_->displays) right = std::max(right, display.frame.x + display.frame.width);
    // The frame is half the maximum pixels: beside the panel alone, a 3840 × 2160 descriptor gives
    // id 2 at x = 1728, sized 1920 × 1080, and the next display would start at 3648.
    OnlineDisplay display{
        .id = ++state_->lastID,
        .builtIn = false,
        .vendor = descriptor.vendorID,
        .model = descriptor.productID,
        .serial = descriptor.serialNumber,
        .pixelsWide = descriptor.maxPixelsWide,
        .pixelsHigh = descriptor.maxPixelsHigh,
        .screenName = descriptor.name,
        .frame = {
            .x = right, .y = 0, .width = descriptor.maxPixelsWide / 2.0, .height = descriptor.maxPixelsHigh / 2.0}};
    state_->displays.push_back(display);
    state_->virtualDisplays.insert(display.id);
    return std::make_unique<SimulatedVirtualDisplay>(state_, display.id);
}

std::optional<std::string> SimulatedDisplays::virtualDisplayUnavailableReason() {
    std::lock_guard lock(state_->mutex);
    return state_->virtualUnavailable;
}

// Has three outcomes: not begun, begun but failed with the error, or begun and done. Mirrors are
// cleared only in the last.
Displays::MirroringChange SimulatedDisplays::disableMirroring() {
    std::lock_guard lock(state_->mutex);
    if (!state_->mirroringAvailable) return {};
    if (state_->mirroringError) return {.began = true, .error = state_->mirroringError};
    state_->mirrors.clear();
    return {.began = true};
}

DisplayID SimulatedDisplays::addDisplay(OnlineDisplay display) {
    std::lock_guard lock(state_->mutex);
    // A given id is kept without a check against the list, so the caller must choose one not in
    // use.
    if (display.id == 0) display.id = state_->lastID + 1;
    // Keeps generated ids above those given: after adding id 7, the next one made is 8. Adding a
    // lower id doesn't move the count back.
    state_->lastID = std::max(state_->lastID, display.id);
    state_->displays.push_back(display);
    return display.id;
}

// Does nothing for an unknown id. A virtual display removed this way leaves the list but stays in
// virtualDisplayCount() until its object is dropped.
void SimulatedDisplays::removeDisplay(DisplayID id) {
    std::lock_guard lock(state_->mutex);
    auto& displays = state_->displays;
    displays.erase(std::remove_if(displays.begin(), displays.end(),
                                  [id](const OnlineDisplay& display) { return display.id == id; }),
                   displays.end());
}

void SimulatedDisplays::setListReadable(bool readable) {
    std::lock_guard lock(state_->mutex);
    state_->listReadable = readable;
}

void SimulatedDisplays::setMainDisplayUnmeasurable(bool unmeasurable) {
    std::lock_guard lock(state_->mutex);
    state_->mainUnmeasurable = unmeasurable;
}

void SimulatedDisplays::setVirtualDisplayUnavailable(std::optional<std::string> reason) {
    std::lock_guard lock(state_->mutex);
    state_->virtualUnavailable = std::move(reason);
}

// Read on each applySettings() call, so it also affects virtual displays that already exist.
void SimulatedDisplays::setVirtualDisplayModesRefused(bool refused) {
    std::lock_guard lock(state_->mutex);
    state_->modesRefused = refused;
}

// The error matters only while `available` is true, since disableMirroring() checks availability
// first.
void SimulatedDisplays::setMirroringConfiguration(bool available, std::optional<std::string> error) {
    std::lock_guard lock(state_->mutex);
    state_->mirroringAvailable = available;
    state_->mirroringError = std::move(error);
}

void SimulatedDisplays::setMirror(DisplayID mirror, DisplayID source) {
    std::lock_guard lock(state_->mutex);
    state_->mirrors.insert({mirror, source});
}

// Reads the list even when setListReadable(false) makes onlineDisplays() fail.
std::vector<OnlineDisplay> SimulatedDisplays::displays() const {
    std::lock_guard lock(state_->mutex);
    return state_->displays;
}

std::size_t SimulatedDisplays::virtualDisplayCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->virtualDisplays.size();
}

// Modes stay on record after the virtual display that took them is gone.
std::vector<DisplayMode> SimulatedDisplays::appliedModes() const {
    std::lock_guard lock(state_->mutex);
    return state_->appliedModes;
}

std::set<std::pair<DisplayID, DisplayID>> SimulatedDisplays::mirrors() const {
    std::lock_guard lock(state_->mutex);
    return state_->mirrors;
}

}  // namespace quillmar::platform
