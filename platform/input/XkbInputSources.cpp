#include "platform/input/XkbInputSources.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <sstream>

namespace quillmar::platform {

namespace {

constexpr const char* identifierPrefix = "xkb:";

std::vector<std::string> tokensOf(const std::string& symbols) {
    std::vector<std::string> tokens;
    std::stringstream stream(symbols);
    for (std::string token; std::getline(stream, token, '+');)
        if (!token.empty()) tokens.push_back(token);
    return tokens;
}

// The group a symbols token names the layout of (1 to 4), or 0 for a model's or an option's.
int groupOf(const std::string& token, bool firstTaken) {
    if (token == "pc" || token.starts_with("pc(")) return 0;
    const auto colon = token.rfind(':');
    if (colon != std::string::npos && colon + 2 == token.size() && token[colon + 1] >= '2' && token[colon + 1] <= '4')
        return token[colon + 1] - '0';
    return firstTaken ? 0 : 1;
}

std::string layoutOf(const std::string& token) {
    const auto colon = token.rfind(':');
    return colon == std::string::npos ? token : token.substr(0, colon);
}

// The same symbols with these layouts, in this order, where the old ones were.
std::string withLayouts(const std::string& symbols, const std::vector<std::string>& layouts) {
    std::vector<std::string> before;
    std::vector<std::string> after;
    bool first = false;
    bool seenLayout = false;
    for (const auto& token : tokensOf(symbols)) {
        const int group = groupOf(token, first);
        if (group == 1) first = true;
        if (group > 0) {
            seenLayout = true;
            continue;
        }
        (seenLayout ? after : before).push_back(token);
    }
    std::string result;
    const auto add = [&](const std::string& token) { result += (result.empty() ? "" : "+") + token; };
    for (const auto& token : before) add(token);
    for (std::size_t index = 0; index < layouts.size(); ++index)
        add(index == 0 ? layouts[index] : layouts[index] + ":" + std::to_string(index + 1));
    for (const auto& token : after) add(token);
    return result;
}

std::string atomName(Display* display, Atom atom) {
    if (atom == None) return {};
    char* name = XGetAtomName(display, atom);
    std::string value = name ? name : "";
    if (name) XFree(name);
    return value;
}

// The core keyboard's keymap as far as its sources go.
struct Keymap {
    std::string keycodes, types, compat, geometry, symbols;
    std::vector<std::string> layouts;
    std::vector<std::string> names;  // the groups' own names, where the keymap has them
    int locked = 0;
};

std::optional<Keymap> readKeymap(XConnection* connection) {
    if (!connection) return std::nullopt;
    Keymap keymap;
    const bool ok = connection->call([&](Display* display) {
        XkbDescPtr description = XkbAllocKeyboard();
        if (!description) return;
        const unsigned which = XkbKeycodesNameMask | XkbTypesNameMask | XkbCompatNameMask | XkbGeometryNameMask |
                               XkbSymbolsNameMask | XkbGroupNamesMask;
        if (XkbGetNames(display, which, description) == Success && description->names) {
            keymap.keycodes = atomName(display, description->names->keycodes);
            keymap.types = atomName(display, description->names->types);
            keymap.compat = atomName(display, description->names->compat);
            keymap.geometry = atomName(display, description->names->geometry);
            keymap.symbols = atomName(display, description->names->symbols);
            for (int group = 0; group < XkbNumKbdGroups; ++group)
                keymap.names.push_back(atomName(display, description->names->groups[group]));
        }
        XkbFreeKeyboard(description, 0, True);
        XkbStateRec state{};
        if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) keymap.locked = state.locked_group;
    });
    if (!ok || keymap.symbols.empty()) return std::nullopt;
    keymap.layouts = XkbInputSources::layoutsOf(keymap.symbols);
    return keymap;
}

// What this app found before its first change, and what it loaded last: "<found>\n<loaded>".
struct Journal {
    std::string found;
    std::string loaded;
};

std::optional<Journal> readJournal(XConnection* connection) {
    std::string text;
    if (!connection->call([&](Display* display) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, DefaultRootWindow(display),
                                   XInternAtom(display, XkbInputSources::propertyName, False), 0, 4096, False,
                                   XA_STRING, &type, &format, &count, &after, &data) == Success &&
                data && format == 8)
                text.assign(reinterpret_cast<char*>(data), count);
            if (data) XFree(data);
        }))
        return std::nullopt;
    const auto newline = text.find('\n');
    if (newline == std::string::npos) return std::nullopt;
    return Journal{text.substr(0, newline), text.substr(newline + 1)};
}

bool writeJournal(XConnection* connection, const std::optional<Journal>& journal) {
    return connection->call([&](Display* display) {
        const Atom property = XInternAtom(display, XkbInputSources::propertyName, False);
        if (!journal) {
            XDeleteProperty(display, DefaultRootWindow(display), property);
            return;
        }
        const std::string text = journal->found + "\n" + journal->loaded;
        XChangeProperty(display, DefaultRootWindow(display), property, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    });
}

// Loads the keymap again with other symbols; the server compiles it from its own files.
bool load(XConnection* connection, const Keymap& keymap, const std::string& symbols) {
    return connection->call([&](Display* display) {
        XkbComponentNamesRec names{};
        names.keycodes = const_cast<char*>(keymap.keycodes.c_str());
        names.types = const_cast<char*>(keymap.types.c_str());
        names.compat = const_cast<char*>(keymap.compat.c_str());
        names.geometry = const_cast<char*>(keymap.geometry.c_str());
        names.symbols = const_cast<char*>(symbols.c_str());
        XkbDescPtr loaded = XkbGetKeyboardByName(display, XkbUseCoreKbd, &names, XkbGBN_AllComponentsMask,
                                                 XkbGBN_AllComponentsMask & ~XkbGBN_GeometryMask, True);
        if (loaded) XkbFreeKeyboard(loaded, 0, True);
    });
}

bool lockGroup(XConnection* connection, int group) {
    return connection->call([&](Display* display) { XkbLockGroup(display, XkbUseCoreKbd, group); });
}

InputSource sourceOf(const Keymap& keymap, std::size_t group, bool enabled) {
    const std::string name = group < keymap.names.size() ? keymap.names[group] : std::string();
    const std::string identifier = identifierPrefix + keymap.layouts[group];
    return InputSource{identifier, name.empty() ? identifier : name, enabled, true, true};
}

}  // namespace

std::vector<std::string> XkbInputSources::layoutsOf(const std::string& symbols) {
    std::vector<std::string> byGroup(XkbNumKbdGroups);
    bool first = false;
    for (const auto& token : tokensOf(symbols)) {
        const int group = groupOf(token, first);
        if (group == 0 || !byGroup[group - 1].empty()) continue;
        if (group == 1) first = true;
        byGroup[group - 1] = layoutOf(token);
    }
    std::vector<std::string> layouts;
    for (auto& layout : byGroup)
        if (!layout.empty()) layouts.push_back(std::move(layout));
    return layouts;
}

XkbInputSources::XkbInputSources(std::string display) : x_(std::move(display), "com.quillmar.xkb-input-sources") {}

std::vector<InputSource> XkbInputSources::enabledSources() {
    return x_.run([](XConnection* connection) {
        std::vector<InputSource> sources;
        if (const auto keymap = readKeymap(connection))
            for (std::size_t group = 0; group < keymap->layouts.size(); ++group)
                sources.push_back(sourceOf(*keymap, group, true));
        return sources;
    });
}

std::vector<InputSource> XkbInputSources::installedSources(const std::string& identifier) {
    return x_.run([&](XConnection* connection) {
        std::vector<InputSource> sources;
        const auto keymap = readKeymap(connection);
        if (!keymap) return sources;
        for (std::size_t group = 0; group < keymap->layouts.size(); ++group)
            if (identifierPrefix + keymap->layouts[group] == identifier)
                sources.push_back(sourceOf(*keymap, group, true));
        if (!sources.empty()) return sources;
        // One this app disabled is still installed: the session's own layouts name it.
        const auto journal = readJournal(connection);
        if (!journal || journal->loaded != keymap->symbols) return sources;
        for (const auto& layout : layoutsOf(journal->found))
            if (identifierPrefix + layout == identifier)
                sources.push_back(InputSource{identifier, identifier, false, true, true});
        return sources;
    });
}

std::optional<std::string> XkbInputSources::currentKeyboardSource() {
    return x_.run([](XConnection* connection) -> std::optional<std::string> {
        const auto keymap = readKeymap(connection);
        if (!keymap || keymap->locked < 0 || static_cast<std::size_t>(keymap->locked) >= keymap->layouts.size())
            return std::nullopt;
        return identifierPrefix + keymap->layouts[static_cast<std::size_t>(keymap->locked)];
    });
}

// On the thread: locks the group of this source and remembers the one it replaces.
bool XkbInputSources::lock(XConnection* connection, const std::string& identifier) {
    const auto keymap = readKeymap(connection);
    if (!keymap) return false;
    const auto found = std::find_if(keymap->layouts.begin(), keymap->layouts.end(),
                                    [&](const std::string& layout) { return identifierPrefix + layout == identifier; });
    if (found == keymap->layouts.end()) return false;
    const int group = static_cast<int>(found - keymap->layouts.begin());
    if (!lockGroup(connection, group)) return false;
    const auto now = readKeymap(connection);
    if (!now || now->locked != group) return false;
    if (keymap->locked != group && static_cast<std::size_t>(keymap->locked) < keymap->layouts.size())
        previous_ = identifierPrefix + keymap->layouts[static_cast<std::size_t>(keymap->locked)];
    return true;
}

bool XkbInputSources::select(const std::string& identifier) {
    return x_.run([&](XConnection* connection) { return lock(connection, identifier); });
}

bool XkbInputSources::switchToPreviousSource() {
    return x_.run([&](XConnection* connection) {
        const auto keymap = readKeymap(connection);
        if (!keymap || keymap->layouts.size() < 2) return false;
        const auto locked = static_cast<std::size_t>(std::max(keymap->locked, 0)) % keymap->layouts.size();
        const std::string current = identifierPrefix + keymap->layouts[locked];
        const bool previousEnabled =
            previous_ && *previous_ != current &&
            std::any_of(keymap->layouts.begin(), keymap->layouts.end(),
                        [&](const std::string& layout) { return identifierPrefix + layout == *previous_; });
        const std::string target =
            previousEnabled ? *previous_ : identifierPrefix + keymap->layouts[(locked + 1) % keymap->layouts.size()];
        return lock(connection, target);
    });
}

bool XkbInputSources::enable(const std::string& identifier) {
    return change(identifier, true);
}

bool XkbInputSources::disable(const std::string& identifier) {
    return change(identifier, false);
}

bool XkbInputSources::change(const std::string& identifier, bool enabled) {
    return x_.run([&](XConnection* connection) {
        const auto keymap = readKeymap(connection);
        if (!keymap) return false;
        auto journal = readJournal(connection);
        // A keymap someone else loaded since is the session's own now.
        if (journal && journal->loaded != keymap->symbols) journal.reset();
        const auto sessionLayouts = layoutsOf(journal ? journal->found : keymap->symbols);
        const auto named = [&](const std::string& layout) { return identifierPrefix + layout == identifier; };
        const bool present = std::any_of(keymap->layouts.begin(), keymap->layouts.end(), named);
        if (present == enabled) return true;

        std::vector<std::string> wanted;
        if (enabled) {
            if (std::none_of(sessionLayouts.begin(), sessionLayouts.end(), named)) return false;
            for (const auto& layout : sessionLayouts)
                if (named(layout) ||
                    std::find(keymap->layouts.begin(), keymap->layouts.end(), layout) != keymap->layouts.end())
                    wanted.push_back(layout);
        } else {
            // The selected source stays, and so does the last one.
            const auto locked = static_cast<std::size_t>(std::max(keymap->locked, 0));
            if (keymap->layouts.size() <= 1 || (locked < keymap->layouts.size() && named(keymap->layouts[locked])))
                return false;
            std::copy_if(keymap->layouts.begin(), keymap->layouts.end(), std::back_inserter(wanted),
                         [&](const std::string& layout) { return !named(layout); });
        }
        if (wanted.size() > XkbNumKbdGroups) return false;
        const std::string selected =
            static_cast<std::size_t>(keymap->locked) < keymap->layouts.size() ? keymap->layouts[keymap->locked] : "";
        const std::string symbols = withLayouts(keymap->symbols, wanted);

        // The session's own layouts are kept before the keymap changes.
        const std::string found = journal ? journal->found : keymap->symbols;
        if (!writeJournal(connection, Journal{found, symbols})) return false;
        if (!load(connection, *keymap, symbols)) return false;
        const auto now = readKeymap(connection);
        if (!now || now->layouts != wanted) return false;
        if (!writeJournal(connection, Journal{found, now->symbols})) return false;
        const auto group = std::find(wanted.begin(), wanted.end(), selected);
        if (group != wanted.end()) lockGroup(connection, static_cast<int>(group - wanted.begin()));
        return true;
    });
}

bool XkbInputSources::restoreSources() {
    return x_.run([](XConnection* connection) {
        const auto keymap = readKeymap(connection);
        if (!connection) return false;
        const auto journal = readJournal(connection);
        if (!journal) return true;
        // Loaded by someone else since: nothing of this app's is left to undo.
        if (!keymap || journal->loaded != keymap->symbols) return writeJournal(connection, std::nullopt);
        if (!load(connection, *keymap, journal->found)) return false;
        const auto now = readKeymap(connection);
        if (!now || now->layouts != layoutsOf(journal->found)) return false;
        return writeJournal(connection, std::nullopt);
    });
}

}  // namespace quillmar::platform
