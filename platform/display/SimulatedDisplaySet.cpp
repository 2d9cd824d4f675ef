/*
 * Serves display arrangement, DDC transactions and brightness keys from one in-memory State,
 * guarded by one mutex. Configuration changes are gathered in a Change and reach the displays only
 * when it completes, while colour profiles and the test controls write at once. DDC traffic is
 * routed by bus number to the simulated monitor that claims that bus. Code outside State, meaning
 * the key handler and the monitors' message handling, runs after the mutex is released. Faults set
 * by a test are looked up at the time of the call they affect.
 */
#include "platform/display/SimulatedDisplaySet.h"

#include <algorithm>

#include "platform/core/BlockingCall.h"

namespace quillmar::platform {
namespace {

// Builds a mode whose second pair of sizes is the first times `scale`: mode 11, 1512 × 982 at
// scale 2, carries 3024 × 1964, while the external monitors' modes keep scale 1 and equal pairs.
DisplayModeInfo mode(std::int32_t id, std::int64_t width, std::int64_t height, double rate, int scale = 1) {
    return {id, width, height, width * scale, height * scale, rate};
}

}  // namespace

// One configuration change. The configure calls check and record, and complete() writes the
// records to the displays. It shares ownership of State, so it stays usable if the display set is
// destroyed first.
class SimulatedDisplaySet::Change final : public DisplayConfigurationChange {
public:
    explicit Change(std::shared_ptr<State> state) : state_(std::move(state)) {}

    bool configureMode(DisplayID display, std::int32_t modeID) override {
        std::lock_guard lock(state_->mutex);
        const auto found = state_->displays.find(display);
        if (found == state_->displays.end()) return false;
        const auto& modes = found->second.modes;
        // A mode is accepted only from this display's own list: 22 fits the left monitor but is
        // refused for the panel, whose modes are 11 to 13. A refusal leaves earlier records as
        // they were.
        if (std::none_of(modes.begin(), modes.end(), [&](const auto& m) { return m.modeID == modeID; })) return false;
        // A second call for the same display replaces the first, so the last mode asked for is the
        // one applied.
        modes_[display] = modeID;
        return true;
    }
    bool configureOrigin(DisplayID display, std::int32_t x, std::int32_t y) override {
        std::lock_guard lock(state_->mutex);
        if (!state_->displays.contains(display)) return false;
        origins_[display] = {x, y};
        return true;
    }
    bool complete() override {
        std::lock_guard lock(state_->mutex);
        // Checked before anything is written, so a failed completion changes no display and isn't
        // counted.
        if (state_->fault.completeFails) return false;
        // Displays are looked up again because one may have been unplugged since it was
        // configured; it is then skipped and the rest still apply.
        for (const auto& [display, modeID] : modes_)
            if (auto found = state_->displays.find(display); found != state_->displays.end())
                found->second.currentModeID = modeID;
        for (const auto& [display, origin] : origins_)
            if (auto found = state_->displays.find(display); found != state_->displays.end()) {
                found->second.placement.x = origin.first;
                found->second.placement.y = origin.second;
            }
        // Counts successful completions, including one with nothing recorded.
        ++state_->completed;
        return true;
    }
    // Nothing to undo: until complete() the records live only in this object.
    void cancel() override {}

private:
    std::shared_ptr<State> state_;
    // Held apart from the origins so that a display can be given a mode, an origin or both.
    std::map<DisplayID, std::int32_t> modes_;
    std::map<DisplayID, std::pair<std::int32_t, std::int32_t>> origins_;
};

// The starting desk lines up edge to edge: the left monitor is 2560 wide and sits at x = -2560,
// ending where the panel begins, and the right one starts at 1512, the panel's width in mode 11.
SimulatedDisplaySet::SimulatedDisplaySet(const Clock& clock) : state_(std::make_shared<State>()) {
    const std::vector<DisplayModeInfo> panelModes{mode(11, 1512, 982, 120, 2), mode(12, 1728, 1117, 120, 2),
                                                  mode(13, 1280, 832, 60, 2)};
    const std::vector<DisplayModeInfo> wideModes{mode(21, 2560, 1440, 59.951), mode(22, 1920, 1080, 60),
                                                 mode(23, 1920, 1080, 50), mode(24, 1280, 720, 60)};
    const std::vector<DisplayModeInfo> officeModes{mode(31, 1920, 1200, 59.95), mode(32, 1680, 1050, 59.88),
                                                   mode(33, 1024, 768, 60)};
    auto left = std::make_shared<SimulatedDDCMonitor>(clock);
    left->setControl(0x10, {60, 100});
    left->setControl(0x62, {25, 100});
    auto right = std::make_shared<SimulatedDDCMonitor>(clock);
    // With a maximum of 80, a current value of 40 is half brightness. Code that takes raw values
    // for percentages shows up here but not on the left monitor, whose maximum is 100.
    right->setControl(0x10, {40, 80});  // a monitor whose brightness tops out at 80
    right->setControl(0x62, {10, 50});
    state_->displays[builtInID] = Monitor{
        "Built-in Display", {1552, 41001, 0, true}, panelModes, 11, {0, 0, 0}, {}, nullptr, std::nullopt, "eDP-1"};
    state_->displays[leftMonitorID] = Monitor{
        "Studio 27", {7789, 30000, 1234567, false}, wideModes, 21, {-2560, -200, 0}, {4}, left, std::nullopt, "DP-1"};
    // Claims two buses, and transact() reaches the same endpoint through either of them.
    state_->displays[rightMonitorID] = Monitor{
        "Office 24", {4268, 41249, 8765, false}, officeModes, 31, {1512, 0, 0}, {6, 7}, right, std::nullopt, "HDMI-1"};
    // plugIn() counts on from here, so the first monitor plugged in gets id 4.
    state_->lastID = rightMonitorID;
}

std::optional<std::vector<DisplayID>> SimulatedDisplaySet::onlineDisplayIDs() {
    BlockingCall blocking{"display arrangement", "onlineDisplayIDs"};
    std::lock_guard lock(state_->mutex);
    // An unreadable list is nullopt, which callers can tell from an empty list, the answer when no
    // display is left.
    if (state_->fault.listUnreadable) return std::nullopt;
    std::vector<DisplayID> ids;
    // The map is ordered by id, so the ids come out ascending: 1, 2, 3 at the start.
    for (const auto& [id, monitor] : state_->displays) ids.push_back(id);
    return ids;
}

std::optional<DisplayID> SimulatedDisplaySet::mirroredSource(DisplayID display) {
    BlockingCall blocking{"display arrangement", "mirroredSource"};
    std::lock_guard lock(state_->mutex);
    const auto found = state_->mirrors.find(display);
    if (found == state_->mirrors.end()) return std::nullopt;
    return found->second;
}

// An unknown display gives default numbers rather than an error; placement() and modes() answer in
// the same way.
DisplayNumbers SimulatedDisplaySet::numbers(DisplayID display) {
    BlockingCall blocking{"display arrangement", "numbers"};
    std::lock_guard lock(state_->mutex);
    const auto found = state_->displays.find(display);
    return found == state_->displays.end() ? DisplayNumbers{} : found->second.numbers;
}

DisplayPlacement SimulatedDisplaySet::placement(DisplayID display) {
    BlockingCall blocking{"display arrangement", "placement"};
    std::lock_guard lock(state_->mutex);
    const auto found = state_->displays.find(display);
    return found == state_->displays.end() ? DisplayPlacement{} : found->second.placement;
}

std::optional<DisplayModeInfo> SimulatedDisplaySet::currentMode(DisplayID display) {
    BlockingCall blocking{"display arrangement", "currentMode"};
    std::lock_guard lock(state_->mutex);
    const auto found = state_->displays.find(display);
    // modeUnreadable names a single display; while it is empty it equals no id, so the comparison
    // is false. modes() ignores this fault and still lists the modes.
    if (found == state_->displays.end() || state_->fault.modeUnreadable == display) return std::nullopt;
    for (const auto& m : found->second.modes)
        if (m.modeID == found->second.currentModeID) return m;
    // Reached when currentModeID is not in the monitor's own list, which plugIn() does not check.
    return std::nullopt;
}

std::vector<DisplayModeInfo> SimulatedDisplaySet::modes(DisplayID display) {
    BlockingCall blocking{"display arrangement", "modes"};
    std::lock_guard lock(state_->mutex);
    const auto found = state_->displays.find(display);
    return found == state_->displays.end() ? std::vector<DisplayModeInfo>{} : found->second.modes;
}

std::optional<std::string> SimulatedDisplaySet::connectorName(DisplayID display) {
    BlockingCall blocking{"display arrangement", "connectorName"};
    std::lock_guard lock(state_->mutex);
    const auto found = state_->displays.find(display);
    // An empty connector name counts as having none.
    if (found == state_->displays.end() || found->second.connector.empty()) return std::nullopt;
    return found->second.connector;
}

std::optional<std::string> SimulatedDisplaySet::colorProfileURL(DisplayID display) {
    BlockingCall blocking{"display arrangement", "colorProfileURL"};
    std::lock_guard lock(state_->mutex);
    const auto found = state_->displays.find(display);
    return found == state_->displays.end() ? std::nullopt : found->second.colorProfileURL;
}

// Takes effect at once, outside any Change, and stores the text without checking it.
bool SimulatedDisplaySet::setColorProfileURL(DisplayID display, const std::string& url) {
    BlockingCall blocking{"display arrangement", "setColorProfileURL"};
    std::lock_guard lock(state_->mutex);
    const auto found = state_->displays.find(display);
    if (found == state_->displays.end()) return false;
    found->second.colorProfileURL = url;
    return true;
}

std::unique_ptr<DisplayConfigurationChange> SimulatedDisplaySet::beginConfiguration() {
    BlockingCall blocking{"display arrangement", "beginConfiguration"};
    {
        // The lock covers just the fault check. Setting cannotBegin later does not affect a change
        // already handed out.
        std::lock_guard lock(state_->mutex);
        if (state_->fault.cannotBegin) return nullptr;
    }
    return std::make_unique<Change>(state_);
}

// Finds a monitor's buses by its identity and answers only when exactly one monitor fits. A serial
// of 0 matches any serial, so with two monitors of the same vendor and model a lookup by 0 finds
// both and returns nothing, while their differing serials still tell them apart.
std::vector<int> SimulatedDisplaySet::busesFor(std::uint32_t vendor, std::uint32_t model, std::uint32_t serial) {
    BlockingCall blocking{"display buses listing"};
    std::lock_guard lock(state_->mutex);
    std::vector<int> buses;
    int matches = 0;
    for (const auto& [id, monitor] : state_->displays) {
        // Displays without buses are left out before counting, so the panel can't make a match
        // ambiguous.
        if (monitor.buses.empty() || monitor.numbers.vendor != vendor || monitor.numbers.model != model) continue;
        if (serial != 0 && monitor.numbers.serial != serial) continue;
        ++matches;
        buses = monitor.buses;
    }
    return matches == 1 ? buses : std::vector<int>{};
}

std::optional<std::vector<std::uint8_t>> SimulatedDisplaySet::transact(int bus,
                                                                       const std::vector<std::uint8_t>& message,
                                                                       std::size_t replyCount) {
    BlockingCall blocking{"DDC transaction"};
    // Copied out under the lock and used after it: the monitor has a mutex of its own, and the
    // shared pointer keeps it alive if it is unplugged during the transaction.
    std::shared_ptr<SimulatedDDCMonitor> endpoint;
    {
        std::lock_guard lock(state_->mutex);
        // A failing bus is refused before the monitor sees the message, so a Set sent there is not
        // recorded.
        if (state_->failingBuses.contains(bus)) return std::nullopt;
        for (const auto& [id, monitor] : state_->displays)
            if (std::find(monitor.buses.begin(), monitor.buses.end(), bus) != monitor.buses.end())
                endpoint = monitor.ddc;
    }
    // The message goes in first because reply() answers the last Get received. No monitor on the
    // bus and a refused message both end as nullopt.
    if (!endpoint || !endpoint->receive(message)) return std::nullopt;
    // A write expects no reply; the empty vector means success, as opposed to nullopt.
    if (replyCount == 0) return std::vector<std::uint8_t>{};
    return endpoint->reply(replyCount);
}

// Keeps a single handler: a second successful start replaces the first, and a refused one leaves
// the handler in place.
bool SimulatedDisplaySet::start(std::function<void(BrightnessKey)> onKey) {
    BlockingCall blocking{"brightness keys", "start"};
    std::lock_guard lock(state_->mutex);
    if (!state_->keysAvailable) return false;
    state_->onKey = std::move(onKey);
    return true;
}

void SimulatedDisplaySet::stop() {
    BlockingCall blocking{"brightness keys", "stop"};
    std::lock_guard lock(state_->mutex);
    state_->onKey = nullptr;
}

// The handler is copied and then called without the lock, so it may call stop() or other methods
// here without deadlocking. A press that has already made its copy can therefore still arrive
// after stop() returns.
void SimulatedDisplaySet::press(BrightnessKey key) {
    std::function<void(BrightnessKey)> onKey;
    {
        std::lock_guard lock(state_->mutex);
        onKey = state_->onKey;
    }
    if (onKey) onKey(key);
}

// Consulted by start() only; a handler already listening goes on hearing presses.
void SimulatedDisplaySet::setKeysAvailable(bool available) {
    std::lock_guard lock(state_->mutex);
    state_->keysAvailable = available;
}

// Returns the live endpoint, so faults and controls set on it affect later transactions. It is
// null for the panel and for an unknown display.
std::shared_ptr<SimulatedDDCMonitor> SimulatedDisplaySet::ddcMonitor(DisplayID display) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->displays.find(display);
    return found == state_->displays.end() ? nullptr : found->second.ddc;
}

// A snapshot: later changes to the display don't show in it, though its `ddc` still points to the
// shared endpoint.
std::optional<SimulatedDisplaySet::Monitor> SimulatedDisplaySet::monitor(DisplayID display) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->displays.find(display);
    if (found == state_->displays.end()) return std::nullopt;
    return found->second;
}

// Ids count upward and are not reused. Passing in what unplug() returned keeps the monitor's mode,
// placement, profile and endpoint under the new id.
DisplayID SimulatedDisplaySet::plugIn(Monitor monitor) {
    std::lock_guard lock(state_->mutex);
    const DisplayID id = ++state_->lastID;
    state_->displays[id] = std::move(monitor);
    return id;
}

std::optional<SimulatedDisplaySet::Monitor> SimulatedDisplaySet::unplug(DisplayID display) {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->displays.find(display);
    if (found == state_->displays.end()) return std::nullopt;
    // Moved out before the erase, which destroys the map entry.
    Monitor monitor = std::move(found->second);
    state_->displays.erase(found);
    state_->mirrors.erase(display);
    return monitor;
}

void SimulatedDisplaySet::setMirror(DisplayID mirror, std::optional<DisplayID> source) {
    std::lock_guard lock(state_->mutex);
    if (source)
        state_->mirrors[mirror] = *source;
    else
        state_->mirrors.erase(mirror);
}

void SimulatedDisplaySet::setRotation(DisplayID display, double degrees) {
    std::lock_guard lock(state_->mutex);
    if (auto found = state_->displays.find(display); found != state_->displays.end())
        found->second.placement.rotation = degrees;
}

void SimulatedDisplaySet::setPlacement(DisplayID display, double x, double y) {
    std::lock_guard lock(state_->mutex);
    if (auto found = state_->displays.find(display); found != state_->displays.end()) {
        found->second.placement.x = x;
        found->second.placement.y = y;
    }
}

// Replaces the whole set of faults, so a default Fault clears those set before.
void SimulatedDisplaySet::setFault(Fault fault) {
    std::lock_guard lock(state_->mutex);
    state_->fault = fault;
}

void SimulatedDisplaySet::setFailingBus(int bus, bool failing) {
    std::lock_guard lock(state_->mutex);
    if (failing)
        state_->failingBuses.insert(bus);
    else
        state_->failingBuses.erase(bus);
}

std::size_t SimulatedDisplaySet::completedConfigurations() const {
    std::lock_guard lock(state_->mutex);
    return state_->completed;
}

}  // namespace quillmar::platform
