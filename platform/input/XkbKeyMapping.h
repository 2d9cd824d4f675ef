#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/HostRoot.h"
#include "platform/input/HidKeyMapping.h"
#include "platform/input/InputEventSystem.h"
#include "platform/input/XkbKeymapLayers.h"
#include "platform/x11/XEventThread.h"

namespace quillmar::platform {

// Key remapping on the X server's keyboard extension, one keyboard (input device) at a time:
// each XInput keyboard has a keymap of its own, so remapping one leaves the others as they were.
// A mapping entry makes the key of its source usage behave as the key of its destination: a
// modifier destination (Option, Command) takes that key's whole definition as the user had it
// (its symbols, actions and modifiers), any other destination becomes a one-level key of its
// symbol (F17 for the language key, the media symbols on F1 to F12). Keys are found by their
// names in the keyboard's keymap, whatever codes the server gives them.
//
// The remapping is one of the layers on the keyboard's one keymap journal (XkbKeymapLayering):
// what the keymap was is kept on the device itself before it changes, so it lasts exactly as long
// as the device and its keymap, and a later run of the app (after a crash) finds it there. A key
// someone else changed since no longer counts as remapped and is left to them. Other software's
// changes to the keymap never show as entries. The absent service stands for every keyboard.
// Every call runs on a connection and thread of its own and waits for them; X errors become
// HidKeyMappingError.
class XkbKeyMapping final : public HidKeyMappingProperty {
public:
    // The registry ID of a keyboard's service; 0 when it has none (it is then not offered).
    using ServiceOf = std::function<std::uint64_t(const XInputKeyboard&)>;

    XkbKeyMapping(std::string display, ServiceOf serviceOf);

    // The kernel's input devices below `root`: the event node the server reads leads to
    // "/sys/class/input/event<N>/device", the input<M> whose registry ID is M + 1.
    static ServiceOf kernelServices(const HostRoot& root);

    std::vector<std::uint64_t> serviceIDs() override;
    HidKeyMappingList read(std::optional<std::uint64_t> service) override;
    void write(std::optional<std::uint64_t> service, const HidKeyMappingList& mapping) override;

    // The slave keyboards the server has now (diagnostics and tests).
    std::vector<XInputKeyboard> keyboards();

    // Writes again, on this object's thread and without waiting, the mapping last written to
    // each keyboard service onto that service's keyboards that never had it: the X server may
    // add a keyboard's device after the kernel reported it and the remapping was applied, or add
    // it anew (with a fresh keymap) later. Safe from any thread.
    void reapply();
    // Calls reapply() whenever `devicesChanged` is told; `follow` returns what keeps that going
    // (an observation of the X server's device hierarchy), held as long as this object.
    void followKeyboards(const std::function<std::unique_ptr<InputObservation>(std::function<void()>)>& follow);

    // Puts every keyboard's keymap back whole, as its journal says the user had it, wherever an
    // earlier run changed it and did not live to put it back (a crash); false when some
    // keyboard refused.
    bool restoreKeymaps();

private:
    ServiceOf serviceOf_;
    std::mutex mutex_;
    std::map<std::uint64_t, HidKeyMappingList> written_;  // each service's mapping, while not empty
    XEventThread x_;
    std::unique_ptr<InputObservation> following_;  // goes first: no reapply starts after it
};

// The right Command key (X's Right Super) without its modifier, on every keyboard of the
// server, or given back: the key keeps its symbol, so whoever grabs it still sees it, but it
// sets no Command (Mod4) for the keys typed with it. It is taken off whichever key types Right
// Super on each keyboard, remapped or not, as a layer on the keyboard's keymap journal, so a
// later run gives it back after a crash. Keyboards that already have it removed are left as they
// are, so it may be called again as keyboards arrive. Runs on the caller's connection and thread;
// false when some keyboard refused (the others are still done).
bool setRightCommandModifierRemoved(XConnection* connection, bool removed);

}  // namespace quillmar::platform
