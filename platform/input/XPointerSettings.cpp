/*
 * Reads and changes the pointer speed, the wheel's speed and direction and the trackpad switch of
 * an X session, and puts the earlier values back afterwards. The public classes hand their work to
 * an XPointerSession, which runs it on its X thread along with the device events, so the journal
 * and the wanted values are shared without a lock. A change goes through three steps in order:
 * read the present value, store it in the journal file, write the new one to the server. Records
 * still in the file at the next start are put back before anything else, and a record leaves the
 * journal only once it is dealt with.
 */
#include "platform/input/XPointerSettings.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>
#include <type_traits>

#include "platform/core/AtomicFile.h"
#include "platform/x11/XConnection.h"
#include "platform/x11/XEventThread.h"

namespace quillmar::platform {

// ---------------------------------------------------------------------------------------------
// The journal: one line per setting, "type<TAB>format<TAB>item item …<TAB>key"; the key, last,
// may itself hold tabs.

XSettingsJournal::XSettingsJournal(std::filesystem::path file) : file_(std::move(file)) {
    // A journal that cannot be read leaves entries_ empty, as if nothing had been changed.
    const auto read = readFileLimited(file_, 1024 * 1024);
    if (!read.ok()) return;
    std::istringstream lines(*read.data);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string type, format, items, key;
        // The last getline has no tab delimiter, so the key takes the rest of the line, tabs
        // included. A line that is short of fields or has an empty key is skipped and the others
        // still load.
        if (!std::getline(fields, type, '\t') || !std::getline(fields, format, '\t') ||
            !std::getline(fields, items, '\t') || !std::getline(fields, key) || key.empty())
            continue;
        XSettingValue value;
        // An empty type is stored as "-", the counterpart of what store() writes.
        value.type = type == "-" ? "" : type;
        try {
            value.format = std::stoi(format);
        } catch (...) {
            continue;
        }
        // These are the item sizes an X property can have. rawWrite() treats whatever is not 8 or
        // 16 as 32, so another number must not get past here.
        if (value.format != 8 && value.format != 16 && value.format != 32) continue;
        std::istringstream numbers(items);
        long item = 0;
        while (numbers >> item) value.items.push_back(item);
        entries_[key] = std::move(value);
    }
}

// Rewrites the whole file from entries_. With no entries the file is removed instead, so that the
// next start finds nothing to put back; a failed removal still counts as stored.
bool XSettingsJournal::store() const {
    if (entries_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(file_, ignored);
        return true;
    }
    std::string text;
    for (const auto& [key, value] : entries_) {
        // A three-item core record comes out as "-", 32, "2 1 4" and its key, with tabs between
        // them.
        text += (value.type.empty() ? "-" : value.type) + '\t' + std::to_string(value.format) + '\t';
        for (std::size_t index = 0; index < value.items.size(); ++index)
            text += (index ? " " : "") + std::to_string(value.items[index]);
        text += '\t' + key + '\n';
    }
    return writeFileAtomically(file_, text, FileWriteOptions::ownerOnly(0700)).ok();
}

// The first value recorded for a key wins: later changes of the same setting find it here and
// return true without touching it, so a restore goes back to the value before the first change.
// Callers must not write the setting when this returns false.
bool XSettingsJournal::remember(const std::string& key, const XSettingValue& original) {
    if (entries_.contains(key)) return true;
    // A line break would split the record; such a setting is not changed at all.
    if (key.find('\n') != std::string::npos || original.type.find_first_of("\t\n") != std::string::npos) return false;
    entries_[key] = original;
    if (store()) return true;
    // Memory is taken back to what the file holds. Otherwise the next call for this key would find
    // the entry and allow a change that has no record on disk.
    entries_.erase(key);
    return false;
}

// Drops all the keys first and then stores once, so the file is rewritten a single time however
// many settings were put back.
void XSettingsJournal::forget(const std::vector<std::string>& keys) {
    for (const auto& key : keys) entries_.erase(key);
    store();
}

// ---------------------------------------------------------------------------------------------
// The session: one connection and its X thread, which also hears the devices that arrive, the
// journal, and the values set here (given to those devices).

namespace {

// The first word of a key tells restoreLocked() how to put the value back. Device keys begin with
// "device", so no device name can collide with these two.
constexpr const char* corePointerControlKey = "core\tpointer-control";
constexpr const char* coreButtonMapKey = "core\tbutton-map";

// Names the device by its name, since X gives a device a new id when it is plugged in again.
// Devices of the same name therefore share one record per property.
std::string deviceKey(const std::string& device, const std::string& property) {
    return "device\t" + device + '\t' + property;
}

// The id addresses the device in X requests for as long as it is present; the name identifies it
// in the journal.
struct PointerDevice {
    int id = 0;
    std::string name;
};

}  // namespace

// Holds what the settings classes share. Apart from the constructor, the destructor and run(), its
// methods expect to be called on the session's thread, from work given to run() or from the event
// callback.
class XPointerSession {
public:
    XPointerSession(std::string display, const std::filesystem::path& journal, const char* label)
        : journal_(journal),
          thread_(std::move(display), label,
                  {.opened = [this](XConnection& x) { return opened(x); },
                   .event = [this](XConnection& x, XEvent& event) { arrivals(x, event); }}) {
        // A journal left by a start that did not end puts its settings back first.
        run([](XPointerSession& self) { return self.restoreLocked(); });
    }

    ~XPointerSession() {
        run([](XPointerSession& self) {
            // Cleared before restoring, so that a device arriving while the thread winds down is
            // not given a value that was just put back.
            self.wanted_.clear();
            self.restoreLocked();
            return true;
        });
    }

    // Runs the work on the session's thread and returns its result to the caller. The work may
    // find no connection there, so it has to check connection() or use methods that do.
    template <class Work>
    auto run(Work work) -> std::invoke_result_t<Work, XPointerSession&> {
        return thread_.run([&](XConnection*) { return work(*this); });
    }

    // --- on the session's thread -------------------------------------------------------------

    XConnection* connection() { return thread_.current(); }

    // The enabled pointing devices (the master pointers only gather them).
    std::vector<PointerDevice> pointers() {
        std::vector<PointerDevice> found;
        XConnection* x = connection();
        if (!x) return found;
        int count = 0;
        XIDeviceInfo* devices = nullptr;
        // Xlib allocates the array, which is freed below once the names have been copied. If the
        // request fails, the pointer stays null and the list is empty.
        x->call([&](Display* display) { devices = XIQueryDevice(display, XIAllDevices, &count); });
        for (int index = 0; devices && index < count; ++index) {
            const XIDeviceInfo& device = devices[index];
            if (device.use != XISlavePointer || !device.enabled) continue;
            found.push_back({device.deviceid, device.name ? device.name : ""});
        }
        if (devices) XIFreeDeviceInfo(devices);
        return found;
    }

    // Gives nothing when there is no connection, the property does not exist or the request fails.
    // Callers use that to tell whether a device has the setting at all.
    std::optional<XSettingValue> readProperty(int device, const std::string& property) {
        XConnection* x = connection();
        if (!x) return std::nullopt;
        std::optional<XSettingValue> value;
        x->call([&](Display* display) {
            // True asks for an existing atom only: a name the server has never seen cannot be a
            // property of any device, and looking it up should not create it.
            const Atom name = XInternAtom(display, property.c_str(), True);
            if (name == None) return;
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            // The length counts four-byte units, so at most 64 * 4 = 256 bytes are read.
            // AnyPropertyType accepts the property whatever its type, which is then recorded for
            // writing it back.
            if (XIGetProperty(display, device, name, 0, 64, False, AnyPropertyType, &type, &format, &items, &after,
                              &data) != Success)
                return;
            if (type != None && data) {
                XSettingValue read;
                // The type is kept by name because atom numbers hold only for one run of the X
                // server, while the journal can outlive it.
                char* typeName = XGetAtomName(display, type);
                read.type = typeName ? typeName : "";
                if (typeName) XFree(typeName);
                read.format = format;
                // XInput 2 hands 32-bit items over packed in four bytes each, unlike the core
                // XGetWindowProperty, which uses longs. Items are read unsigned, so with a 64-bit
                // long a stored -1 appears as 4294967295; rawWrite() narrows it to the same bits
                // again.
                for (unsigned long index = 0; index < items; ++index) {
                    if (format == 8)
                        read.items.push_back(reinterpret_cast<std::uint8_t*>(data)[index]);
                    else if (format == 16)
                        read.items.push_back(reinterpret_cast<std::uint16_t*>(data)[index]);
                    else
                        read.items.push_back(reinterpret_cast<std::uint32_t*>(data)[index]);
                }
                value = std::move(read);
            }
            if (data) XFree(data);
        });
        return value;
    }

    // Journals the device's first value, then writes; the X error, -1 without a connection or
    // when the journal cannot be stored, 0 on success.
    int writeProperty(const PointerDevice& device, const std::string& property, const XSettingValue& value) {
        const auto current = readProperty(device.id, property);
        if (!current) return -1;
        // A value that is already right is neither journalled nor written, so the journal holds
        // only settings that were about to be changed.
        if (*current == value) return 0;
        if (!journal_.remember(deviceKey(device.name, property), *current)) return -1;
        return rawWrite(device.id, property, value);
    }

    // Writes without journalling, which is what restoring needs. Outside restoreLocked(), go
    // through writeProperty() so that the original is recorded first.
    int rawWrite(int device, const std::string& property, const XSettingValue& value) {
        XConnection* x = connection();
        if (!x) return -1;
        int error = 0;
        const bool ok = x->call(
            [&](Display* display) {
                const Atom name = XInternAtom(display, property.c_str(), False);
                const Atom type = XInternAtom(display, value.type.c_str(), False);
                // One buffer per item size, declared outside the branches because data points into
                // the chosen one until the request has been made.
                std::vector<std::uint8_t> bytes8;
                std::vector<std::uint16_t> bytes16;
                std::vector<std::uint32_t> bytes32;
                unsigned char* data = nullptr;
                if (value.format == 8) {
                    for (long item : value.items) bytes8.push_back(static_cast<std::uint8_t>(item));
                    data = bytes8.data();
                } else if (value.format == 16) {
                    for (long item : value.items) bytes16.push_back(static_cast<std::uint16_t>(item));
                    data = reinterpret_cast<unsigned char*>(bytes16.data());
                } else {
                    for (long item : value.items) bytes32.push_back(static_cast<std::uint32_t>(item));
                    data = reinterpret_cast<unsigned char*>(bytes32.data());
                }
                // The count is in items, not bytes; the format tells Xlib how wide each one is.
                // Replace mode drops the old contents, so callers pass the complete list of items.
                XIChangeProperty(display, device, name, type, value.format, XIPropModeReplace, data,
                                 static_cast<int>(value.items.size()));
            },
            &error);
        if (ok) return 0;
        // A failed call that brought no X error code still has to differ from success, hence -1.
        return error ? error : -1;
    }

    // The devices carrying the property, with its value on each.
    std::vector<std::pair<PointerDevice, XSettingValue>> carrying(const std::string& property) {
        // Keeps the order of pointers(); the read methods take the first entry as the value for
        // the whole session.
        std::vector<std::pair<PointerDevice, XSettingValue>> found;
        for (const auto& device : pointers())
            if (auto value = readProperty(device.id, property)) found.emplace_back(device, std::move(*value));
        return found;
    }

    // Writes the value on every device carrying the property and keeps it for devices that
    // arrive later; the first failure, else 0.
    int writeEverywhere(const std::string& property, const std::function<XSettingValue(XSettingValue)>& change) {
        // The change is a function of the present value, not a fixed value, so each device keeps
        // its own type, format and remaining items. A failure on one device does not stop the
        // others.
        int failure = 0;
        bool any = false;
        for (auto& [device, value] : carrying(property)) {
            any = true;
            const int result = writeProperty(device, property, change(value));
            if (result != 0 && failure == 0) failure = result;
        }
        // With no device carrying the property nothing is kept in wanted_ either, and the caller
        // gets -1.
        if (!any) return -1;
        // Kept even when a device refused the value. A later call for the same property replaces
        // the function, so arriving devices get the latest setting.
        wanted_[property] = change;
        return failure;
    }

    // Puts back what the journal holds and returns true only when no record is left. Records that
    // could not be put back stay for a later call or the next start.
    bool restoreLocked() {
        if (journal_.entries().empty()) return true;
        XConnection* x = connection();
        if (!x) return false;
        // Keys are collected and forgotten after the loop, since erasing entries while walking
        // through them would invalidate the loop's iterator.
        std::vector<std::string> putBack;
        const auto devices = pointers();
        for (const auto& [key, value] : journal_.entries()) {
            bool done = false;
            // The three items are numerator, denominator and threshold, in the order
            // writeAcceleration() records them. A record with another number of items falls
            // through to the last branch and is dropped.
            if (key == corePointerControlKey && value.items.size() == 3) {
                done = x->call([&](Display* display) {
                    XChangePointerControl(display, True, True, static_cast<int>(value.items[0]),
                                          static_cast<int>(value.items[1]), static_cast<int>(value.items[2]));
                });
            } else if (key == coreButtonMapKey) {
                std::vector<unsigned char> map;
                for (long item : value.items) map.push_back(static_cast<unsigned char>(item));
                done = setButtonMap(map);
            } else if (key.starts_with("device\t")) {
                // The search starts at 7, just past "device" and its tab. In a key made of
                // "device", "Mouse A" and a property, the next tab is at 14, so the name is the 7
                // characters from 7 on and the property starts at 15.
                const auto tab = key.find('\t', 7);
                if (tab == std::string::npos) {
                    done = true;  // not a key of ours: nothing to put back
                } else {
                    const std::string name = key.substr(7, tab - 7);
                    const std::string property = key.substr(tab + 1);
                    bool present = false;
                    done = true;
                    for (const auto& device : devices) {
                        if (device.name != name) continue;
                        present = true;
                        // The record goes to the devices of this name one after another. The first
                        // failed write ends the writing for this record and keeps it in the
                        // journal.
                        done = done && rawWrite(device.id, property, value) == 0;
                    }
                    // A device that is gone cannot keep the setting; its record waits for it.
                    if (!present) done = false;
                }
            } else {
                done = true;
            }
            if (done) putBack.push_back(key);
        }
        journal_.forget(putBack);
        return journal_.entries().empty();
    }

    // Entry i holds the logical button that physical button i + 1 sends. The buffer starts at 256
    // entries and is cut to the number the server reports.
    std::optional<std::vector<unsigned char>> buttonMap() {
        XConnection* x = connection();
        if (!x) return std::nullopt;
        std::vector<unsigned char> map(256);
        int count = 0;
        if (!x->call([&](Display* display) { count = XGetPointerMapping(display, map.data(), 256); }) || count <= 0)
            return std::nullopt;
        map.resize(static_cast<std::size_t>(count));
        return map;
    }

    // The server accepts only a map as long as the one it reports, so pass a map derived from
    // buttonMap(); a different length is an X error and returns false.
    bool setButtonMap(const std::vector<unsigned char>& map) {
        XConnection* x = connection();
        if (!x) return false;
        // Starting as busy lets the loop make its first attempt. It makes at most 50 with 20 ms
        // between them, so a button held throughout blocks the session's thread for about a second
        // (49 * 20 = 980 ms) before this gives up.
        int status = MappingBusy;
        // A held button refuses the change; the user lets go within moments.
        for (int attempt = 0; attempt < 50 && status == MappingBusy; ++attempt) {
            if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!x->call([&](Display* display) {
                    status = XSetPointerMapping(display, map.data(), static_cast<int>(map.size()));
                }))
                return false;
        }
        return status == MappingSuccess;
    }

    XSettingsJournal& journal() { return journal_; }

private:
    // Every connection follows the devices that arrive, which get the values set here.
    bool opened(XConnection& x) {
        // Version 2.0 is announced as the one this client speaks; a server without the extension
        // or without that version makes this return false.
        int opcode = 0, event = 0, error = 0, major = 2, minor = 0;
        if (!XQueryExtension(x.display(), "XInputExtension", &opcode, &event, &error) ||
            XIQueryVersion(x.display(), &major, &minor) != Success)
            return false;
        // Extension opcodes are assigned by the server, so the number is taken again for each
        // connection; arrivals() compares events against it.
        xiOpcode_ = opcode;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        // Hierarchy changes can only be selected for XIAllDevices; the protocol answers any single
        // device with an error.
        XISetMask(bits, XI_HierarchyChanged);
        XIEventMask mask{XIAllDevices, static_cast<int>(sizeof(bits)), bits};
        // Without the arrivals the settings still work on the devices present.
        x.call([&](Display* display) { XISelectEvents(display, DefaultRootWindow(display), &mask, 1); });
        return true;
    }

    // Handles only this extension's generic events. The payload is fetched separately and has to
    // be released on each path after a successful XGetEventData.
    void arrivals(XConnection& x, XEvent& event) {
        if (event.xcookie.type != GenericEvent || event.xcookie.extension != xiOpcode_) return;
        if (!XGetEventData(x.display(), &event.xcookie)) return;
        bool arrived = false;
        if (event.xcookie.evtype == XI_HierarchyChanged) {
            const auto* change = static_cast<XIHierarchyEvent*>(event.xcookie.data);
            // Removals and detachments are left out, as they leave no new device to set up. An
            // added device may be reported before it is enabled, and pointers() skips disabled
            // ones, so the enabling counts as an arrival too.
            arrived = change->flags & (XISlaveAdded | XIDeviceEnabled | XISlaveAttached);
        }
        // The flags have been read by now; change points into the data that is freed here and must
        // not be used afterwards.
        XFreeEventData(x.display(), &event.xcookie);
        if (arrived) giveArrivalsWanted();
    }

    // Goes over all devices carrying a wanted property, not just the new one. Those that already
    // have the value cost a read and no write, and a new device's own value is journalled by
    // writeProperty() before it is changed.
    void giveArrivalsWanted() {
        for (const auto& [property, change] : wanted_)
            for (auto& [device, value] : carrying(property)) writeProperty(device, property, change(value));
    }

    int xiOpcode_ = 0;
    XSettingsJournal journal_;
    std::map<std::string, std::function<XSettingValue(XSettingValue)>> wanted_;
    XEventThread thread_;  // declared last: it ends, with its last work, before the rest goes
};

// ---------------------------------------------------------------------------------------------
// The pointer settings.

namespace {

// Float properties travel as 32-bit items, so the item holds the float's bit pattern, not its
// number: 1065353216 is 1.0. memcpy reinterprets the bits without breaking the aliasing rules.
float asFloat(long item) {
    const auto bits = static_cast<std::uint32_t>(item);
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The reverse of asFloat(): 1.0 becomes 1065353216. Going through an unsigned type keeps negative
// speeds as the same positive item that readProperty() gives, so comparing two values works.
long floatItem(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return static_cast<long>(bits);
}

// Having the tapping property is what counts, whether tapping is on or off.
bool isTouchpad(XPointerSession& session, const PointerDevice& device) {
    return session.readProperty(device.id, XInputPointerParameters::tappingProperty).has_value();
}

// The touchpads whose send-events modes include "disabled on external mouse".
std::vector<std::pair<PointerDevice, XSettingValue>> switchableTouchpads(XPointerSession& session) {
    std::vector<std::pair<PointerDevice, XSettingValue>> found;
    for (auto& [device, value] : session.carrying(XInputPointerParameters::sendEventsProperty)) {
        if (!isTouchpad(session, device) || value.items.size() < 2) continue;
        // The second item stands for "disabled on external mouse" in both properties: here whether
        // the device supports it, in the other whether it is on. The size checks let callers use
        // items 0 and 1 of the result without checking again.
        const auto available = session.readProperty(device.id, XInputPointerParameters::sendEventsAvailableProperty);
        if (!available || available->items.size() < 2 || available->items[1] == 0) continue;
        found.emplace_back(device, std::move(value));
    }
    return found;
}

}  // namespace

XPointerSessionOwner::XPointerSessionOwner(const std::string& display, const std::filesystem::path& journal,
                                           const char* threadLabel)
    : session_(std::make_unique<XPointerSession>(display, journal, threadLabel)) {}

// Defined here because deleting the session needs the complete XPointerSession, which only this
// file has.
XPointerSessionOwner::~XPointerSessionOwner() = default;

bool XPointerSessionOwner::reachable() {
    return session_->run([](XPointerSession& session) { return session.connection() != nullptr; });
}

bool XPointerSessionOwner::restore() {
    return session_->run([](XPointerSession& session) { return session.restoreLocked(); });
}

XInputPointerParameters::XInputPointerParameters(const std::string& display, const std::filesystem::path& journal)
    : XPointerSessionOwner(display, journal, "com.quillmar.x-pointer-settings") {}

XInputPointerParameters::~XInputPointerParameters() = default;

// Returns nothing when the setting can be used. Pointer acceleration needs no check beyond the
// connection, as it falls back to the core pointer control when no device has the libinput
// property.
std::optional<std::string> XInputPointerParameters::unavailableReason(const std::string& key) {
    return session_->run([&](XPointerSession& session) -> std::optional<std::string> {
        if (!session.connection()) return "The X display does not answer, so pointer settings cannot be changed.";
        if (key == scrollAcceleration && session.carrying(scrollDistanceProperty).empty())
            return "No pointing device of this session has a scrolling speed setting (libinput's scrolling "
                   "distance), so the scroll speed cannot be changed here.";
        if (key == trackpadSwitch && switchableTouchpads(session).empty())
            return "No touchpad of this session can be switched off while a mouse is present (libinput's "
                   "send-events mode), so the trackpad switch is unavailable here.";
        return std::nullopt;
    });
}

// Returns 0 with value set, or -1 with value untouched.
int XInputPointerParameters::readAcceleration(const std::string& key, double& value) {
    return session_->run([&](XPointerSession& session) {
        if (!session.connection()) return -1;
        if (key == pointerAcceleration) {
            const auto devices = session.carrying(accelProperty);
            if (!devices.empty()) {
                const auto& read = devices.front().second;
                if (read.items.empty()) return -1;
                // Maps libinput's speed of -1 to 1 onto the caller's scale of 0 to 3: -1 gives 0,
                // 0 gives 1.5 and 1 gives 3.
                value = (asFloat(read.items[0]) + 1.0) * 1.5;
                return 0;
            }
            int numerator = 0, denominator = 0, threshold = 0;
            if (!session.connection()->call(
                    [&](Display* display) { XGetPointerControl(display, &numerator, &denominator, &threshold); }) ||
                denominator <= 0)
                return -1;
            // The core control is a ratio in which 1 means no acceleration, so 1 is taken off: 5/2
            // reads as 1.5. A ratio below 1 reads as 0.
            value = std::clamp(static_cast<double>(numerator) / denominator - 1.0, 0.0, 3.0);
            return 0;
        }
        if (key == scrollAcceleration) {
            const auto devices = session.carrying(scrollDistanceProperty);
            if (devices.empty() || devices.front().second.items.empty()) return -1;
            // A longer distance per scroll step means slower scrolling, so the scale is turned
            // round: 50 gives 0, 30 gives 0.5 and 10 gives 1. Distances outside that range are
            // clamped.
            value = std::clamp((50.0 - static_cast<double>(devices.front().second.items[0])) / 40.0, 0.0, 1.0);
            return 0;
        }
        return -1;
    });
}

// Takes the same branch as readAcceleration() for the same devices, so that a written value is
// read back on the same scale.
int XInputPointerParameters::writeAcceleration(const std::string& key, double value) {
    return session_->run([&](XPointerSession& session) {
        if (!session.connection()) return -1;
        if (key == pointerAcceleration) {
            if (!session.carrying(accelProperty).empty()) {
                // The inverse of the reading formula: 2.25 / 1.5 - 1 = 0.5. Clamping keeps the
                // speed within the range libinput accepts.
                const float speed = static_cast<float>(std::clamp(value / 1.5 - 1.0, -1.0, 1.0));
                return session.writeEverywhere(accelProperty, [speed](XSettingValue current) {
                    if (current.items.empty()) current.items.push_back(0);
                    current.items[0] = floatItem(speed);
                    return current;
                });
            }
            int numerator = 0, denominator = 0, threshold = 0;
            auto* x = session.connection();
            if (!x->call([&](Display* display) { XGetPointerControl(display, &numerator, &denominator, &threshold); }))
                return -1;
            // The original ratio is recorded with its threshold before the change, although only
            // the ratio is changed below; restoring sets both.
            if (!session.journal().remember(corePointerControlKey, {"", 32, {numerator, denominator, threshold}}))
                return -1;
            // Written in tenths over a denominator of 10: 1.5 becomes 25/10, which reads back as
            // 1.5. The False in the call below leaves the threshold alone, so the 0 passed for it
            // has no effect.
            const int wantedNumerator = static_cast<int>(std::lround((1.0 + std::clamp(value, 0.0, 3.0)) * 10));
            int error = 0;
            if (x->call([&](Display* display) { XChangePointerControl(display, True, False, wantedNumerator, 10, 0); },
                        &error))
                return 0;
            return error ? error : -1;
        }
        if (key == scrollAcceleration) {
            // The inverse of the reading formula, rounded to a whole distance: 0.25 gives 50 - 10
            // = 40.
            const long distance = std::lround(50.0 - 40.0 * std::clamp(value, 0.0, 1.0));
            return session.writeEverywhere(scrollDistanceProperty, [distance](XSettingValue current) {
                if (current.items.empty()) current.items.push_back(0);
                current.items[0] = distance;
                return current;
            });
        }
        return -1;
    });
}

// Answers for the first switchable touchpad; nothing when there is none, which includes a display
// that cannot be reached.
std::optional<bool> XInputPointerParameters::liveTrackpadIgnore() {
    return session_->run([](XPointerSession& session) -> std::optional<bool> {
        const auto touchpads = switchableTouchpads(session);
        if (touchpads.empty()) return std::nullopt;
        return touchpads.front().second.items[1] != 0;
    });
}

// Returns true only when every switchable touchpad took the value. It writes to the touchpads
// present now and adds nothing to wanted_.
bool XInputPointerParameters::applyTrackpadIgnore(bool ignore) {
    return session_->run([ignore](XPointerSession& session) {
        const auto touchpads = switchableTouchpads(session);
        if (touchpads.empty()) return false;
        bool ok = true;
        for (const auto& [device, current] : touchpads) {
            XSettingValue wanted = current;
            // One mode at a time: never left fully disabled by this switch.
            wanted.items[0] = 0;
            wanted.items[1] = ignore ? 1 : 0;
            // The write stands before "&& ok" so that one touchpad's failure does not keep the
            // next from being written.
            ok = session.writeProperty(device, sendEventsProperty, wanted) == 0 && ok;
        }
        return ok;
    });
}

// ---------------------------------------------------------------------------------------------
// The wheel's direction.

XInputScrollDirection::XInputScrollDirection(const std::string& display, const std::filesystem::path& journal)
    : XPointerSessionOwner(display, journal, "com.quillmar.x-scroll-direction") {}

XInputScrollDirection::~XInputScrollDirection() = default;

// Returns nothing on success, else the reason for the user. The natural scrolling property is used
// when both axes go the same way and a device has it; otherwise the wheel buttons are swapped in
// the core map.
std::optional<std::string> XInputScrollDirection::apply(bool vertical, bool horizontal) {
    return session_->run([&](XPointerSession& session) -> std::optional<std::string> {
        if (!session.connection()) return "The X display does not answer, so the scrolling direction cannot change.";
        const bool natural = vertical && horizontal;
        // The property has one value for both axes, so it cannot turn only one of them.
        const bool useProperty = vertical == horizontal && !session.carrying(naturalScrollingProperty).empty();
        if (useProperty) {
            const int result = session.writeEverywhere(naturalScrollingProperty, [natural](XSettingValue current) {
                if (current.items.empty()) current.items.push_back(0);
                current.items[0] = natural ? 1 : 0;
                return current;
            });
            if (result != 0)
                return "The pointing devices refused the scrolling direction (" + std::to_string(result) + ").";
        }
        // The core map, from the session's own map as journalled, when the property cannot do it.
        auto map = session.buttonMap();
        if (!map) return "The X display did not give the pointer's button map.";
        const auto& entries = session.journal().entries();
        // The swap starts from the journalled map when there is one. Starting from the present map
        // would swap an already swapped pair back when the same direction is applied twice.
        std::vector<unsigned char> original = *map;
        if (const auto found = entries.find(coreButtonMapKey); found != entries.end()) {
            original.clear();
            for (long item : found->second.items) original.push_back(static_cast<unsigned char>(item));
        }
        std::vector<unsigned char> wanted = original;
        // With the property in use, wanted stays the original map, so an earlier swap is undone
        // and the two methods do not cancel each other out.
        if (!useProperty) {
            // By X convention buttons 4 and 5 are the vertical wheel and 6 and 7 the horizontal
            // one, at indexes 3 to 6. Turning the vertical axis alone makes 1 2 3 4 5 6 7 into 1 2
            // 3 5 4 6 7. A map too short for a pair is left without that swap.
            if (vertical && wanted.size() >= 5) std::swap(wanted[3], wanted[4]);
            if (horizontal && wanted.size() >= 7) std::swap(wanted[5], wanted[6]);
        }
        // Nothing to change means nothing to record, so the journal gets no entry.
        if (wanted == *map) return std::nullopt;
        XSettingValue first{"", 8, {}};
        for (unsigned char item : *map) first.items.push_back(item);
        // The present map is recorded only the first time; with a record already there, remember()
        // keeps the older one, which is the map the swap was built from.
        if (!session.journal().remember(coreButtonMapKey, first))
            return "The scrolling direction could not be recorded to be put back, so it was left as it is.";
        if (!session.setButtonMap(wanted)) return "The X server refused the pointer's button map.";
        return std::nullopt;
    });
}

}  // namespace quillmar::platform
