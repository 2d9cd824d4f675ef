#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/XConnection.h"

namespace quillmar::platform {

// One keyboard of the X server as the input extension lists it.
struct XInputKeyboard {
    int deviceID = 0;
    std::string name;
    std::string deviceNode;  // "/dev/input/event<N>" where the server's driver says; else empty
};

// One key of a remapping: the key of the source usage behaves as the key of the destination.
struct XkbRemapEntry {
    std::uint64_t source = 0;
    std::uint64_t destination = 0;
    bool operator==(const XkbRemapEntry&) const = default;
};

// Everything this program puts on a keyboard's keymap, each part laid over the keymap as the
// user had it: the remapped keys, the right Command key without its modifier, and the layouts
// (groups) taken out.
struct XkbKeymapLayers {
    std::vector<XkbRemapEntry> remap;
    bool rightCommandWithoutModifier = false;
    std::vector<std::string> disabledLayouts;  // by the layouts' names in the keymap's symbols ("de")

    bool empty() const { return remap.empty() && !rightCommandWithoutModifier && disabledLayouts.empty(); }
    bool operator==(const XkbKeymapLayers&) const = default;
};

// A keyboard's keymap as the layers see it.
struct XkbKeymapView {
    XkbKeymapLayers layers;
    // The remap entries whose keys still are what the remapping made them (none changed since
    // by someone else).
    std::vector<XkbRemapEntry> remapInForce;
    // The layouts of the keymap as the user had it, and of the keymap now, one per group.
    std::vector<std::string> foundLayouts;
    std::vector<std::string> layouts;
    std::vector<std::string> groupNames;  // the groups' own names now, where the keymap has them
};

// The one journal of a keyboard's keymap and the layers on it. Before this program first
// changes a keyboard it keeps that keyboard's whole keymap (every key, its modifiers and its
// per-key repeat, the layouts' names) in a property of the input device, where it lasts exactly
// as long as the device and a later run finds it after a crash; the first record wins, so no
// later change of ours is ever taken for what the user had. Every change writes the layers and
// puts on the keyboard what they make of that keymap; with no layer left the keymap is put back
// whole and the record goes. A key (or the layouts' names) someone else changed since is theirs
// from then on: it becomes what the user had, and no change of a layer that does not name it
// writes it again.
//
// Only the slave keyboards are changed: a change of a master keyboard's keymap reaches every
// keyboard attached to it, and the server copies a slave's keymap to its master as soon as that
// keyboard is typed on. Each call runs on the caller's connection, one change at a time in the
// program, so that two of its connections never interleave their changes. X refusals and layers
// that do not fit the keyboard throw HidKeyMappingError; the latter before anything is written.
class XkbKeymapLayering {
public:
    static constexpr const char* propertyName = "_QUILLMAR_KEYMAP";

    // The enabled slave keyboards; none when the connection is absent.
    static std::vector<XInputKeyboard> keyboards(XConnection* connection);

    // Changes one keyboard's layers with `edit` and puts on it what they make of its keymap as
    // the user had it. A key someone else changed since is written only where the edit changes
    // what the layers make of it.
    static void change(XConnection* connection, int device, const std::function<void(XkbKeymapLayers&)>& edit);
    static XkbKeymapView view(XConnection* connection, int device);

    // The X key code of a usage's key on this keyboard, found by its name in the keymap (the
    // codes differ between the server's key-code sets); none where the keyboard lacks it.
    static std::optional<unsigned> keycodeOf(XConnection* connection, int device, std::uint64_t usage);
};

// The layouts of a keymap's symbols, one per group in group order ("pc+us+kr(kr104):2+
// inet(evdev)" has "us" and "kr(kr104)").
std::vector<std::string> xkbLayoutsOf(const std::string& symbols);
// The same symbols with these layouts, in this order, where the old ones were.
std::string xkbSymbolsWithLayouts(const std::string& symbols, const std::vector<std::string>& layouts);

}  // namespace quillmar::platform
