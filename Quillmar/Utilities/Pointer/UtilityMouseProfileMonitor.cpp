/*
 * Turns the HID manager's device list and input events into a sorted list of external mice and one
 * active mouse. Starting opens the manager with two callbacks: device changes rebuild a table from
 * handle to mouse, and input is matched against that table, so events from unlisted devices are
 * dropped. A takeover by input is reported to the listener, whereas a profile applied by the
 * caller sets the active mouse silently. The running flag, the table and the active mouse share
 * one lock.
 */
#include "Quillmar/Utilities/Pointer/UtilityMouseProfileMonitor.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "Quillmar/Utilities/Common/UtilityPeripheralDeviceID.h"

namespace quillmar::utilities::input {

UtilityMouseProfileMonitor::UtilityMouseProfileMonitor(platform::HidDeviceManager& manager,
                                                       const platform::Clock& clock)
    : manager_(manager), clock_(clock) {}

// The manager's callbacks capture this object, so it must be closed before the members go.
UtilityMouseProfileMonitor::~UtilityMouseProfileMonitor() {
    stop();
}

std::optional<UtilityMouseDevice> UtilityMouseProfileMonitor::device(const platform::HidServiceInfo& info) {
    const std::string transport = info.transport.value_or("Unknown");
    std::string lowered = transport;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    if (info.builtIn.value_or(false) || lowered == "virtual") return std::nullopt;
    std::optional<std::uint32_t> location;
    // A location wider than 32 bits is dropped, since a truncated one could equal another
    // device's.
    if (info.locationID && *info.locationID <= 0xFFFFFFFFULL) location = static_cast<std::uint32_t>(*info.locationID);
    const std::string id = stableDeviceID(info.vendorID.value_or(0), info.productID.value_or(0), info.serialNumber,
                                          location, info.registryID);
    const bool stable = !trimmedDeviceText(info.serialNumber.value_or("")).empty() || (location && *location != 0);
    return UtilityMouseDevice{id, info.product.value_or("Mouse"), transport, stable};
}

bool UtilityMouseProfileMonitor::nameOrder(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = std::isdigit(static_cast<unsigned char>(a[i]));
        const bool digitB = std::isdigit(static_cast<unsigned char>(b[j]));
        if (digitA && digitB) {
            std::size_t endA = i, endB = j;
            while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA]))) ++endA;
            while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB]))) ++endB;
            std::string numberA = a.substr(i, endA - i), numberB = b.substr(j, endB - j);
            // Without leading zeros the longer run is the larger number and equal lengths compare
            // as text, so no run can overflow an integer. "Mouse 9" precedes "Mouse 10" because 1
            // digit is fewer than 2, while "007" and "7" tie and the scan goes on. A run of zeros
            // finds no other digit, and the minimum then erases it whole.
            numberA.erase(0, std::min(numberA.find_first_not_of('0'), numberA.size()));
            numberB.erase(0, std::min(numberB.find_first_not_of('0'), numberB.size()));
            if (numberA.size() != numberB.size()) return numberA.size() < numberB.size();
            if (numberA != numberB) return numberA < numberB;
            i = endA;
            j = endB;
            continue;
        }
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[j]));
        if (ca != cb) return ca < cb;
        ++i;
        ++j;
    }
    // At least one name is used up here, so the shorter remainder sorts first: "Mouse" before
    // "Mouse 2".
    return a.size() - i < b.size() - j;
}

bool UtilityMouseProfileMonitor::isRunning() const {
    std::lock_guard lock(lock_);
    return running_;
}

std::optional<std::string> UtilityMouseProfileMonitor::activeDeviceID() const {
    std::lock_guard lock(lock_);
    return activeDeviceID_;
}

void UtilityMouseProfileMonitor::start() {
    std::lock_guard lock(lock_);
    if (running_) return;
    platform::HidDeviceManager::Callbacks callbacks;
    callbacks.devicesChanged = [this] { publishDevices(); };
    callbacks.input = [this](const platform::HidInputValue& value) { receive(value); };
    // A failed open leaves the monitor stopped, so start can be called again.
    if (manager_.open(std::move(callbacks), true) != 0) return;
    // Must precede the publishing below, which asks for devices only while this is set.
    running_ = true;
    publishDevices();
}

void UtilityMouseProfileMonitor::stop() {
    std::lock_guard lock(lock_);
    if (!running_) return;
    manager_.close();
    running_ = false;
    // With the table empty, input that still arrives matches no mouse.
    deviceDescriptors_.clear();
    activeDeviceID_.reset();
    activeDeviceLastInput_.reset();
}

void UtilityMouseProfileMonitor::publishDevices() {
    std::lock_guard lock(lock_);
    const auto set = running_ ? manager_.devices() : std::nullopt;
    if (!set) {
        if (onDevicesChanged) onDevicesChanged({});
        return;
    }
    deviceDescriptors_.clear();
    std::vector<UtilityMouseDevice> mice;
    std::set<std::string> seen;
    for (const auto& [handle, info] : *set) {
        auto mouse = device(info);
        if (!mouse) continue;
        deviceDescriptors_[handle] = *mouse;
        // Handles that share an id all stay in the table, so input from each is recognised, but
        // the mouse is listed once. The table takes its copy before the move.
        if (seen.insert(mouse->id).second) mice.push_back(std::move(*mouse));
    }
    std::stable_sort(mice.begin(), mice.end(), [](const UtilityMouseDevice& a, const UtilityMouseDevice& b) {
        return nameOrder(a.name, b.name);
    });
    // Forgetting an active mouse that has gone lets the next one take over without waiting.
    if (activeDeviceID_ && std::none_of(mice.begin(), mice.end(), [&](const UtilityMouseDevice& mouse) {
            return mouse.id == *activeDeviceID_;
        })) {
        activeDeviceID_.reset();
        activeDeviceLastInput_.reset();
    }
    if (onDevicesChanged) onDevicesChanged(mice);
}

void UtilityMouseProfileMonitor::receive(const platform::HidInputValue& value) {
    std::lock_guard lock(lock_);
    // Zero values, such as a button release, neither renew the active mouse's hold nor start a
    // takeover.
    if (value.value == 0) return;
    const bool button = value.usagePage == 9;
    const bool motion = value.usagePage == 1 && (value.usage == 0x30 || value.usage == 0x31 || value.usage == 0x38);
    if (!button && !motion) return;
    const auto found = deviceDescriptors_.find(value.device);
    if (found == deviceDescriptors_.end()) return;
    const auto now = clock_.uptime();
    if (activeDeviceID_ == found->second.id) {
        activeDeviceLastInput_ = now;
        return;
    }
    // With the last input at 1000 ms, another mouse is refused at 1200 ms and accepted at 1300 ms.
    // A missing last input means no wait.
    if (activeDeviceID_ && activeDeviceLastInput_ && now - *activeDeviceLastInput_ < handOver) return;
    activeDeviceID_ = found->second.id;
    activeDeviceLastInput_ = now;
    if (onDeviceActivated) onDeviceActivated(found->second);
}

void UtilityMouseProfileMonitor::didApplyProfile(const std::string& id) {
    std::lock_guard lock(lock_);
    if (activeDeviceID_ == id) return;
    activeDeviceID_ = id;
    // No input time is recorded, so another mouse can take over with its first event.
    activeDeviceLastInput_.reset();
}

}  // namespace quillmar::utilities::input
