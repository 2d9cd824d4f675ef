#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/core/HostRoot.h"
#include "platform/input/HidPeripherals.h"
#include "platform/input/X11InputEventSystem.h"

namespace quillmar::platform {

// The keyboards as the kernel lists them (the manager it wraps, its changes and the X server's
// device hierarchy changes both told), and which of them is typed on as the X server's raw key
// events tell: an ordinary client of the session learns that without
// any access to the devices themselves. Each press reaches `input` as one press and release of
// a stand-in key on the keyboard's handle; which key it was never leaves the X layer.
class X11KeyboardActivity final : public HidDeviceManager {
public:
    // The manager's handle of the keyboard a key was typed on; nothing for a virtual device.
    using Resolver = std::function<std::optional<std::uint64_t>(const X11InputEventSystem::TypedOn&)>;

    X11KeyboardActivity(std::unique_ptr<HidDeviceManager> devices, std::unique_ptr<X11InputEventSystem> x11,
                        Resolver resolve);
    ~X11KeyboardActivity() override;

    // The kernel's input device behind a "/dev/input/event<N>" node, below the host root, by
    // the handle the sysfs manager gives it. Any other node names nothing.
    static Resolver sysfsResolver(const HostRoot& root);

    int listenAccess() override { return accessGranted; }
    int open(Callbacks callbacks, bool withInput) override;
    void close() override;
    std::optional<std::map<std::uint64_t, HidServiceInfo>> devices() override { return devices_->devices(); }

private:
    std::unique_ptr<HidDeviceManager> devices_;
    std::unique_ptr<X11InputEventSystem> x11_;
    Resolver resolve_;
    std::unique_ptr<InputObservation> typing_;
    std::unique_ptr<InputObservation> hierarchy_;
};

}  // namespace quillmar::platform
