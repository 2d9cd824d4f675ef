/*
 * Turns the groups of an X keymap into input sources and selects, removes or returns them. Public
 * calls hop to the connection's thread, where sessionOf() takes a snapshot of the keymap and the
 * locked group; decisions are made on that snapshot. A change of layouts can renumber the groups,
 * so after one the selected layout is looked up by name in a new snapshot and locked again. The
 * previous source is remembered by identifier for the same reason.
 */
#include "platform/input/XkbInputSources.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <algorithm>

#include "platform/input/HidKeyMapping.h"
#include "platform/input/XkbKeymapLayers.h"

namespace quillmar::platform {

namespace {

constexpr const char* identifierPrefix = "xkb:";

// The session's sources as its first keyboard has them, and the locked group.
struct Session {
    XkbKeymapView keymap;
    int locked = 0;

    // Nothing when the locked group has no layout of its own, for example group 2 in a keymap with
    // two layouts (0 and 1).
    std::optional<std::string> selected() const {
        if (locked < 0 || static_cast<std::size_t>(locked) >= keymap.layouts.size()) return std::nullopt;
        return keymap.layouts[static_cast<std::size_t>(locked)];
    }
};

// A returned session has at least one layout, which callers rely on when they take a remainder by
// the number of layouts. The keymap comes from the first keyboard, the locked group from the core
// keyboard. No connection, no keyboard, an unreadable keymap or a failed state query all give
// nothing.
std::optional<Session> sessionOf(XConnection* connection) {
    if (!connection) return std::nullopt;
    const auto keyboards = XkbKeymapLayering::keyboards(connection);
    if (keyboards.empty()) return std::nullopt;
    Session session;
    try {
        session.keymap = XkbKeymapLayering::view(connection, keyboards.front().deviceID);
    } catch (const HidKeyMappingError&) {
        return std::nullopt;
    }
    if (session.keymap.layouts.empty()) return std::nullopt;
    XkbStateRec state{};
    if (!connection->call([&](Display* display) { XkbGetState(display, XkbUseCoreKbd, &state); })) return std::nullopt;
    session.locked = state.locked_group;
    return session;
}

// "xkb:us" gives "us"; an identifier without the prefix gives an empty layout.
std::string layoutOf(const std::string& identifier) {
    return identifier.starts_with(identifierPrefix) ? identifier.substr(std::string(identifierPrefix).size())
                                                    : std::string();
}

// `group` must be below the number of layouts. The list of group names may be shorter, and a group
// without a name is shown by its identifier.
InputSource sourceOf(const Session& session, std::size_t group) {
    const auto& names = session.keymap.groupNames;
    const std::string name = group < names.size() ? names[group] : std::string();
    const std::string identifier = identifierPrefix + session.keymap.layouts[group];
    return InputSource{identifier, name.empty() ? identifier : name, true, true, true};
}

bool lockGroup(XConnection* connection, int group) {
    return connection->call([&](Display* display) { XkbLockGroup(display, XkbUseCoreKbd, group); });
}

// Changes the layers of the layouts on every keyboard; false when some keyboard refused.
bool changeLayouts(XConnection* connection, const std::function<void(std::vector<std::string>&)>& edit) {
    // A refusal does not end the loop, so on false some keyboards may already carry the edit. The
    // edit runs once per keyboard, on that keyboard's own list.
    bool done = true;
    for (const auto& keyboard : XkbKeymapLayering::keyboards(connection)) {
        try {
            XkbKeymapLayering::change(connection, keyboard.deviceID,
                                      [&](XkbKeymapLayers& layers) { edit(layers.disabledLayouts); });
        } catch (const HidKeyMappingError&) {
            done = false;
        }
    }
    return done;
}

// Locks the group of this layout again wherever the change put it.
bool relock(XConnection* connection, const std::optional<std::string>& layout) {
    // The group's number is looked up anew because it may have moved: with us, de and fr and fr
    // locked as group 2, taking out de leaves fr as group 1. Fails when there was no selected
    // layout or it is no longer in the keymap.
    const auto now = sessionOf(connection);
    if (!now || !layout) return false;
    const auto group = std::find(now->keymap.layouts.begin(), now->keymap.layouts.end(), *layout);
    if (group == now->keymap.layouts.end()) return false;
    return lockGroup(connection, static_cast<int>(group - now->keymap.layouts.begin()));
}

}  // namespace

std::vector<std::string> XkbInputSources::layoutsOf(const std::string& symbols) {
    return xkbLayoutsOf(symbols);
}

XkbInputSources::XkbInputSources(std::string display) : x_(std::move(display), "com.quillmar.xkb-input-sources") {}

std::vector<InputSource> XkbInputSources::enabledSources() {
    return x_.run([](XConnection* connection) {
        std::vector<InputSource> sources;
        if (const auto session = sessionOf(connection))
            for (std::size_t group = 0; group < session->keymap.layouts.size(); ++group)
                sources.push_back(sourceOf(*session, group));
        return sources;
    });
}

std::vector<InputSource> XkbInputSources::installedSources(const std::string& identifier) {
    // Enabled groups are searched first; the list of removed layouts matters only when none of
    // them matches.
    return x_.run([&](XConnection* connection) {
        std::vector<InputSource> sources;
        const auto session = sessionOf(connection);
        if (!session) return sources;
        for (std::size_t group = 0; group < session->keymap.layouts.size(); ++group)
            if (identifierPrefix + session->keymap.layouts[group] == identifier)
                sources.push_back(sourceOf(*session, group));
        if (!sources.empty()) return sources;
        // One this app took out is still installed: the keymap as the user had it names it.
        const auto& disabled = session->keymap.layers.disabledLayouts;
        // The layout must be in both lists: taken out by the layer and present in the keymap as
        // found. Being listed as disabled alone does not make it installed.
        const std::string layout = layoutOf(identifier);
        const auto& found = session->keymap.foundLayouts;
        if (std::find(disabled.begin(), disabled.end(), layout) != disabled.end() &&
            std::find(found.begin(), found.end(), layout) != found.end())
            sources.push_back(InputSource{identifier, identifier, false, true, true});
        return sources;
    });
}

std::optional<std::string> XkbInputSources::currentKeyboardSource() {
    return x_.run([](XConnection* connection) -> std::optional<std::string> {
        const auto session = sessionOf(connection);
        if (!session || !session->selected()) return std::nullopt;
        return identifierPrefix + *session->selected();
    });
}

// On the thread: locks the group of this source and remembers the one it replaces.
bool XkbInputSources::lock(XConnection* connection, const std::string& identifier) {
    // This snapshot is from before the lock and so still holds the source being replaced, which is
    // recorded once the lock has been confirmed.
    const auto session = sessionOf(connection);
    if (!session) return false;
    const auto& layouts = session->keymap.layouts;
    const auto found = std::find_if(layouts.begin(), layouts.end(),
                                    [&](const std::string& layout) { return identifierPrefix + layout == identifier; });
    if (found == layouts.end()) return false;
    const int group = static_cast<int>(found - layouts.begin());
    if (!lockGroup(connection, group)) return false;
    // The lock request brings no reply of its own, so the state is read back to see whether the
    // server really has the group.
    const auto now = sessionOf(connection);
    if (!now || now->locked != group) return false;
    // Selecting the source that is already locked leaves previous_ alone; otherwise it would name
    // the current source and there would be nothing to switch back to.
    if (const auto selected = session->selected(); selected && session->locked != group)
        previous_ = identifierPrefix + *selected;
    return true;
}

bool XkbInputSources::select(const std::string& identifier) {
    return x_.run([&](XConnection* connection) { return lock(connection, identifier); });
}

bool XkbInputSources::switchToPreviousSource() {
    return x_.run([&](XConnection* connection) {
        const auto session = sessionOf(connection);
        if (!session || session->keymap.layouts.size() < 2) return false;
        const auto& layouts = session->keymap.layouts;
        // Brings the locked group into the range of the layouts: with two layouts, -1 counts as 0
        // and 3 as 1.
        const auto locked = static_cast<std::size_t>(std::max(session->locked, 0)) % layouts.size();
        const std::string current = identifierPrefix + layouts[locked];
        // The remembered source may have been disabled since, or be the current one after a switch
        // made elsewhere; then it is no use as a target.
        const bool previousEnabled =
            previous_ && *previous_ != current && std::any_of(layouts.begin(), layouts.end(), [&](const auto& layout) {
                return identifierPrefix + layout == *previous_;
            });
        // Without a usable previous source the next group is taken, going round at the end: with
        // three layouts and group 2 locked, (2 + 1) % 3 gives group 0. lock() then records the
        // source left behind, so a second call returns to it.
        const std::string target =
            previousEnabled ? *previous_ : identifierPrefix + layouts[(locked + 1) % layouts.size()];
        return lock(connection, target);
    });
}

bool XkbInputSources::enable(const std::string& identifier) {
    return change(identifier, true);
}

bool XkbInputSources::disable(const std::string& identifier) {
    return change(identifier, false);
}

// Works in the order check, edit, read back, lock again. A source already in the wanted state
// succeeds without touching any keymap.
bool XkbInputSources::change(const std::string& identifier, bool enabled) {
    return x_.run([&](XConnection* connection) {
        const auto session = sessionOf(connection);
        if (!session) return false;
        const std::string layout = layoutOf(identifier);
        const auto& layouts = session->keymap.layouts;
        const bool present = std::find(layouts.begin(), layouts.end(), layout) != layouts.end();
        if (present == enabled) return true;
        const auto& disabled = session->keymap.layers.disabledLayouts;
        const auto& found = session->keymap.foundLayouts;
        if (enabled) {
            // Only one this app took out comes back: the keymap as the user had it has it.
            if (std::find(disabled.begin(), disabled.end(), layout) == disabled.end() ||
                std::find(found.begin(), found.end(), layout) == found.end())
                return false;
        } else if (layouts.size() <= 1 || session->selected() == layout) {
            return false;  // the selected source stays, and so does the last one
        }
        // Erasing first keeps the layout in the list at most once, even on a keyboard whose list
        // already had it.
        const bool done = changeLayouts(connection, [&](std::vector<std::string>& taken) {
            std::erase(taken, layout);
            if (!enabled) taken.push_back(layout);
        });
        std::vector<std::string> wanted;
        // Builds the layouts the first keyboard should now have, in the order of the keymap as
        // found. `disabled` still belongs to the snapshot from before the edit, so it decides for
        // the other layouts and `enabled` for this one. With us, de and fr found and fr already
        // out, disabling de expects just us.
        for (const auto& each : found)
            if (each == layout ? enabled : std::find(disabled.begin(), disabled.end(), each) == disabled.end())
                wanted.push_back(each);
        // Success takes more than the absence of errors: the keymap read back must match the
        // expected list, and the earlier selection must be locked again.
        const auto now = sessionOf(connection);
        const bool relocked = relock(connection, session->selected());
        return done && relocked && now && now->keymap.layouts == wanted;
    });
}

bool XkbInputSources::restoreSources() {
    return x_.run([](XConnection* connection) {
        // Read before the lists are cleared, since layouts coming back can shift the number of the
        // selected group. Without a session the layers are still cleared, and only the locking is
        // left out.
        const auto session = sessionOf(connection);
        if (!connection) return false;
        const bool done = changeLayouts(connection, [](std::vector<std::string>& taken) { taken.clear(); });
        if (session && session->selected()) relock(connection, session->selected());
        return done;
    });
}

}  // namespace quillmar::platform
