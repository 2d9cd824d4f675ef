#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace quillmar::platform {

// The kernel's word that a device came, went or changed (a uevent), for the subsystems the
// machine's fans, sensors and power come from (hwmon, thermal, power_supply, platform).
class DeviceEvents {
public:
    virtual ~DeviceEvents() = default;
    // Calls `changed` on a thread of the source's own for each such word, until the source
    // goes. False when the kernel cannot be listened to (then nothing is called).
    virtual bool watch(std::function<void()> changed) = 0;
};

// A NETLINK_KOBJECT_UEVENT socket of the kernel's own; one thread waits on it and ends when
// the object goes.
class NetlinkDeviceEvents final : public DeviceEvents {
public:
    NetlinkDeviceEvents() = default;
    ~NetlinkDeviceEvents() override;
    NetlinkDeviceEvents(const NetlinkDeviceEvents&) = delete;
    NetlinkDeviceEvents& operator=(const NetlinkDeviceEvents&) = delete;

    bool watch(std::function<void()> changed) override;

    // Whether a uevent's text ("add@/devices/…\0ACTION=add\0SUBSYSTEM=hwmon\0…") says a device
    // came or went in a subsystem the machine's fans, sensors or power come from.
    static bool concernsMachine(const char* message, std::size_t size);

private:
    int socket_ = -1;
    int wake_[2] = {-1, -1};  // written to end the wait
    std::thread thread_;
};

}  // namespace quillmar::platform
