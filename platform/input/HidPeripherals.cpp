/*
 * Describes keyboards and mice from sysfs and tells an owner queue when the set of them changes. A
 * listing walks the numbered input folders, reads their small text files and keeps devices whose
 * capability bitmaps fit. An open manager compares listings on its watcher's thread and posts a
 * callback when they differ, with a generation number so that changes posted before a close() fall
 * silent. One mutex covers the last listing, another the callback and its generation. The
 * simulated classes answer from values set by their user instead.
 */
#include "platform/input/HidPeripherals.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/core/BlockingCall.h"

namespace quillmar::platform {
namespace {

// An unopenable file gives no value, while an empty one gives an empty string; callers tell the
// two apart.
std::optional<std::string> sysfsLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

std::optional<std::int64_t> sysfsHex(const std::filesystem::path& file) {
    const auto text = sysfsLine(file);
    if (!text || text->empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value, 16);
    // The whole text must be hex digits: "046d" gives 1133, while "046dz" gives nothing instead of
    // a partial number.
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

// A capability bitmap as the kernel prints it: words of the machine's long, most significant
// first, separated by blanks.
bool capabilityBit(const std::optional<std::string>& bitmap, unsigned bit) {
    if (!bitmap) return false;
    std::istringstream words(*bitmap);
    std::vector<std::string> list;
    for (std::string word; words >> word;) list.push_back(word);
    constexpr unsigned wordBits = sizeof(unsigned long) * 8;
    // Words count from the end of the list. With 64-bit words, the left button's 0x110 (272) is
    // bit 16 of word 4, the fifth from the right.
    const std::size_t index = bit / wordBits;
    // A bitmap too short to reach the word counts as having the bit clear.
    if (index >= list.size()) return false;
    unsigned long value = 0;
    const std::string& word = list[list.size() - 1 - index];
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, 16);
    if (error != std::errc() || end != word.data() + word.size()) return false;
    return (value >> (bit % wordBits)) & 1UL;
}

std::uint64_t portLocation(const std::string& phys) {
    std::string port = phys;
    // Cuts "usb-1/input0" and "usb-1/input1" to the same "usb-1", so interfaces on one port share
    // a location.
    if (const auto slash = port.rfind("/input"); slash != std::string::npos) port.erase(slash);
    if (port.empty()) return 0;
    std::uint32_t hash = 2166136261U;
    for (const unsigned char c : port) hash = (hash ^ c) * 16777619U;
    // 0 is what an empty path returns, so a hash that comes out as 0 is moved to 1.
    return hash == 0 ? 1 : hash;
}

std::optional<std::string> busTransport(std::optional<std::int64_t> bus) {
    if (!bus) return std::nullopt;
    switch (*bus) {
        case 0x03:
            return "USB";
        case 0x05:
            return "Bluetooth";
        case 0x06:
            return "Virtual";
        case 0x11:
            return "PS/2";
        case 0x18:
            return "I2C";
        case 0x19:
            return "Host";
        default:
            return std::nullopt;
    }
}

constexpr unsigned kCapEvKey = 1, kCapEvRel = 2;
constexpr unsigned kCapKeyQ = 16, kCapKeyA = 30, kCapKeySpace = 57, kCapButtonLeft = 0x110;
constexpr unsigned kCapRelX = 0, kCapRelY = 1;

std::optional<HidServiceInfo> describeInputDevice(const std::filesystem::path& folder, std::uint64_t number) {
    const auto ev = sysfsLine(folder / "capabilities/ev");
    const auto keys = sysfsLine(folder / "capabilities/key");
    const auto rel = sysfsLine(folder / "capabilities/rel");
    HidServiceInfo info;
    // Numbering may start at input0, and a registry ID of 0 means there is none.
    info.registryID = number + 1;
    // Key events alone are not enough, since a mouse's buttons are keys too; the letters and space
    // must be there as well. A device can pass both this test and the mouse test.
    info.keyboard = capabilityBit(ev, kCapEvKey) && capabilityBit(keys, kCapKeyQ) && capabilityBit(keys, kCapKeyA) &&
                    capabilityBit(keys, kCapKeySpace);
    info.mouse = capabilityBit(ev, kCapEvRel) && capabilityBit(rel, kCapRelX) && capabilityBit(rel, kCapRelY) &&
                 capabilityBit(keys, kCapButtonLeft);
    if (!info.keyboard && !info.mouse) return std::nullopt;
    info.vendorID = sysfsHex(folder / "id/vendor");
    info.productID = sysfsHex(folder / "id/product");
    info.product = sysfsLine(folder / "name");
    // An empty serial number is left absent, so that devices without one do not appear to share
    // it.
    if (auto uniq = sysfsLine(folder / "uniq"); uniq && !uniq->empty()) info.serialNumber = std::move(uniq);
    if (const auto phys = sysfsLine(folder / "phys"); phys && portLocation(*phys) != 0)
        info.locationID = portLocation(*phys);
    const auto bus = sysfsHex(folder / "id/bustype");
    info.transport = busTransport(bus);
    // Stays unset when the bus cannot be read, which differs from false for a known external bus.
    if (bus) info.builtIn = *bus == 0x11 || *bus == 0x18 || *bus == 0x19;
    return info;
}

}  // namespace

SysfsHidInventory::SysfsHidInventory(const HostRoot& root) : folder_(root.resolve("/sys/class/input")) {}

std::vector<HidServiceInfo> SysfsHidInventory::services() {
    // Sorted by number, because directory order is unspecified; input2 comes before input10.
    std::map<std::uint64_t, HidServiceInfo> byNumber;
    std::error_code error;
    // The error code keeps a missing folder from throwing: the result is then an empty list.
    for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("input", 0) != 0) continue;
        std::uint64_t number = 0;
        const char* first = name.data() + 5;
        const char* last = name.data() + name.size();
        const auto [stop, failed] = std::from_chars(first, last, number);
        // Accepts "input7" but neither "input" nor "input7x".
        if (failed != std::errc() || stop != last || first == last) continue;
        if (auto info = describeInputDevice(it->path(), number)) byNumber.emplace(number, std::move(*info));
    }
    std::vector<HidServiceInfo> services;
    for (auto& [number, info] : byNumber) services.push_back(std::move(info));
    return services;
}

std::vector<HidServiceInfo> SimulatedHidInventory::services() {
    BlockingCall blocking{"input devices listing"};
    std::lock_guard lock(mutex_);
    return services_;
}

void SimulatedHidInventory::set(std::vector<HidServiceInfo> services) {
    std::lock_guard lock(mutex_);
    services_ = std::move(services);
}

// What a posted change needs to know when it runs: whether the manager it came from is still
// open under the same callbacks. Shared with the tasks, so it outlives the manager.
struct SysfsHidDeviceManager::Delivery {
    std::mutex mutex;
    std::function<void()> devicesChanged;
    // Raised by open() and close(); a posted task carrying an older number does nothing.
    std::uint64_t generation = 0;
};

SysfsHidDeviceManager::SysfsHidDeviceManager(const HostRoot& root, HidDeviceKind kind, DispatchQueue& owner,
                                             InputDeviceWatcher::SocketOpener events, InputDeviceWatcher::Timing timing)
    : inventory_(root),
      kind_(kind),
      owner_(owner),
      events_(std::move(events)),
      timing_(timing),
      delivery_(std::make_shared<Delivery>()) {}

SysfsHidDeviceManager::~SysfsHidDeviceManager() {
    close();
}

int SysfsHidDeviceManager::open(Callbacks callbacks, bool) {
    // Reopening first drops the old watcher and outdates what it posted.
    close();
    {
        std::lock_guard lock(delivery_->mutex);
        delivery_->devicesChanged = std::move(callbacks.devicesChanged);
        ++delivery_->generation;
    }
    // Without an event source, opening still succeeds; the caller has to ask devices() for
    // changes.
    if (!events_) return 0;
    watcher_ = std::make_unique<InputDeviceWatcher>(
        events_, [this] { relist(); }, timing_);
    // Listed after the socket is bound, so nothing that changes in between goes unseen; and
    // under the lock from before the watcher starts, so that its first look (which may come at
    // once, for events already waiting on the socket) compares with this listing rather than
    // with none and reports every device present as a change.
    std::lock_guard lock(listed_);
    // The dereference holds because this class's devices() always returns a set, even if empty.
    if (watcher_->start()) last_ = *devices();
    return 0;
}

void SysfsHidDeviceManager::close() {
    {
        // Held only for this block: relist() may want the same mutex on the watcher's thread while
        // the watcher is being destroyed.
        std::lock_guard lock(delivery_->mutex);
        delivery_->devicesChanged = nullptr;
        ++delivery_->generation;
    }
    watcher_.reset();
}

// On the watcher's thread.
void SysfsHidDeviceManager::relist() {
    // Counts on every way out, including when nothing changed, and only after any change has been
    // posted. Whoever sees looks() rise can therefore rely on the post having been made.
    struct Counted {
        std::atomic<std::uint64_t>& looks;
        ~Counted() { ++looks; }
    } counted{looks_};
    {
        std::lock_guard lock(listed_);
        auto now = *devices();
        if (now == last_) return;
        last_ = std::move(now);
    }
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(delivery_->mutex);
        generation = delivery_->generation;
    }
    owner_.async([delivery = delivery_, generation] {
        std::function<void()> changed;
        {
            std::lock_guard lock(delivery->mutex);
            if (delivery->generation != generation) return;
            // Copied out so that it runs without the mutex; the callback may then call open() or
            // close(), which lock it.
            changed = delivery->devicesChanged;
        }
        if (changed) changed();
    });
}

std::optional<std::map<std::uint64_t, HidServiceInfo>> SysfsHidDeviceManager::devices() {
    std::map<std::uint64_t, HidServiceInfo> devices;
    for (auto& service : inventory_.services()) {
        const bool matches = kind_ == HidDeviceKind::keyboard ? service.keyboard : service.mouse;
        // The handle is the registry ID. A device that is both keyboard and mouse appears in the
        // managers of both kinds.
        if (matches) devices.emplace(service.registryID, std::move(service));
    }
    return devices;
}

int SimulatedHidDeviceManager::open(Callbacks callbacks, bool withInput) {
    BlockingCall blocking{"input devices watch", "open"};
    ++openCount_;
    // A refused open still counts as an attempt, but leaves the earlier callbacks and open state
    // untouched.
    if (openResult_ != 0) return openResult_;
    callbacks_ = std::move(callbacks);
    withInput_ = withInput;
    open_ = true;
    return 0;
}

void SimulatedHidDeviceManager::close() {
    BlockingCall blocking{"input devices watch", "close"};
    open_ = false;
    withInput_ = false;
    callbacks_ = {};
}

std::optional<std::map<std::uint64_t, HidServiceInfo>> SimulatedHidDeviceManager::devices() {
    BlockingCall blocking{"input devices listing"};
    if (noSet_) return std::nullopt;
    return devices_;
}

void SimulatedHidDeviceManager::plug(std::uint64_t handle, HidServiceInfo device) {
    // Stored before the callback runs, so a devices() call made from it sees the new device. An
    // existing handle is overwritten, and a closed manager changes silently.
    devices_[handle] = std::move(device);
    if (open_ && callbacks_.devicesChanged) callbacks_.devicesChanged();
}

void SimulatedHidDeviceManager::unplug(std::uint64_t handle) {
    devices_.erase(handle);
    // Runs even when the handle was not present.
    if (open_ && callbacks_.devicesChanged) callbacks_.devicesChanged();
}

bool SimulatedHidDeviceManager::input(const HidInputValue& value) {
    if (!open_ || !withInput_ || !callbacks_.input) return false;
    callbacks_.input(value);
    return true;
}

}  // namespace quillmar::platform
