#include "platform/input/XkbKeymapLayers.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/input/HidKeyMapping.h"

namespace quillmar::platform {

namespace {

constexpr std::uint32_t journalVersion = 2;
constexpr long propertyReadLimit = 1 << 18;  // in 32-bit units

// --- the keys by name ---------------------------------------------------------------------------

// The keys the remapping names, by their names in the keymap: the key codes behind a name differ
// between the server's key-code sets (evdev, the older xfree86 one). A name may stand under
// another in some keymaps, hence the second.
struct NamedKey {
    std::uint64_t usage;
    std::array<const char*, 2> names;
};

const std::vector<NamedKey>& namedKeys() {
    static const std::vector<NamedKey> keys = [] {
        std::vector<NamedKey> table{
            {0x700000039, {"CAPS", nullptr}},  // Caps Lock
            {0x7000000E2, {"LALT", nullptr}},  // Left Option (Alt)
            {0x7000000E3, {"LWIN", "LMTA"}},   // Left Command (Super)
            {0x7000000E6, {"RALT", "ALGR"}},   // Right Option (Alt)
            {0x7000000E7, {"RWIN", "RMTA"}},   // Right Command (Super)
            {0x70000006C, {"FK17", nullptr}},  // F17
        };
        static const char* const functionKeys[] = {"FK01", "FK02", "FK03", "FK04", "FK05", "FK06",
                                                   "FK07", "FK08", "FK09", "FK10", "FK11", "FK12"};
        for (std::uint64_t f = 0; f < 12; ++f) table.push_back({0x70000003A + f, {functionKeys[f], nullptr}});
        return table;
    }();
    return keys;
}

bool sameName(const char* keyName, const char* name) {
    return std::strncmp(keyName, name, XkbKeyNameLength) == 0;
}

// The key of this name in a keymap whose key names and aliases were read; none without it.
std::optional<unsigned> keyNamed(XkbDescPtr keymap, const char* name) {
    if (!keymap->names || !keymap->names->keys) return std::nullopt;
    for (unsigned key = keymap->min_key_code; key <= keymap->max_key_code; ++key)
        if (sameName(keymap->names->keys[key].name, name)) return key;
    for (int index = 0; keymap->names->key_aliases && index < keymap->names->num_key_aliases; ++index) {
        const XkbKeyAliasRec& alias = keymap->names->key_aliases[index];
        if (!sameName(alias.alias, name)) continue;
        for (unsigned key = keymap->min_key_code; key <= keymap->max_key_code; ++key)
            if (sameName(keymap->names->keys[key].name, alias.real)) return key;
    }
    return std::nullopt;
}

std::optional<unsigned> keyOfUsage(XkbDescPtr keymap, std::uint64_t usage) {
    for (const auto& named : namedKeys()) {
        if (named.usage != usage) continue;
        for (const char* name : named.names)
            if (name)
                if (const auto key = keyNamed(keymap, name)) return key;
    }
    return std::nullopt;
}

// Modifiers take the other key's whole definition: their actions and modifier bits are what
// makes them modifiers.
bool takesTheWholeKey(std::uint64_t usage) {
    return usage == 0x7000000E2 || usage == 0x7000000E3 || usage == 0x7000000E6 || usage == 0x7000000E7;
}

constexpr KeySym evdevSymbol(unsigned code) {
    return 0x10081000 + code;
}

std::optional<KeySym> symbolOf(std::uint64_t usage) {
    static const std::map<std::uint64_t, KeySym> symbols{
        {0x70000006C, XK_F17},
        {0xC00000070, XF86XK_MonBrightnessDown},
        {0xC0000006F, XF86XK_MonBrightnessUp},
        {0xC000000B6, XF86XK_AudioPrev},
        {0xC000000CD, XF86XK_AudioPlay},
        {0xC000000B5, XF86XK_AudioNext},
        {0xC000000E2, XF86XK_AudioMute},
        {0xC000000EA, XF86XK_AudioLowerVolume},
        {0xC000000E9, XF86XK_AudioRaiseVolume},
        {0xC000000CF, evdevSymbol(0x24A)},  // dictation
        {0xFF0100000010, XF86XK_LaunchA},   // the window overview
        {0xFF0100000001, XF86XK_Search},
        {0x10000009B, evdevSymbol(0x24F)},  // do not disturb
    };
    const auto found = symbols.find(usage);
    if (found == symbols.end()) return std::nullopt;
    return found->second;
}

// --- one key's definition -----------------------------------------------------------------------

// Everything that makes a key what it is in a keymap. Types past the key's groups mean nothing
// and are kept as 0, so a key read back compares equal to the one written.
struct KeyDefinition {
    std::uint32_t groupInfo = 0;
    std::uint32_t width = 0;
    std::array<std::uint32_t, XkbNumKbdGroups> types{};
    std::vector<std::uint32_t> symbols;
    std::vector<std::array<std::uint32_t, 2>> actions;
    std::uint32_t explicitComponents = 0;
    std::uint32_t modifiers = 0;
    std::uint32_t virtualModifiers = 0;

    bool operator==(const KeyDefinition&) const = default;

    int groups() const { return XkbNumGroups(groupInfo); }

    void encode(std::vector<std::uint32_t>& out) const {
        out.insert(out.end(), {groupInfo, width});
        out.insert(out.end(), types.begin(), types.end());
        out.insert(out.end(), {explicitComponents, modifiers, virtualModifiers});
        out.push_back(static_cast<std::uint32_t>(symbols.size()));
        out.insert(out.end(), symbols.begin(), symbols.end());
        out.push_back(static_cast<std::uint32_t>(actions.size()));
        for (const auto& action : actions) out.insert(out.end(), action.begin(), action.end());
    }

    // Reads one definition at `at`, moving past it; false when the data ends early.
    bool decode(const std::vector<std::uint32_t>& in, std::size_t& at) {
        const auto take = [&](std::uint32_t& value) {
            if (at >= in.size()) return false;
            value = in[at++];
            return true;
        };
        if (!take(groupInfo) || !take(width)) return false;
        for (auto& type : types)
            if (!take(type)) return false;
        if (!take(explicitComponents) || !take(modifiers) || !take(virtualModifiers)) return false;
        std::uint32_t count = 0;
        if (!take(count) || count > 256) return false;
        symbols.resize(count);
        for (auto& symbol : symbols)
            if (!take(symbol)) return false;
        if (!take(count) || count > 256) return false;
        actions.resize(count);
        for (auto& action : actions)
            if (!take(action[0]) || !take(action[1])) return false;
        return true;
    }

    // A digest of the definition with the key's per-key repeat: what a journal keeps of a state
    // it left. Never 0, which stands for none.
    std::uint32_t digest(bool repeats) const {
        std::vector<std::uint32_t> words;
        encode(words);
        words.push_back(repeats ? 1 : 0);
        std::uint32_t hash = 2166136261u;
        for (const std::uint32_t word : words)
            for (int shift = 0; shift < 32; shift += 8) hash = (hash ^ ((word >> shift) & 0xff)) * 16777619u;
        return hash == 0 ? 1 : hash;
    }
};

KeyDefinition definitionOf(XkbDescPtr keymap, unsigned key) {
    KeyDefinition definition;
    const XkbSymMapRec& map = keymap->map->key_sym_map[key];
    definition.groupInfo = map.group_info;
    definition.width = map.width;
    for (int group = 0; group < XkbNumKbdGroups && group < XkbNumGroups(map.group_info); ++group)
        definition.types[group] = map.kt_index[group];
    const int symbols = XkbKeyNumSyms(keymap, key);
    const KeySym* first = XkbKeySymsPtr(keymap, key);
    for (int index = 0; index < symbols; ++index)
        definition.symbols.push_back(static_cast<std::uint32_t>(first[index]));
    if (XkbKeyHasActions(keymap, key)) {
        const XkbAction* action = XkbKeyActionsPtr(keymap, key);
        for (int index = 0; index < XkbKeyNumActions(keymap, key); ++index) {
            std::array<std::uint32_t, 2> raw{};
            static_assert(sizeof(XkbAction) == sizeof(raw));
            std::memcpy(raw.data(), &action[index], sizeof(raw));
            definition.actions.push_back(raw);
        }
    }
    definition.explicitComponents = keymap->server->c_explicit[key];
    definition.modifiers = keymap->map->modmap[key];
    definition.virtualModifiers = keymap->server->vmodmap[key];
    return definition;
}

KeyDefinition oneLevelKey(KeySym symbol) {
    KeyDefinition key;
    key.groupInfo = XkbSetNumGroups(0, 1);
    key.width = 1;
    key.types = {XkbOneLevelIndex, 0, 0, 0};
    key.symbols = {static_cast<std::uint32_t>(symbol)};
    // Its one level as given: the server derives no action from the symbol.
    key.explicitComponents = XkbExplicitKeyType1Mask | XkbExplicitInterpretMask;
    return key;
}

// The widest level count of the key's groups' types: the width the keymap gives such a key.
std::uint32_t widthOf(XkbDescPtr keymap, const KeyDefinition& key) {
    std::uint32_t width = 1;
    for (int group = 0; group < key.groups() && group < XkbNumKbdGroups; ++group)
        if (key.types[group] < keymap->map->num_types)
            width = std::max<std::uint32_t>(width, keymap->map->types[key.types[group]].num_levels);
    return width;
}

// The key with only these of its groups, in this order (groups by their index in the keymap as
// the user had it). A key of one group serves every group and stays as it is; a group past the
// key's own comes out of it as the key's out-of-range setting says.
KeyDefinition regrouped(XkbDescPtr keymap, const KeyDefinition& key, const std::vector<int>& kept) {
    const int groups = key.groups();
    if (groups <= 1 || kept.empty()) return key;
    std::vector<int> from;
    for (const int group : kept) {
        if (group < groups) {
            from.push_back(group);
        } else if (XkbOutOfRangeGroupAction(key.groupInfo) == XkbClampIntoRange) {
            from.push_back(groups - 1);
        } else if (XkbOutOfRangeGroupAction(key.groupInfo) == XkbRedirectIntoRange) {
            const int target = XkbOutOfRangeGroupNumber(key.groupInfo);
            from.push_back(target < groups ? target : 0);
        } else {
            from.push_back(group % groups);
        }
    }
    bool same = static_cast<int>(from.size()) == groups;
    for (std::size_t index = 0; same && index < from.size(); ++index) same = from[index] == static_cast<int>(index);
    if (same) return key;

    KeyDefinition result = key;
    result.groupInfo = XkbSetNumGroups(key.groupInfo, static_cast<int>(from.size()));
    result.types = {};
    for (std::size_t index = 0; index < from.size() && index < XkbNumKbdGroups; ++index)
        result.types[index] = key.types[from[index]];
    result.width = widthOf(keymap, result);
    result.symbols.clear();
    result.actions.clear();
    for (const int group : from) {
        for (std::uint32_t level = 0; level < result.width; ++level) {
            const std::size_t at = static_cast<std::size_t>(group) * key.width + level;
            result.symbols.push_back(level < key.width && at < key.symbols.size() ? key.symbols[at] : NoSymbol);
            if (!key.actions.empty())
                result.actions.push_back(level < key.width && at < key.actions.size() ? key.actions[at]
                                                                                      : std::array<std::uint32_t, 2>{});
        }
    }
    return result;
}

// The key with no modifier of its own, and none the server would give it again from its symbol:
// it still types its symbol, so whoever grabs it still sees it.
KeyDefinition withoutModifier(KeyDefinition key) {
    key.actions.clear();
    key.modifiers = 0;
    key.virtualModifiers = 0;
    key.explicitComponents |= XkbExplicitInterpretMask | XkbExplicitVModMapMask;
    return key;
}

void put(XkbDescPtr keymap, unsigned key, const KeyDefinition& definition) {
    const int groups = definition.groups();
    std::array<int, XkbNumKbdGroups> types{};
    for (int group = 0; group < XkbNumKbdGroups; ++group) {
        if (group < groups && definition.types[group] >= keymap->map->num_types)
            throw HidKeyMappingError("The keyboard's keymap has changed under the remapping.");
        types[group] = group < groups ? static_cast<int>(definition.types[group]) : 0;
    }
    if (XkbChangeTypesOfKey(keymap, static_cast<int>(key), groups, XkbAllGroupsMask, types.data(), nullptr) != Success)
        throw HidKeyMappingError("The keyboard's keymap could not be changed.");
    keymap->map->key_sym_map[key].group_info = static_cast<unsigned char>(definition.groupInfo);
    const unsigned width = keymap->map->key_sym_map[key].width;
    const auto count = static_cast<int>(width) * groups;
    KeySym* symbols = XkbResizeKeySyms(keymap, static_cast<int>(key), count);
    if (!symbols && count > 0) throw HidKeyMappingError("The keyboard's keymap could not be changed.");
    // Laid out again group by group, should the keymap's width differ from the definition's.
    const auto at = [&](int group, unsigned level) -> std::optional<std::size_t> {
        if (level >= definition.width) return std::nullopt;
        return static_cast<std::size_t>(group) * definition.width + level;
    };
    for (int group = 0; group < groups; ++group)
        for (unsigned level = 0; level < width; ++level) {
            const auto from = at(group, level);
            symbols[group * width + level] =
                from && *from < definition.symbols.size() ? definition.symbols[*from] : NoSymbol;
        }
    if (definition.actions.empty()) {
        keymap->server->key_acts[key] = 0;
    } else {
        XkbAction* actions = XkbResizeKeyActions(keymap, static_cast<int>(key), count);
        if (!actions) throw HidKeyMappingError("The keyboard's keymap could not be changed.");
        for (int group = 0; group < groups; ++group)
            for (unsigned level = 0; level < width; ++level) {
                const auto from = at(group, level);
                std::array<std::uint32_t, 2> raw{};
                if (from && *from < definition.actions.size()) raw = definition.actions[*from];
                std::memcpy(&actions[group * width + level], raw.data(), sizeof(XkbAction));
            }
    }
    keymap->server->c_explicit[key] = static_cast<unsigned char>(definition.explicitComponents);
    keymap->map->modmap[key] = static_cast<unsigned char>(definition.modifiers);
    keymap->server->vmodmap[key] = static_cast<unsigned short>(definition.virtualModifiers);
}

bool repeats(XkbDescPtr keymap, unsigned key) {
    return (keymap->ctrls->per_key_repeat[key / 8] & (1U << (key % 8))) != 0;
}

void setRepeats(XkbDescPtr keymap, unsigned key, bool on) {
    auto& bits = keymap->ctrls->per_key_repeat[key / 8];
    const auto bit = static_cast<unsigned char>(1U << (key % 8));
    bits = static_cast<unsigned char>(on ? (bits | bit) : (bits & ~bit));
}

// --- the journal ---------------------------------------------------------------------------------

// The keymap as the user had it and the layers on it. For each key: its definition and per-key
// repeat as the user had them, the digests of every state of it this program may have left
// (the last, and those of a change under way), and whether someone else changed it since.
struct Journal {
    std::uint32_t minKey = 0;
    std::uint32_t maxKey = 0;
    std::uint32_t typesName = 0;  // atoms: they last as long as the server, as the journal does
    std::uint32_t typeCount = 0;
    std::uint32_t symbols = 0;
    std::array<std::uint32_t, XkbNumKbdGroups> groupNames{};
    std::array<std::uint32_t, 2> oursSymbols{};
    bool symbolsTheirs = false;
    struct Key {
        KeyDefinition found;
        bool repeats = false;
        std::array<std::uint32_t, 3> ours{};
        bool theirs = false;
    };
    std::vector<Key> keys;  // minKey to maxKey
    XkbKeymapLayers layers;

    Key& at(unsigned key) { return keys[key - minKey]; }
    const Key& at(unsigned key) const { return keys[key - minKey]; }
};

void encodeString(std::vector<std::uint32_t>& out, const std::string& text) {
    out.push_back(static_cast<std::uint32_t>(text.size()));
    for (std::size_t at = 0; at < text.size(); at += 4) {
        std::uint32_t word = 0;
        for (std::size_t byte = 0; byte < 4 && at + byte < text.size(); ++byte)
            word |= static_cast<std::uint32_t>(static_cast<unsigned char>(text[at + byte])) << (8 * byte);
        out.push_back(word);
    }
}

bool decodeString(const std::vector<std::uint32_t>& in, std::size_t& at, std::string& text) {
    if (at >= in.size() || in[at] > 256) return false;
    const std::size_t length = in[at++];
    text.clear();
    for (std::size_t index = 0; index < length; ++index) {
        const std::size_t word = at + index / 4;
        if (word >= in.size()) return false;
        text.push_back(static_cast<char>((in[word] >> (8 * (index % 4))) & 0xff));
    }
    at += (length + 3) / 4;
    return at <= in.size();
}

std::vector<std::uint32_t> encodeJournal(const Journal& journal) {
    std::vector<std::uint32_t> out{journalVersion,    journal.minKey,    journal.maxKey,
                                   journal.typesName, journal.typeCount, journal.symbols};
    out.insert(out.end(), journal.groupNames.begin(), journal.groupNames.end());
    out.insert(out.end(), journal.oursSymbols.begin(), journal.oursSymbols.end());
    out.push_back(journal.symbolsTheirs ? 1 : 0);
    for (const auto& key : journal.keys) {
        key.found.encode(out);
        out.push_back((key.repeats ? 1U : 0U) | (key.theirs ? 2U : 0U));
        out.insert(out.end(), key.ours.begin(), key.ours.end());
    }
    const auto& layers = journal.layers;
    out.push_back(static_cast<std::uint32_t>(layers.remap.size()));
    for (const auto& entry : layers.remap)
        out.insert(out.end(), {static_cast<std::uint32_t>(entry.source >> 32), static_cast<std::uint32_t>(entry.source),
                               static_cast<std::uint32_t>(entry.destination >> 32),
                               static_cast<std::uint32_t>(entry.destination)});
    out.push_back(layers.rightCommandWithoutModifier ? 1 : 0);
    out.push_back(static_cast<std::uint32_t>(layers.disabledLayouts.size()));
    for (const auto& layout : layers.disabledLayouts) encodeString(out, layout);
    return out;
}

// A journal that cannot be read is no promise of anything: it counts as none.
std::optional<Journal> decodeJournal(const std::vector<std::uint32_t>& in) {
    Journal journal;
    std::size_t at = 0;
    const auto take = [&](std::uint32_t& value) {
        if (at >= in.size()) return false;
        value = in[at++];
        return true;
    };
    std::uint32_t version = 0, flag = 0;
    if (!take(version) || version != journalVersion) return std::nullopt;
    if (!take(journal.minKey) || !take(journal.maxKey) || !take(journal.typesName) || !take(journal.typeCount) ||
        !take(journal.symbols))
        return std::nullopt;
    if (journal.minKey < XkbMinLegalKeyCode || journal.maxKey > XkbMaxLegalKeyCode || journal.minKey > journal.maxKey)
        return std::nullopt;
    for (auto& name : journal.groupNames)
        if (!take(name)) return std::nullopt;
    for (auto& digest : journal.oursSymbols)
        if (!take(digest)) return std::nullopt;
    if (!take(flag)) return std::nullopt;
    journal.symbolsTheirs = flag != 0;
    journal.keys.resize(journal.maxKey - journal.minKey + 1);
    for (auto& key : journal.keys) {
        if (!key.found.decode(in, at) || !take(flag)) return std::nullopt;
        key.repeats = (flag & 1) != 0;
        key.theirs = (flag & 2) != 0;
        for (auto& digest : key.ours)
            if (!take(digest)) return std::nullopt;
    }
    std::uint32_t count = 0;
    if (!take(count) || count > 256) return std::nullopt;
    journal.layers.remap.resize(count);
    for (auto& entry : journal.layers.remap) {
        std::uint32_t words[4];
        for (auto& word : words)
            if (!take(word)) return std::nullopt;
        entry.source = (static_cast<std::uint64_t>(words[0]) << 32) | words[1];
        entry.destination = (static_cast<std::uint64_t>(words[2]) << 32) | words[3];
    }
    if (!take(flag)) return std::nullopt;
    journal.layers.rightCommandWithoutModifier = flag != 0;
    if (!take(count) || count > XkbNumKbdGroups) return std::nullopt;
    journal.layers.disabledLayouts.resize(count);
    for (auto& layout : journal.layers.disabledLayouts)
        if (!decodeString(in, at, layout)) return std::nullopt;
    return journal;
}

// --- one keyboard ---------------------------------------------------------------------------------

std::string atomName(Display* display, Atom atom) {
    if (atom == None) return {};
    char* name = XGetAtomName(display, atom);
    std::string value = name ? name : "";
    if (name) XFree(name);
    return value;
}

// One change of a keyboard's journal and keymap at a time in this program, whichever of its
// connections makes it (the event tap's, the remapping's, the sources'): none ever reads a
// journal another is about to replace. Only one copy of the program runs in a session. The
// server is not grabbed for it: another thread of the program that opens a connection meanwhile
// would hold Xlib's global lock waiting for a server that answers no one else.
std::mutex& changes() {
    static std::mutex mutex;
    return mutex;
}

// A keyboard's keymap, its names and controls and its journal, on the caller's connection.
class Keyboard {
public:
    Keyboard(XConnection* connection, int device) : connection_(connection), device_(device) {
        if (!connection_) throw HidKeyMappingError("The X display cannot be reached.");
        const unsigned names =
            XkbKeyNamesMask | XkbKeyAliasesMask | XkbSymbolsNameMask | XkbGroupNamesMask | XkbTypesNameMask;
        const bool ok = connection_->call([&](Display* display) {
            keymap_ = XkbGetMap(display, XkbAllClientInfoMask | XkbAllServerInfoMask, static_cast<unsigned>(device));
            if (!keymap_) return;
            XkbGetNames(display, names, keymap_);
            XkbGetControls(display, XkbPerKeyRepeatMask, keymap_);
        });
        if (!ok || !keymap_ || !keymap_->map || !keymap_->server || !keymap_->names || !keymap_->ctrls)
            throw HidKeyMappingError("The keyboard's keymap could not be read.");
    }
    ~Keyboard() {
        if (keymap_) XkbFreeKeyboard(keymap_, 0, True);
    }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    XkbDescPtr keymap() const { return keymap_; }
    unsigned minKey() const { return keymap_->min_key_code; }
    unsigned maxKey() const { return keymap_->max_key_code; }
    KeyDefinition key(unsigned code) const { return definitionOf(keymap_, code); }
    bool keyRepeats(unsigned code) const { return repeats(keymap_, code); }
    std::uint32_t symbols() const { return static_cast<std::uint32_t>(keymap_->names->symbols); }

    std::optional<Journal> journal() const {
        std::vector<std::uint32_t> values;
        const bool ok = connection_->call([&](Display* display) {
            const Atom property = XInternAtom(display, XkbKeymapLayering::propertyName, False);
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XIGetProperty(display, device_, property, 0, propertyReadLimit, False, XA_INTEGER, &type, &format,
                              &count, &after, &data) == Success &&
                data && format == 8 && count % 4 == 0 && after == 0) {
                values.resize(count / 4);
                std::memcpy(values.data(), data, count);
            }
            if (data) XFree(data);
        });
        if (!ok) throw HidKeyMappingError("The keyboard's journal could not be read.");
        if (values.empty()) return std::nullopt;
        return decodeJournal(values);
    }

    void store(const std::optional<Journal>& journal) {
        const auto values = journal ? encodeJournal(*journal) : std::vector<std::uint32_t>{};
        const bool ok = connection_->call([&](Display* display) {
            const Atom property = XInternAtom(display, XkbKeymapLayering::propertyName, False);
            if (!journal) {
                XIDeleteProperty(display, device_, property);
                return;
            }
            std::vector<unsigned char> bytes(values.size() * 4);
            std::memcpy(bytes.data(), values.data(), bytes.size());
            XIChangeProperty(display, device_, property, XA_INTEGER, 8, XIPropModeReplace, bytes.data(),
                             static_cast<int>(bytes.size()));
        });
        if (!ok) throw HidKeyMappingError("The keyboard's journal could not be written.");
    }

    // Everything this keyboard has now, as the user had it: the start of a journal.
    Journal record() const {
        Journal journal;
        journal.minKey = minKey();
        journal.maxKey = maxKey();
        journal.typesName = static_cast<std::uint32_t>(keymap_->names->types);
        journal.typeCount = keymap_->map->num_types;
        journal.symbols = symbols();
        for (int group = 0; group < XkbNumKbdGroups; ++group)
            journal.groupNames[group] = static_cast<std::uint32_t>(keymap_->names->groups[group]);
        journal.oursSymbols = {symbols(), 0};
        for (unsigned code = minKey(); code <= maxKey(); ++code) {
            Journal::Key key;
            key.found = this->key(code);
            key.repeats = keyRepeats(code);
            key.ours = {key.found.digest(key.repeats), 0, 0};
            journal.keys.push_back(std::move(key));
        }
        return journal;
    }

    // Whether the journal still describes this keymap: another keymap loaded since (other
    // types, other key range) makes everything of it someone else's.
    bool describes(const Journal& journal) const {
        return journal.minKey == minKey() && journal.maxKey == maxKey() &&
               journal.typesName == static_cast<std::uint32_t>(keymap_->names->types) &&
               journal.typeCount == keymap_->map->num_types;
    }

    // Takes what someone else changed since this program last left the keyboard as what the
    // user has.
    void adopt(Journal& journal) const {
        for (unsigned code = minKey(); code <= maxKey(); ++code) {
            auto& entry = journal.at(code);
            const KeyDefinition now = key(code);
            const bool nowRepeats = keyRepeats(code);
            const auto digest = now.digest(nowRepeats);
            if (std::find(entry.ours.begin(), entry.ours.end(), digest) != entry.ours.end()) continue;
            entry.found = now;
            entry.repeats = nowRepeats;
            entry.ours = {digest, 0, 0};
            entry.theirs = true;
        }
        if (std::find(journal.oursSymbols.begin(), journal.oursSymbols.end(), symbols()) == journal.oursSymbols.end()) {
            journal.symbols = symbols();
            for (int group = 0; group < XkbNumKbdGroups; ++group)
                journal.groupNames[group] = static_cast<std::uint32_t>(keymap_->names->groups[group]);
            journal.oursSymbols = {symbols(), 0};
            journal.symbolsTheirs = true;
        }
    }

    std::string name(std::uint32_t atom) const {
        std::string text;
        connection_->call([&](Display* display) { text = atomName(display, atom); });
        return text;
    }
    std::uint32_t atom(const std::string& text) const {
        Atom atom = None;
        connection_->call([&](Display* display) { atom = XInternAtom(display, text.c_str(), False); });
        return static_cast<std::uint32_t>(atom);
    }

    // Sends these keys as the keymap now has them, one run of neighbours at a time (a key the
    // server is sent again may have its actions and repeat derived anew). The actions go in a
    // request of their own, after the symbols: the server checks a key's actions against the
    // symbols it already has, so one request that changes both is refused.
    void send(const std::vector<unsigned>& keys) {
        std::size_t start = 0;
        while (start < keys.size()) {
            std::size_t end = start;
            while (end + 1 < keys.size() && keys[end + 1] == keys[end] + 1) ++end;
            const auto first = static_cast<KeyCode>(keys[start]);
            const auto count = static_cast<unsigned char>(keys[end] - keys[start] + 1);
            XkbMapChangesRec symbols{};
            symbols.changed = XkbKeySymsMask | XkbExplicitComponentsMask | XkbModifierMapMask | XkbVirtualModMapMask;
            symbols.first_key_sym = symbols.first_key_explicit = symbols.first_modmap_key = symbols.first_vmodmap_key =
                first;
            symbols.num_key_syms = symbols.num_key_explicit = symbols.num_modmap_keys = symbols.num_vmodmap_keys =
                count;
            XkbMapChangesRec actions{};
            actions.changed = XkbKeyActionsMask;
            actions.first_key_act = first;
            actions.num_key_acts = count;
            const bool ok = connection_->call([&](Display* display) {
                XkbChangeMap(display, keymap_, &symbols);
                XkbChangeMap(display, keymap_, &actions);
            });
            if (!ok) throw HidKeyMappingError("The keyboard's keymap could not be changed.");
            start = end + 1;
        }
    }

    // Gives these keys this per-key repeat, reading the controls afresh: writing a key may have
    // made the server derive its repeat anew.
    void sendRepeats(const std::map<unsigned, bool>& wanted) {
        bool changed = false;
        const bool ok = connection_->call([&](Display* display) {
            if (XkbGetControls(display, XkbPerKeyRepeatMask, keymap_) != Success || !keymap_->ctrls) return;
            for (const auto& [code, on] : wanted) {
                if (repeats(keymap_, code) == on) continue;
                setRepeats(keymap_, code, on);
                changed = true;
            }
            if (changed) XkbSetControls(display, XkbPerKeyRepeatMask, keymap_);
        });
        if (!ok || !keymap_->ctrls) throw HidKeyMappingError("The keyboard's key repeat could not be changed.");
    }

    void sendNames(std::uint32_t symbols, const std::vector<std::uint32_t>& groups) {
        keymap_->names->symbols = symbols;
        for (std::size_t group = 0; group < groups.size() && group < XkbNumKbdGroups; ++group)
            keymap_->names->groups[group] = groups[group];
        const bool ok = connection_->call(
            [&](Display* display) { XkbSetNames(display, XkbSymbolsNameMask | XkbGroupNamesMask, 0, 0, keymap_); });
        if (!ok) throw HidKeyMappingError("The keyboard's layouts could not be named.");
    }

private:
    XConnection* connection_;
    int device_;
    XkbDescPtr keymap_ = nullptr;
};

// --- what the layers make of the keymap -----------------------------------------------------------

struct Composition {
    std::map<unsigned, KeyDefinition> keys;  // every key of the keyboard
    std::uint32_t symbols = 0;
    std::vector<std::uint32_t> groupNames;  // the kept groups' names, in their new order
    std::vector<std::string> layouts;
};

// The keymap the layers make of the journal's (the user's) keymap: the remapped keys, then only
// the kept layouts' groups, then the right Command key's modifier taken off whichever key types
// it now. `strict` refuses layers that do not fit this keyboard; otherwise what does not fit is
// left out (layers written earlier, which fitted then).
Composition compose(const Keyboard& keyboard, const Journal& journal, const XkbKeymapLayers& layers, bool strict) {
    XkbDescPtr keymap = keyboard.keymap();
    Composition result;
    for (unsigned code = journal.minKey; code <= journal.maxKey; ++code) result.keys[code] = journal.at(code).found;

    const auto refuse = [&](const char* reason) {
        if (strict) throw HidKeyMappingError(reason);
    };
    std::set<unsigned> mapped;
    for (const auto& entry : layers.remap) {
        const auto key = keyOfUsage(keymap, entry.source);
        if (!key) {
            refuse("This key cannot be remapped on an X keyboard.");
            continue;
        }
        if (!mapped.insert(*key).second) {
            refuse("A key is mapped twice.");
            continue;
        }
        if (takesTheWholeKey(entry.destination)) {
            const auto destination = keyOfUsage(keymap, entry.destination);
            if (!destination) {
                refuse("This key has no equivalent on an X keyboard.");
                continue;
            }
            result.keys[*key] = journal.at(*destination).found;
        } else if (const auto symbol = symbolOf(entry.destination)) {
            result.keys[*key] = oneLevelKey(*symbol);
        } else {
            refuse("This key has no equivalent on an X keyboard.");
        }
    }

    const std::string symbols = keyboard.name(journal.symbols);
    const auto found = xkbLayoutsOf(symbols);
    std::vector<int> kept;
    for (std::size_t group = 0; group < found.size(); ++group)
        if (std::find(layers.disabledLayouts.begin(), layers.disabledLayouts.end(), found[group]) ==
            layers.disabledLayouts.end()) {
            kept.push_back(static_cast<int>(group));
            result.layouts.push_back(found[group]);
        }
    if (kept.empty() && !found.empty()) {
        refuse("The keyboard's last layout cannot be taken out.");
        kept.push_back(0);
        result.layouts = {found.front()};
    }
    result.symbols = journal.symbols;
    for (const int group : kept) result.groupNames.push_back(journal.groupNames[group]);
    if (kept.size() != found.size()) {
        for (auto& [code, key] : result.keys) key = regrouped(keymap, key, kept);
        result.symbols = keyboard.atom(xkbSymbolsWithLayouts(symbols, result.layouts));
    }

    if (layers.rightCommandWithoutModifier)
        for (auto& [code, key] : result.keys)
            if (!key.symbols.empty() && key.symbols.front() == XK_Super_R) key = withoutModifier(key);
    return result;
}

std::vector<XInputKeyboard> listKeyboards(XConnection* connection) {
    std::vector<XInputKeyboard> keyboards;
    if (!connection) return keyboards;
    connection->call([&](Display* display) {
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
        const Atom node = XInternAtom(display, "Device Node", True);
        for (int index = 0; index < count; ++index) {
            if (devices[index].use != XISlaveKeyboard || !devices[index].enabled) continue;
            XInputKeyboard keyboard{devices[index].deviceid, devices[index].name ? devices[index].name : "", ""};
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (node != None &&
                XIGetProperty(display, keyboard.deviceID, node, 0, 256, False, XA_STRING, &type, &format, &items,
                              &after, &data) == Success &&
                data && format == 8)
                keyboard.deviceNode.assign(reinterpret_cast<char*>(data), items);
            if (data) XFree(data);
            keyboards.push_back(std::move(keyboard));
        }
        if (devices) XIFreeDeviceInfo(devices);
    });
    return keyboards;
}

// The master keyboard copies a keyboard's keymap, its per-key repeat with it, when that keyboard
// is typed on, and again as soon as the last one typed on changes its keys: it may have copied
// the repeat the server derived for a written key before it was given back. Where every
// keyboard attached to it agrees, the master is given their per-key repeat (which it hands them
// all again, unchanged); where they differ, the next key typed settles it.
void followMasterRepeat(XConnection* connection, int device) {
    connection->call([&](Display* display) {
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
        int master = 0;
        for (int index = 0; index < count; ++index)
            if (devices[index].deviceid == device && devices[index].use == XISlaveKeyboard)
                master = devices[index].attachment;
        std::vector<int> attached;
        for (int index = 0; master && index < count; ++index)
            if (devices[index].use == XISlaveKeyboard && devices[index].attachment == master)
                attached.push_back(devices[index].deviceid);
        if (devices) XIFreeDeviceInfo(devices);
        if (!master) return;
        const auto repeatOf = [&](int id) {
            std::array<unsigned char, XkbPerKeyBitArraySize> bits{};
            XkbDescPtr keyboard = XkbAllocKeyboard();
            if (!keyboard) return bits;
            keyboard->device_spec = static_cast<unsigned>(id);
            if (XkbGetControls(display, XkbPerKeyRepeatMask, keyboard) == Success && keyboard->ctrls)
                std::memcpy(bits.data(), keyboard->ctrls->per_key_repeat, bits.size());
            XkbFreeKeyboard(keyboard, 0, True);
            return bits;
        };
        const auto common = repeatOf(device);
        for (const int id : attached)
            if (repeatOf(id) != common) return;
        if (repeatOf(master) == common) return;
        XkbDescPtr keyboard = XkbAllocKeyboard();
        if (!keyboard) return;
        keyboard->device_spec = static_cast<unsigned>(master);
        if (XkbGetControls(display, XkbPerKeyRepeatMask, keyboard) == Success && keyboard->ctrls) {
            std::memcpy(keyboard->ctrls->per_key_repeat, common.data(), common.size());
            XkbSetControls(display, XkbPerKeyRepeatMask, keyboard);
        }
        XkbFreeKeyboard(keyboard, 0, True);
    });
}

}  // namespace

std::vector<std::string> xkbLayoutsOf(const std::string& symbols) {
    std::vector<std::string> tokens;
    std::stringstream stream(symbols);
    for (std::string token; std::getline(stream, token, '+');)
        if (!token.empty()) tokens.push_back(token);
    // The group a token names the layout of (1 to 4), or 0 for a model's or an option's.
    const auto groupOf = [](const std::string& token, bool firstTaken) {
        if (token == "pc" || token.starts_with("pc(")) return 0;
        const auto colon = token.rfind(':');
        if (colon != std::string::npos && colon + 2 == token.size() && token[colon + 1] >= '2' &&
            token[colon + 1] <= '4')
            return token[colon + 1] - '0';
        return firstTaken ? 0 : 1;
    };
    std::vector<std::string> byGroup(XkbNumKbdGroups);
    bool first = false;
    for (const auto& token : tokens) {
        const int group = groupOf(token, first);
        if (group == 0 || !byGroup[group - 1].empty()) continue;
        if (group == 1) first = true;
        const auto colon = token.rfind(':');
        byGroup[group - 1] = colon == std::string::npos ? token : token.substr(0, colon);
    }
    std::vector<std::string> layouts;
    for (auto& layout : byGroup)
        if (!layout.empty()) layouts.push_back(std::move(layout));
    return layouts;
}

std::string xkbSymbolsWithLayouts(const std::string& symbols, const std::vector<std::string>& layouts) {
    std::vector<std::string> before;
    std::vector<std::string> after;
    std::stringstream stream(symbols);
    bool first = false;
    bool seenLayout = false;
    for (std::string token; std::getline(stream, token, '+');) {
        if (token.empty()) continue;
        const bool model = token == "pc" || token.starts_with("pc(");
        const auto colon = token.rfind(':');
        const bool numbered = colon != std::string::npos && colon + 2 == token.size() && token[colon + 1] >= '2' &&
                              token[colon + 1] <= '4';
        const bool layout = !model && (numbered || !first);
        if (layout && !numbered) first = true;
        if (layout) {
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

std::vector<XInputKeyboard> XkbKeymapLayering::keyboards(XConnection* connection) {
    return listKeyboards(connection);
}

std::optional<unsigned> XkbKeymapLayering::keycodeOf(XConnection* connection, int device, std::uint64_t usage) {
    const Keyboard keyboard(connection, device);
    return keyOfUsage(keyboard.keymap(), usage);
}

XkbKeymapView XkbKeymapLayering::view(XConnection* connection, int device) {
    const Keyboard keyboard(connection, device);
    XkbKeymapView view;
    view.layouts = xkbLayoutsOf(keyboard.name(keyboard.symbols()));
    for (std::size_t group = 0; group < view.layouts.size() && group < XkbNumKbdGroups; ++group)
        view.groupNames.push_back(keyboard.name(static_cast<std::uint32_t>(keyboard.keymap()->names->groups[group])));
    auto journal = keyboard.journal();
    if (!journal || !keyboard.describes(*journal)) {
        view.foundLayouts = view.layouts;
        return view;
    }
    keyboard.adopt(*journal);
    view.layers = journal->layers;
    view.foundLayouts = xkbLayoutsOf(keyboard.name(journal->symbols));
    const auto composed = compose(keyboard, *journal, journal->layers, false);
    for (const auto& entry : journal->layers.remap) {
        const auto key = keyOfUsage(keyboard.keymap(), entry.source);
        if (!key || journal->at(*key).theirs) continue;
        if (keyboard.key(*key) == composed.keys.at(*key)) view.remapInForce.push_back(entry);
    }
    return view;
}

void XkbKeymapLayering::change(XConnection* connection, int device, const std::function<void(XkbKeymapLayers&)>& edit) {
    if (!connection) throw HidKeyMappingError("The X display cannot be reached.");
    std::lock_guard lock(changes());
    Keyboard keyboard(connection, device);
    auto journal = keyboard.journal();
    if (journal && keyboard.describes(*journal)) {
        keyboard.adopt(*journal);
    } else {
        journal.reset();
    }
    XkbKeymapLayers layers = journal ? journal->layers : XkbKeymapLayers{};
    edit(layers);
    // Nothing of ours on it, and nothing asked: nothing to keep either.
    if (!journal && layers.empty()) return;
    if (!journal) journal = keyboard.record();

    const auto before = compose(keyboard, *journal, journal->layers, false);
    const auto after = compose(keyboard, *journal, layers, true);

    // What goes on the keyboard: every key of ours whose state differs, and a key someone else
    // changed only where this change makes something else of it.
    std::vector<unsigned> written;
    for (unsigned code = journal->minKey; code <= journal->maxKey; ++code) {
        const auto& entry = journal->at(code);
        const auto& target = after.keys.at(code);
        if (target == keyboard.key(code)) continue;
        if (entry.theirs && target == before.keys.at(code)) continue;
        written.push_back(code);
    }
    const bool renamed =
        after.symbols != keyboard.symbols() && (!journal->symbolsTheirs || after.symbols != before.symbols);

    // The device learns first every state it may be left in, so a crash in between leaves
    // nothing changed that the journal does not know as ours.
    for (const unsigned code : written) {
        auto& entry = journal->at(code);
        const auto& target = after.keys.at(code);
        entry.ours = {keyboard.key(code).digest(keyboard.keyRepeats(code)), target.digest(false), target.digest(true)};
    }
    if (renamed) journal->oursSymbols = {keyboard.symbols(), after.symbols};
    journal->layers = layers;
    keyboard.store(journal);

    for (const unsigned code : written) put(keyboard.keymap(), code, after.keys.at(code));
    keyboard.send(written);
    if (renamed) keyboard.sendNames(after.symbols, after.groupNames);
    // The per-key repeat stays as the user had it, whatever writing the keys made of it.
    std::map<unsigned, bool> repeat;
    for (unsigned code = journal->minKey; code <= journal->maxKey; ++code) {
        auto& entry = journal->at(code);
        repeat[code] = entry.repeats;
        if (std::find(written.begin(), written.end(), code) != written.end()) entry.theirs = false;
    }
    keyboard.sendRepeats(repeat);
    if (!written.empty()) followMasterRepeat(connection, device);
    if (renamed) journal->symbolsTheirs = false;

    if (layers.empty()) {
        keyboard.store(std::nullopt);
        return;
    }
    const Keyboard now(connection, device);
    for (const unsigned code : written) {
        auto& entry = journal->at(code);
        entry.ours = {now.key(code).digest(now.keyRepeats(code)), 0, 0};
    }
    if (renamed) journal->oursSymbols = {now.symbols(), 0};
    keyboard.store(journal);
}

}  // namespace quillmar::platform
