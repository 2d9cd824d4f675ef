#include "platform/input/XkbKeyMapping.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

namespace quillmar::platform {

namespace {

// The server's virtual core keyboard, which stands for "the event system as a whole".
constexpr int coreKeyboard = 3;
constexpr std::uint32_t recordsVersion = 1;
constexpr long propertyReadLimit = 1 << 18;  // in 32-bit units

// The keys this app's mappings name, at their evdev key codes (the kernel's code + 8).
std::optional<unsigned> keycodeOf(std::uint64_t usage) {
    static const std::map<std::uint64_t, unsigned> keys = [] {
        std::map<std::uint64_t, unsigned> table{
            {0x700000039, 66},   // Caps Lock
            {0x7000000E2, 64},   // Left Option (Alt)
            {0x7000000E3, 133},  // Left Command (Super)
            {0x7000000E6, 108},  // Right Option (Alt)
            {0x7000000E7, 134},  // Right Command (Super)
            {0x700000044, 95},   // F11
            {0x700000045, 96},   // F12
            {0x70000006C, 195},  // F17
        };
        for (unsigned f = 0; f < 10; ++f) table[0x70000003A + f] = 67 + f;  // F1 to F10
        return table;
    }();
    const auto found = keys.find(usage);
    if (found == keys.end()) return std::nullopt;
    return found->second;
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

// Everything that makes a key what it is in a keymap.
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
};

// Whether the keymap has a place for the key at all (a record read from the device may name any).
bool onKeyboard(XkbDescPtr keymap, unsigned key) {
    return key >= keymap->min_key_code && key <= keymap->max_key_code;
}

KeyDefinition capture(XkbDescPtr keymap, unsigned key) {
    KeyDefinition key_;
    const XkbSymMapRec& map = keymap->map->key_sym_map[key];
    key_.groupInfo = map.group_info;
    key_.width = map.width;
    for (int group = 0; group < XkbNumKbdGroups; ++group) key_.types[group] = map.kt_index[group];
    const int symbols = XkbKeyNumSyms(keymap, key);
    const KeySym* first = XkbKeySymsPtr(keymap, key);
    for (int index = 0; index < symbols; ++index) key_.symbols.push_back(static_cast<std::uint32_t>(first[index]));
    if (XkbKeyHasActions(keymap, key)) {
        const XkbAction* action = XkbKeyActionsPtr(keymap, key);
        for (int index = 0; index < XkbKeyNumActions(keymap, key); ++index) {
            std::array<std::uint32_t, 2> raw{};
            static_assert(sizeof(XkbAction) == sizeof(raw));
            std::memcpy(raw.data(), &action[index], sizeof(raw));
            key_.actions.push_back(raw);
        }
    }
    key_.explicitComponents = keymap->server->c_explicit[key];
    key_.modifiers = keymap->map->modmap[key];
    key_.virtualModifiers = keymap->server->vmodmap[key];
    return key_;
}

KeyDefinition oneLevelKey(KeySym symbol) {
    KeyDefinition key;
    key.groupInfo = XkbSetNumGroups(0, 1);
    key.width = 1;
    key.types = {XkbOneLevelIndex, XkbOneLevelIndex, XkbOneLevelIndex, XkbOneLevelIndex};
    key.symbols = {static_cast<std::uint32_t>(symbol)};
    // Its one level as given: the server derives no action from the symbol.
    key.explicitComponents = XkbExplicitKeyType1Mask | XkbExplicitInterpretMask;
    return key;
}

void put(XkbDescPtr keymap, unsigned key, const KeyDefinition& definition) {
    const int groups = XkbNumGroups(definition.groupInfo);
    std::array<int, XkbNumKbdGroups> types{};
    for (int group = 0; group < XkbNumKbdGroups; ++group) {
        if (definition.types[group] >= keymap->map->num_types)
            throw HidKeyMappingError("The keyboard's keymap has changed under the remapping.");
        types[group] = static_cast<int>(definition.types[group]);
    }
    if (XkbChangeTypesOfKey(keymap, static_cast<int>(key), groups, XkbAllGroupsMask, types.data(), nullptr) != Success)
        throw HidKeyMappingError("The keyboard's keymap could not be changed.");
    keymap->map->key_sym_map[key].group_info = static_cast<unsigned char>(definition.groupInfo);
    KeySym* symbols = XkbResizeKeySyms(keymap, static_cast<int>(key), static_cast<int>(definition.symbols.size()));
    if (!symbols && !definition.symbols.empty())
        throw HidKeyMappingError("The keyboard's keymap could not be changed.");
    for (std::size_t index = 0; index < definition.symbols.size(); ++index) symbols[index] = definition.symbols[index];
    if (definition.actions.empty()) {
        keymap->server->key_acts[key] = 0;
    } else {
        XkbAction* actions =
            XkbResizeKeyActions(keymap, static_cast<int>(key), static_cast<int>(definition.actions.size()));
        if (!actions) throw HidKeyMappingError("The keyboard's keymap could not be changed.");
        for (std::size_t index = 0; index < definition.actions.size(); ++index)
            std::memcpy(&actions[index], definition.actions[index].data(), sizeof(XkbAction));
    }
    keymap->server->c_explicit[key] = static_cast<unsigned char>(definition.explicitComponents);
    keymap->map->modmap[key] = static_cast<unsigned char>(definition.modifiers);
    keymap->server->vmodmap[key] = static_cast<unsigned short>(definition.virtualModifiers);
}

// One remapped key: which usages it stands for, what it was and what this app made it.
struct Record {
    std::uint32_t key = 0;
    std::uint64_t source = 0;
    std::uint64_t destination = 0;
    KeyDefinition original;
    KeyDefinition written;
};

std::vector<std::uint32_t> encodeRecords(const std::vector<Record>& records) {
    std::vector<std::uint32_t> out{recordsVersion, static_cast<std::uint32_t>(records.size())};
    for (const auto& record : records) {
        out.insert(
            out.end(),
            {record.key, static_cast<std::uint32_t>(record.source >> 32), static_cast<std::uint32_t>(record.source),
             static_cast<std::uint32_t>(record.destination >> 32), static_cast<std::uint32_t>(record.destination)});
        record.original.encode(out);
        record.written.encode(out);
    }
    return out;
}

std::optional<std::vector<Record>> decodeRecords(const std::vector<std::uint32_t>& in) {
    if (in.size() < 2 || in[0] != recordsVersion || in[1] > 256) return std::nullopt;
    std::vector<Record> records(in[1]);
    std::size_t at = 2;
    for (auto& record : records) {
        if (in.size() < at + 5) return std::nullopt;
        record.key = in[at];
        record.source = (static_cast<std::uint64_t>(in[at + 1]) << 32) | in[at + 2];
        record.destination = (static_cast<std::uint64_t>(in[at + 3]) << 32) | in[at + 4];
        at += 5;
        if (record.key < XkbMinLegalKeyCode || record.key > XkbMaxLegalKeyCode) return std::nullopt;
        if (!record.original.decode(in, at) || !record.written.decode(in, at)) return std::nullopt;
    }
    return records;
}

// The connection's work on one keyboard; every failure is thrown as HidKeyMappingError.
class KeyboardKeymap {
public:
    KeyboardKeymap(XConnection* connection, int device, const char* property = XkbKeyMapping::propertyName)
        : connection_(connection), device_(device), property_(property) {
        if (!connection_) throw HidKeyMappingError("The X display cannot be reached.");
    }
    ~KeyboardKeymap() {
        if (keymap_) XkbFreeKeyboard(keymap_, 0, True);
    }
    KeyboardKeymap(const KeyboardKeymap&) = delete;
    KeyboardKeymap& operator=(const KeyboardKeymap&) = delete;

    XkbDescPtr keymap() {
        if (keymap_) return keymap_;
        const unsigned spec = device_ == coreKeyboard ? XkbUseCoreKbd : static_cast<unsigned>(device_);
        const bool ok = connection_->call(
            [&](Display* display) { keymap_ = XkbGetMap(display, XkbAllClientInfoMask | XkbAllServerInfoMask, spec); });
        if (!ok || !keymap_ || !keymap_->map || !keymap_->server)
            throw HidKeyMappingError("The keyboard's keymap could not be read.");
        return keymap_;
    }

    // What the device remembers of remapped keys; none when nothing is remembered. A record
    // that cannot be read is no promise of anything: it counts as none.
    std::vector<Record> records() {
        std::vector<std::uint32_t> values;
        const bool ok = connection_->call([&](Display* display) {
            const Atom property = XInternAtom(display, property_, False);
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XIGetProperty(display, device_, property, 0, propertyReadLimit, False, XA_INTEGER, &type, &format,
                              &count, &after, &data) == Success &&
                data && format == 8 && count % 4 == 0) {
                values.resize(count / 4);
                std::memcpy(values.data(), data, count);
            }
            if (data) XFree(data);
        });
        if (!ok) throw HidKeyMappingError("The keyboard's remapped keys could not be read.");
        if (values.empty()) return {};
        return decodeRecords(values).value_or(std::vector<Record>{});
    }

    void storeRecords(const std::vector<Record>& records) {
        const auto values = encodeRecords(records);
        const bool ok = connection_->call([&](Display* display) {
            const Atom property = XInternAtom(display, property_, False);
            if (records.empty()) {
                XIDeleteProperty(display, device_, property);
                return;
            }
            std::vector<unsigned char> bytes(values.size() * 4);
            std::memcpy(bytes.data(), values.data(), bytes.size());
            XIChangeProperty(display, device_, property, XA_INTEGER, 8, XIPropModeReplace, bytes.data(),
                             static_cast<int>(bytes.size()));
        });
        if (!ok) throw HidKeyMappingError("The keyboard's remapped keys could not be recorded.");
    }

    // Sends the keys from `first` to `last` as the keymap now has them. The actions go in a
    // request of their own, after the symbols: the server checks a key's actions against the
    // symbols it already has, so one request that changes both is refused.
    void send(unsigned first, unsigned last) {
        const auto count = static_cast<unsigned char>(last - first + 1);
        const auto start = static_cast<KeyCode>(first);
        XkbMapChangesRec keys{};
        keys.changed = XkbKeySymsMask | XkbExplicitComponentsMask | XkbModifierMapMask | XkbVirtualModMapMask;
        keys.first_key_sym = keys.first_key_explicit = keys.first_modmap_key = keys.first_vmodmap_key = start;
        keys.num_key_syms = keys.num_key_explicit = keys.num_modmap_keys = keys.num_vmodmap_keys = count;
        XkbMapChangesRec actions{};
        actions.changed = XkbKeyActionsMask;
        actions.first_key_act = start;
        actions.num_key_acts = count;
        const bool ok = connection_->call([&](Display* display) {
            XkbChangeMap(display, keymap_, &keys);
            XkbChangeMap(display, keymap_, &actions);
        });
        if (!ok) throw HidKeyMappingError("The keyboard's keymap could not be changed.");
    }

private:
    XConnection* connection_;
    int device_;
    const char* property_;
    XkbDescPtr keymap_ = nullptr;
};

std::vector<XInputKeyboard> listKeyboards(XConnection* connection, bool withMasters = false) {
    std::vector<XInputKeyboard> keyboards;
    if (!connection) return keyboards;
    connection->call([&](Display* display) {
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
        const Atom node = XInternAtom(display, "Device Node", True);
        for (int index = 0; index < count; ++index) {
            const bool master = withMasters && devices[index].use == XIMasterKeyboard;
            if ((devices[index].use != XISlaveKeyboard && !master) || !devices[index].enabled) continue;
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

// The input device a service stands for; the core keyboard for none.
int deviceOf(XConnection* connection, const XkbKeyMapping::ServiceOf& serviceOf, std::optional<std::uint64_t> service) {
    if (!service) return coreKeyboard;
    for (const auto& keyboard : listKeyboards(connection))
        if (serviceOf(keyboard) == *service) return keyboard.deviceID;
    throw HidKeyMappingError("The keyboard is not connected to the X server.");
}

std::uint64_t usageOf(const HidKeyMappingEntry& entry, const char* name) {
    const auto found = entry.find(name);
    if (found == entry.end()) throw HidKeyMappingError("A key mapping entry names no key.");
    return found->second;
}

// The right Command key of one keyboard without its modifier, or given back.
void removeRightCommandModifier(XConnection* connection, int device, bool removed) {
    KeyboardKeymap keyboard(connection, device, rightCommandPropertyName);
    const auto key = *keycodeOf(0x7000000E7);
    const auto records = keyboard.records();
    XkbDescPtr keymap = keyboard.keymap();
    if (!onKeyboard(keymap, key)) return;
    const KeyDefinition now = capture(keymap, key);
    const bool ours = !records.empty() && records.front().key == key && records.front().written == now;
    if (removed) {
        if (ours) return;
        Record record;
        record.key = key;
        record.source = 0x7000000E7;
        record.original = now;
        record.written = now;
        // No modifier of its own, and none the server would give it again from its symbol.
        record.written.actions.clear();
        record.written.modifiers = 0;
        record.written.virtualModifiers = 0;
        record.written.explicitComponents |= XkbExplicitInterpretMask | XkbExplicitVModMapMask;
        // The device learns first what it may find changed.
        keyboard.storeRecords({record});
        put(keymap, key, record.written);
        keyboard.send(key, key);
        return;
    }
    if (ours) {
        put(keymap, key, records.front().original);
        keyboard.send(key, key);
    }
    if (!records.empty()) keyboard.storeRecords({});
}

// The mapping this app's records on a keyboard still stand for.
HidKeyMappingList readMapping(XConnection* connection, int device) {
    KeyboardKeymap keyboard(connection, device);
    HidKeyMappingList list;
    const auto records = keyboard.records();
    if (records.empty()) return list;
    for (const auto& record : records) {
        if (!onKeyboard(keyboard.keymap(), record.key) || capture(keyboard.keymap(), record.key) != record.written)
            continue;
        list.push_back({{hidKeyMappingSourceKey, record.source}, {hidKeyMappingDestinationKey, record.destination}});
    }
    return list;
}

void writeMapping(XConnection* connection, int device, const HidKeyMappingList& mapping) {
    KeyboardKeymap keyboard(connection, device);
    XkbDescPtr keymap = keyboard.keymap();
    // A key someone else redefined since is theirs now: it is neither put back nor kept.
    std::map<std::uint32_t, Record> live;
    for (auto& record : keyboard.records())
        if (onKeyboard(keymap, record.key) && capture(keymap, record.key) == record.written)
            live[record.key] = std::move(record);
    const auto original = [&](unsigned key) {
        const auto found = live.find(key);
        return found != live.end() ? found->second.original : capture(keymap, key);
    };

    std::vector<Record> wanted;
    std::set<std::uint32_t> keys;
    for (const auto& entry : mapping) {
        Record record;
        record.source = usageOf(entry, hidKeyMappingSourceKey);
        record.destination = usageOf(entry, hidKeyMappingDestinationKey);
        const auto key = keycodeOf(record.source);
        if (!key || !onKeyboard(keymap, *key))
            throw HidKeyMappingError("This key cannot be remapped on an X keyboard.");
        if (!keys.insert(*key).second) throw HidKeyMappingError("A key is mapped twice.");
        record.key = *key;
        record.original = original(*key);
        if (takesTheWholeKey(record.destination)) {
            if (!onKeyboard(keymap, *keycodeOf(record.destination)))
                throw HidKeyMappingError("This key has no equivalent on an X keyboard.");
            record.written = original(*keycodeOf(record.destination));
        } else if (const auto symbol = symbolOf(record.destination)) {
            record.written = oneLevelKey(*symbol);
        } else {
            throw HidKeyMappingError("This key has no equivalent on an X keyboard.");
        }
        wanted.push_back(std::move(record));
    }
    std::vector<Record> restoring;
    for (const auto& [key, record] : live)
        if (!keys.contains(key)) restoring.push_back(record);

    // The device learns first what it may find changed, so a crash in between leaves
    // nothing changed that is not recorded.
    auto remembered = wanted;
    remembered.insert(remembered.end(), restoring.begin(), restoring.end());
    keyboard.storeRecords(remembered);
    std::set<std::uint32_t> changed;
    for (const auto& record : restoring) {
        put(keymap, record.key, record.original);
        changed.insert(record.key);
    }
    for (const auto& record : wanted) {
        put(keymap, record.key, record.written);
        changed.insert(record.key);
    }
    if (!changed.empty()) keyboard.send(*changed.begin(), *changed.rbegin());
    keyboard.storeRecords(wanted);
}

}  // namespace

bool setRightCommandModifierRemoved(XConnection* connection, bool removed) {
    if (!connection) return false;
    bool done = true;
    for (const auto& keyboard : listKeyboards(connection, true)) {
        try {
            removeRightCommandModifier(connection, keyboard.deviceID, removed);
        } catch (const HidKeyMappingError&) {
            done = false;  // this keyboard refused; the others still get it
        }
    }
    return done;
}

bool XkbKeyMapping::restoreRightCommand() {
    return x_.run([](XConnection* connection) { return setRightCommandModifierRemoved(connection, false); });
}

XkbKeyMapping::XkbKeyMapping(std::string display, ServiceOf serviceOf)
    : serviceOf_(std::move(serviceOf)), x_(std::move(display), "com.quillmar.xkb-key-mapping") {}

XkbKeyMapping::ServiceOf XkbKeyMapping::kernelServices(const HostRoot& root) {
    return [root](const XInputKeyboard& keyboard) -> std::uint64_t {
        const std::filesystem::path node(keyboard.deviceNode);
        if (node.parent_path() != "/dev/input") return 0;
        const std::string event = node.filename().string();
        if (!event.starts_with("event")) return 0;
        std::error_code error;
        const auto device = std::filesystem::read_symlink(root.resolve("/sys/class/input/" + event + "/device"), error);
        if (error) return 0;
        const std::string input = device.filename().string();
        unsigned long number = 0;
        const char* digits = input.data() + 5;
        const char* end = input.data() + input.size();
        if (!input.starts_with("input") || digits == end) return 0;
        const auto [stop, failure] = std::from_chars(digits, end, number);
        if (failure != std::errc() || stop != end) return 0;
        return number + 1;
    };
}

std::vector<XInputKeyboard> XkbKeyMapping::keyboards() {
    return x_.run([](XConnection* connection) { return listKeyboards(connection); });
}

std::vector<std::uint64_t> XkbKeyMapping::serviceIDs() {
    std::set<std::uint64_t> services;
    for (const auto& keyboard : keyboards())
        if (const auto service = serviceOf_(keyboard)) services.insert(service);
    return {services.begin(), services.end()};
}

HidKeyMappingList XkbKeyMapping::read(std::optional<std::uint64_t> service) {
    return x_.run(
        [&](XConnection* connection) { return readMapping(connection, deviceOf(connection, serviceOf_, service)); });
}

void XkbKeyMapping::write(std::optional<std::uint64_t> service, const HidKeyMappingList& mapping) {
    x_.run([&](XConnection* connection) {
        writeMapping(connection, deviceOf(connection, serviceOf_, service), mapping);
        return true;
    });
    if (!service) return;
    std::lock_guard lock(mutex_);
    if (mapping.empty())
        written_.erase(*service);
    else
        written_[*service] = mapping;
}

void XkbKeyMapping::reapply() {
    x_.post([this](XConnection* connection) {
        std::map<std::uint64_t, HidKeyMappingList> written;
        {
            std::lock_guard lock(mutex_);
            written = written_;
        }
        if (written.empty() || !connection) return;
        for (const auto& keyboard : listKeyboards(connection)) {
            const auto found = written.find(serviceOf_(keyboard));
            if (found == written.end()) continue;
            try {
                // Only a keyboard that has never had ours: one whose keys were changed since
                // by someone else keeps their change.
                if (KeyboardKeymap(connection, keyboard.deviceID).records().empty())
                    writeMapping(connection, keyboard.deviceID, found->second);
            } catch (const HidKeyMappingError&) {
                // This keyboard refused; the next change of the devices tries again.
            }
        }
    });
}

void XkbKeyMapping::followKeyboards(
    const std::function<std::unique_ptr<InputObservation>(std::function<void()>)>& follow) {
    following_ = follow([this] { reapply(); });
}

}  // namespace quillmar::platform
