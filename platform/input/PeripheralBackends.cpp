#include "platform/input/PeripheralBackends.h"

#include "platform/input/XPointerSettings.h"
#include "platform/input/XServerSession.h"
#include "platform/input/XkbInputSources.h"
#include "platform/input/XkbKeyMapping.h"
#include "platform/input/XkbKeyRepeat.h"
#include "platform/input/XkbPressHold.h"
#ifdef QUILLMAR_HAVE_X11_INPUT
#include "platform/input/X11KeyboardActivity.h"
#endif

namespace quillmar::platform {

// Built on the root's home, so a private root keeps its journal in its own tree and cannot touch
// the one of the real session.
std::filesystem::path pointerJournal(const HostRoot& root) {
    return root.home() / "Library/Application Support/Quillmar/Input/pointer-settings.journal";
}

std::filesystem::path scrollDirectionJournal(const HostRoot& root) {
    return root.home() / "Library/Application Support/Quillmar/Input/scroll-direction.journal";
}

PeripheralBackends makePeripheralBackends(const HostRoot& root, const PeripheralSession& session,
                                          DispatchQueue& mainQueue) {
    const bool real = root.root() == "/";
    // An empty opener leaves the device managers of a private root unwatched, since kernel events
    // describe the real machine and not the tree under that root.
    const InputDeviceWatcher::SocketOpener events = real ? openKernelUeventSocket : InputDeviceWatcher::SocketOpener{};
    PeripheralBackends backends;
    backends.inventory = std::make_unique<SysfsHidInventory>(root);
    backends.keyboards = std::make_unique<SysfsHidDeviceManager>(root, HidDeviceKind::keyboard, mainQueue, events);
    backends.mice = std::make_unique<SysfsHidDeviceManager>(root, HidDeviceKind::mouse, mainQueue, events);
    // This branch returns before scrollDirection is set, so below a private root that pointer is
    // null and callers must test it before use.
    if (!real) {
        // The simulated keyboards start at the usual key repeat: 2/60 s between repeats after 15/60 s.
        auto keyRepeat = std::make_unique<SimulatedKeyRepeat>();
        // Values are seeded once, from the services present now. A keyboard service that turns up
        // later has none and reads as absent until something sets or writes them.
        for (const auto& service : backends.inventory->services()) {
            if (!service.keyboard) continue;
            keyRepeat->set(service.registryID, KeyRepeatProperty::keyRepeat, 33'333'333);
            keyRepeat->set(service.registryID, KeyRepeatProperty::initialKeyRepeat, 250'000'000);
        }
        backends.keyRepeat = std::move(keyRepeat);
        backends.pressHold = std::make_unique<SimulatedPressHold>();
        backends.pointer = std::make_unique<SimulatedPointerParameters>();
        return backends;
    }
    if (!session.wayland && !session.x11Display.empty()) {
        auto xkb = std::make_unique<XkbKeyRepeat>(session.x11Display);
        // Press-and-hold has no probe of its own: it relies on this one and is installed together
        // with key repeat, so the two are either both on XKB or both unavailable.
        if (xkb->reachable()) {
            backends.keyRepeat = std::move(xkb);
            backends.pressHold = std::make_unique<XkbPressHold>(session.x11Display);
        }
#ifdef QUILLMAR_HAVE_X11_INPUT
        // Which keyboard is typed on, from the X server's raw key events.
        if (auto x11 = X11InputEventSystem::open(session.x11Display, mainQueue))
            backends.keyboards = std::make_unique<X11KeyboardActivity>(std::move(backends.keyboards), std::move(x11),
                                                                       X11KeyboardActivity::sysfsResolver(root));
#endif
    }
    // Reached with null members for a Wayland session, an empty display name or a server that did
    // not answer; filling them lets callers use both without a null test.
    if (!backends.keyRepeat) backends.keyRepeat = std::make_unique<UnavailableKeyRepeat>();
    if (!backends.pressHold) backends.pressHold = std::make_unique<UnavailablePressHold>();
    if (!session.wayland && !session.x11Display.empty()) {
        auto pointer = std::make_unique<XInputPointerParameters>(session.x11Display, pointerJournal(root));
        // An unreachable object is dropped at the end of this block, which leaves the pointer null
        // for the fallback below.
        if (pointer->reachable()) backends.pointer = std::move(pointer);
    }
    if (!backends.pointer)
        backends.pointer = std::make_unique<UnavailablePointerParameters>(
            session.wayland ? "Pointer settings can be changed only in an X session; this is a Wayland session."
                            : "The X display does not answer, so pointer settings cannot be changed.");
    // Unlike the pointer settings, the direction is not probed here: a named display is enough,
    // and a later failure comes back as the text that apply() returns.
    if (session.wayland) {
        backends.scrollDirection = std::make_unique<UnavailableScrollDirection>(
            "The scrolling direction can be changed only in an X session; this is a Wayland session.");
    } else if (session.x11Display.empty()) {
        backends.scrollDirection = std::make_unique<UnavailableScrollDirection>(
            "There is no X display, so the scrolling direction cannot change.");
    } else {
        backends.scrollDirection =
            std::make_unique<XInputScrollDirection>(session.x11Display, scrollDirectionJournal(root));
    }
    return backends;
}

// Starts from the general backends and replaces key mapping and boot session as a pair. Keymap
// changes last only as long as the X server, so journals about them must be tied to that same
// server session; swapping one without the other would match records against the wrong lifetime.
InputBackends makeSessionInputBackends(const HostRoot& root, const PeripheralSession& session,
                                       const InputSession& input) {
    auto backends = makeInputBackends(root, input);
    if (root.root() != "/" || session.wayland || session.x11Display.empty()) return backends;
    auto serverSession = std::make_unique<XServerSession>(session.x11Display);
    // An empty session name means there is nothing to tie the journals to, so the general backends
    // are kept whole.
    if (serverSession->currentBootSession().empty()) return backends;
    auto keyMapping = std::make_unique<XkbKeyMapping>(session.x11Display, XkbKeyMapping::kernelServices(root));
    // What a run that did not end cleanly left on the keyboards (a remapping, the right Command
    // key without its modifier, layouts taken out) is put back now, each keymap whole.
    keyMapping->restoreKeymaps();
#ifdef QUILLMAR_HAVE_X11_INPUT
    // A keyboard the X server adds after the remapping was applied gets it too.
    if (auto* x11 = dynamic_cast<X11InputEventSystem*>(backends.events.get()))
        keyMapping->followKeyboards(
            [x11](std::function<void()> changed) { return x11->observeDevicesChanged(std::move(changed)); });
#endif
    // The callback given to followKeyboards holds a plain pointer to the object owned by
    // backends.events. Moving the struct keeps that object in place, but replacing events would
    // leave the pointer dangling.
    backends.keyMapping = std::move(keyMapping);
    backends.bootSession = std::move(serverSession);
    return backends;
}

std::unique_ptr<InputSourceSystem> makeSessionInputSources(const HostRoot& root, const PeripheralSession& session) {
    if (root.root() != "/" || session.wayland || session.x11Display.empty()) return makeInputSourceSystem(root);
    auto sources = std::make_unique<XkbInputSources>(session.x11Display);
    // An empty list is taken as a display that does not answer. The test comes before the restore,
    // so nothing is put back through a session that is not going to be used.
    if (sources->enabledSources().empty()) return makeInputSourceSystem(root);
    sources->restoreSources();
    return sources;
}

}  // namespace quillmar::platform
