/*
 * Carries key mappings between the service-based lists of the caller and the remap layer of each X
 * keyboard. A service ID is turned into device IDs by asking serviceOf_ about each keyboard, and
 * each change goes through XkbKeymapLayering on the connection's thread. The last mapping written
 * to a service is kept under mutex_, because reapply() needs it on that thread when keyboards
 * arrive later.
 */
#include "platform/input/XkbKeyMapping.h"

#include <charconv>
#include <filesystem>
#include <set>

namespace quillmar::platform {

namespace {

// An entry lacking either key is an error, not skipped, so a malformed list is refused whole.
std::uint64_t usageOf(const HidKeyMappingEntry& entry, const char* name) {
    const auto found = entry.find(name);
    if (found == entry.end()) throw HidKeyMappingError("A key mapping entry names no key.");
    return found->second;
}

std::vector<XkbRemapEntry> remapOf(const HidKeyMappingList& mapping) {
    std::vector<XkbRemapEntry> remap;
    for (const auto& entry : mapping)
        remap.push_back({usageOf(entry, hidKeyMappingSourceKey), usageOf(entry, hidKeyMappingDestinationKey)});
    return remap;
}

HidKeyMappingList mappingOf(const std::vector<XkbRemapEntry>& remap) {
    HidKeyMappingList list;
    for (const auto& entry : remap)
        list.push_back({{hidKeyMappingSourceKey, entry.source}, {hidKeyMappingDestinationKey, entry.destination}});
    return list;
}

// The keyboards a service stands for: its own, or every one for none.
std::vector<int> devicesOf(XConnection* connection, const XkbKeyMapping::ServiceOf& serviceOf,
                           std::optional<std::uint64_t> service) {
    // The result is never empty, which lets read() take its front; no matching keyboard is an
    // error.
    std::vector<int> devices;
    for (const auto& keyboard : XkbKeymapLayering::keyboards(connection))
        if (!service || serviceOf(keyboard) == *service) devices.push_back(keyboard.deviceID);
    if (devices.empty()) throw HidKeyMappingError("The keyboard is not connected to the X server.");
    return devices;
}

// Replaces the whole remap layer, so entries absent from `remap` are dropped, while the keyboard's
// other layers stay as they are.
void writeRemap(XConnection* connection, int device, const std::vector<XkbRemapEntry>& remap) {
    XkbKeymapLayering::change(connection, device, [&](XkbKeymapLayers& layers) { layers.remap = remap; });
}

}  // namespace

bool setRightCommandModifierRemoved(XConnection* connection, bool removed) {
    if (!connection) return false;
    bool done = true;
    for (const auto& keyboard : XkbKeymapLayering::keyboards(connection)) {
        try {
            XkbKeymapLayering::change(connection, keyboard.deviceID,
                                      [&](XkbKeymapLayers& layers) { layers.rightCommandWithoutModifier = removed; });
        } catch (const HidKeyMappingError&) {
            done = false;  // this keyboard refused; the others still get it
        }
    }
    return done;
}

bool XkbKeyMapping::restoreKeymaps() {
    return x_.run([](XConnection* connection) {
        if (!connection) return false;
        bool done = true;
        for (const auto& keyboard : XkbKeymapLayering::keyboards(connection)) {
            try {
                // Resets every layer, not just the remap: disabled layouts and the right Command
                // change on this keyboard go with it.
                XkbKeymapLayering::change(connection, keyboard.deviceID,
                                          [](XkbKeymapLayers& layers) { layers = XkbKeymapLayers{}; });
            } catch (const HidKeyMappingError&) {
                done = false;
            }
        }
        return done;
    });
}

XkbKeyMapping::XkbKeyMapping(std::string display, ServiceOf serviceOf)
    : serviceOf_(std::move(serviceOf)), x_(std::move(display), "com.quillmar.xkb-key-mapping") {}

// For example, "/dev/input/event5" leads to the link "/sys/class/input/event5/device"; if its
// target ends in "input12", the ID is 13. A node elsewhere, a link that cannot be read or a name
// of another form gives 0, meaning no service.
XkbKeyMapping::ServiceOf XkbKeyMapping::kernelServices(const HostRoot& root) {
    return [root](const XInputKeyboard& keyboard) -> std::uint64_t {
        const std::filesystem::path node(keyboard.deviceNode);
        if (node.parent_path() != "/dev/input") return 0;
        const std::string event = node.filename().string();
        if (!event.starts_with("event")) return 0;
        std::error_code error;
        // Only the last part of the link's target is used, so it makes no difference whether the
        // target is relative.
        const auto device = std::filesystem::read_symlink(root.resolve("/sys/class/input/" + event + "/device"), error);
        if (error) return 0;
        const std::string input = device.filename().string();
        unsigned long number = 0;
        const char* digits = input.data() + 5;
        const char* end = input.data() + input.size();
        if (!input.starts_with("input") || digits == end) return 0;
        const auto [stop, failure] = std::from_chars(digits, end, number);
        // The whole rest of the name must be a number that fits: "input12x" stops early and is
        // refused.
        if (failure != std::errc() || stop != end) return 0;
        // Adding one keeps input0 apart from 0, the answer for no service.
        return number + 1;
    };
}

std::vector<XInputKeyboard> XkbKeyMapping::keyboards() {
    return x_.run([](XConnection* connection) { return XkbKeymapLayering::keyboards(connection); });
}

// Keyboards that share a service yield its ID once, and the IDs come out in ascending order.
std::vector<std::uint64_t> XkbKeyMapping::serviceIDs() {
    std::set<std::uint64_t> services;
    for (const auto& keyboard : keyboards())
        if (const auto service = serviceOf_(keyboard)) services.insert(service);
    return {services.begin(), services.end()};
}

// When several keyboards match, the first one answers for them all.
HidKeyMappingList XkbKeyMapping::read(std::optional<std::uint64_t> service) {
    return x_.run([&](XConnection* connection) {
        const int device = devicesOf(connection, serviceOf_, service).front();
        return mappingOf(XkbKeymapLayering::view(connection, device).remapInForce);
    });
}

void XkbKeyMapping::write(std::optional<std::uint64_t> service, const HidKeyMappingList& mapping) {
    // Converted before any keyboard is touched, so a malformed entry throws while the keymaps are
    // still unchanged.
    const auto remap = remapOf(mapping);
    x_.run([&](XConnection* connection) {
        for (const int device : devicesOf(connection, serviceOf_, service)) writeRemap(connection, device, remap);
        return true;
    });
    // Only a mapping for a named service is remembered for reapply(); an empty one removes the
    // memory, so keyboards arriving later are left alone.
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
            // The map is copied so that the mutex is not held during the calls to the X server,
            // and write() need not wait for them.
            std::lock_guard lock(mutex_);
            written = written_;
        }
        if (written.empty() || !connection) return;
        for (const auto& keyboard : XkbKeymapLayering::keyboards(connection)) {
            const auto found = written.find(serviceOf_(keyboard));
            if (found == written.end()) continue;
            try {
                // Only a keyboard that has never had ours: one whose keys were changed since
                // by someone else keeps their change.
                if (XkbKeymapLayering::view(connection, keyboard.deviceID).layers.remap.empty())
                    writeRemap(connection, keyboard.deviceID, remapOf(found->second));
            } catch (const HidKeyMappingError&) {
                // This keyboard refused; the next change of the devices tries again.
            }
        }
    });
}

void XkbKeyMapping::followKeyboards(
    const std::function<std::unique_ptr<InputObservation>(std::function<void()>)>& follow) {
    // The callback holds a bare `this`, so the observation must end before the object does.
    // Calling this again replaces the earlier observation.
    following_ = follow([this] { reapply(); });
}

}  // namespace quillmar::platform
