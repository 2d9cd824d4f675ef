#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Utilities/Common/UtilityPeripheralDevices.h"
#include "platform/core/Clock.h"
#include "platform/input/HidPeripherals.h"

namespace quillmar::utilities::input {

// The system's own pointer values, read before the first mouse profile is applied, to be put
// back when the mouse features end.
struct UtilityMouseNativeState {
    double pointer = 0;
    std::optional<double> scroll;  // none where the session has no scroll speed
    std::optional<bool> ignoreTrackpad;
};

// Lets asynchronous steps of applying a profile tell whether the mouse features they began
// under are still the ones in force. Every read and write takes the lock.
struct UtilityMouseProfileLifecycle {
    std::mutex lock;
    std::uint64_t generation = 0;
    bool active = false;
};

// Lists the connected external mice and decides which one the user is moving, so that its
// profile can be applied: the active mouse keeps it while in use, and another takes over only
// after the active one has rested 0.3 seconds. Started and stopped on a work queue (opening the
// watch lists the devices); the manager's news may arrive on its owner's thread meanwhile, so
// every call takes the monitor's lock, the callbacks run under it and must only hand on.
class UtilityMouseProfileMonitor {
public:
    static constexpr std::chrono::milliseconds handOver{300};

    UtilityMouseProfileMonitor(platform::HidDeviceManager& manager, const platform::Clock& clock);
    ~UtilityMouseProfileMonitor();
    UtilityMouseProfileMonitor(const UtilityMouseProfileMonitor&) = delete;
    UtilityMouseProfileMonitor& operator=(const UtilityMouseProfileMonitor&) = delete;

    std::function<void(const std::vector<UtilityMouseDevice>&)> onDevicesChanged;
    std::function<void(const UtilityMouseDevice&)> onDeviceActivated;

    void start();
    void stop();
    bool isRunning() const;
    void didApplyProfile(const std::string& id);
    std::optional<std::string> activeDeviceID() const;

    // One HID device as a mouse of this list; none for built-in and virtual pointing devices.
    static std::optional<UtilityMouseDevice> device(const platform::HidServiceInfo& info);
    // Finder order: letters without regard to case, runs of digits by their value.
    static bool nameOrder(const std::string& a, const std::string& b);

private:
    void publishDevices();
    void receive(const platform::HidInputValue& value);

    platform::HidDeviceManager& manager_;
    const platform::Clock& clock_;
    // Recursive: a manager may report while it is being opened, on the opening thread.
    mutable std::recursive_mutex lock_;
    bool running_ = false;
    std::map<std::uint64_t, UtilityMouseDevice> deviceDescriptors_;
    std::optional<std::string> activeDeviceID_;
    std::optional<platform::Clock::Duration> activeDeviceLastInput_;  // none: the distant past
};

}  // namespace quillmar::utilities::input
