#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/core/HostRoot.h"
#include "platform/input/HidPeripherals.h"
#include "platform/input/InputBackends.h"
#include "platform/input/InputSources.h"
#include "platform/input/KeyRepeat.h"
#include "platform/input/PointerParameters.h"
#include "platform/input/ScrollDirection.h"

namespace quillmar::platform {

// Where the app's session shows itself: the X display it may reach, and whether it is a
// Wayland session (where X clients cannot change the session's keyboard).
struct PeripheralSession {
    std::string x11Display;
    bool wayland = false;
};

// What the keyboards and mice of the input devices area run on.
struct PeripheralBackends {
    std::unique_ptr<HidServiceInventory> inventory;
    std::unique_ptr<HidDeviceManager> keyboards;
    std::unique_ptr<HidDeviceManager> mice;
    std::unique_ptr<KeyRepeatProperty> keyRepeat;
    std::unique_ptr<PressHoldPreference> pressHold;
    std::unique_ptr<PointerParameters> pointer;
    // The wheel's direction where the devices turn it; none where the event tap does.
    std::unique_ptr<ScrollDirection> scrollDirection;
};

// Where the pointer settings and the wheel's direction this program changed are recorded until
// they are put back.
std::filesystem::path pointerJournal(const HostRoot& root);
std::filesystem::path scrollDirectionJournal(const HostRoot& root);

// At the host root "/": the kernel's keyboards and mice from sysfs, watched through the
// kernel's device events with changes told on `mainQueue`; in an X session (not Wayland) which
// keyboard is typed on from the X server's raw key events (else no input values: see
// SysfsHidDeviceManager), key repeat and press-and-hold (per-key repeat) through XKB and the
// pointer settings and the wheel's direction through the devices' properties, else unavailable.
// Below a private root: the sysfs devices under that root, unwatched, and the simulations.
PeripheralBackends makePeripheralBackends(const HostRoot& root, const PeripheralSession& session,
                                          DispatchQueue& mainQueue);

// The input runtime's backends as makeInputBackends gives them, except at the host root "/" with
// an X display that answers and no Wayland session: there the keyboards are remapped through
// XKB, each XInput keyboard on its own keymap, and what the journals record is tied to the X
// server's session (XServerSession) rather than to the boot, since the server forgets every
// change when it ends. The key repeat's journal uses the same session. Whatever an earlier run
// left on the keyboards' keymaps and did not put back (it crashed) is put back here, each keymap
// whole as its journal says the user had it.
InputBackends makeSessionInputBackends(const HostRoot& root, const PeripheralSession& session,
                                       const InputSession& input = {});

// The input sources as makeInputSourceSystem gives them, except at "/" with an X display that
// answers and no Wayland session: there they are the groups of the session's keymap
// (XkbInputSources), and what an earlier run that did not end cleanly changed of them is put
// back first.
std::unique_ptr<InputSourceSystem> makeSessionInputSources(const HostRoot& root, const PeripheralSession& session);

}  // namespace quillmar::platform
