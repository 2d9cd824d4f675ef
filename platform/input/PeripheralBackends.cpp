#include "platform/input/PeripheralBackends.h"

#include "platform/input/XkbKeyRepeat.h"

namespace quillmar::platform {

PeripheralBackends makePeripheralBackends(const HostRoot& root, const PeripheralSession& session,
                                          DispatchQueue& mainQueue) {
    const bool real = root.root() == "/";
    const InputDeviceWatcher::SocketOpener events = real ? openKernelUeventSocket : InputDeviceWatcher::SocketOpener{};
    PeripheralBackends backends;
    backends.inventory = std::make_unique<SysfsHidInventory>(root);
    backends.keyboards = std::make_unique<SysfsHidDeviceManager>(root, HidDeviceKind::keyboard, mainQueue, events);
    backends.mice = std::make_unique<SysfsHidDeviceManager>(root, HidDeviceKind::mouse, mainQueue, events);
    if (!real) {
        backends.keyRepeat = std::make_unique<SimulatedKeyRepeat>();
        backends.pressHold = std::make_unique<SimulatedPressHold>();
        backends.pointer = std::make_unique<SimulatedPointerParameters>();
        return backends;
    }
    if (!session.wayland && !session.x11Display.empty()) {
        auto xkb = std::make_unique<XkbKeyRepeat>(session.x11Display);
        if (xkb->reachable()) backends.keyRepeat = std::move(xkb);
    }
    if (!backends.keyRepeat) backends.keyRepeat = std::make_unique<UnavailableKeyRepeat>();
    backends.pressHold = std::make_unique<UnavailablePressHold>();
    backends.pointer = std::make_unique<UnavailablePointerParameters>();
    return backends;
}

}  // namespace quillmar::platform
