#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/DispatchQueue.h"
#include "platform/core/HostRoot.h"
#include "platform/input/InputDeviceWatcher.h"

namespace quillmar::platform {

// One input service of a keyboard or a pointing device as the system describes it. Absent
// properties stay absent: the caller decides the defaults.
struct HidServiceInfo {
    std::uint64_t registryID = 0;  // 0: the service has none
    std::optional<std::int64_t> vendorID;
    std::optional<std::int64_t> productID;
    std::optional<std::string> product;
    std::optional<std::string> serialNumber;
    std::optional<std::uint64_t> locationID;
    std::optional<bool> builtIn;
    std::optional<std::string> transport;
    bool keyboard = false;  // Generic Desktop / Keyboard
    bool mouse = false;     // Generic Desktop / Mouse

    bool operator==(const HidServiceInfo&) const = default;
};

// The input services present now. Nothing is cached: every call looks again.
class HidServiceInventory {
public:
    virtual ~HidServiceInventory() = default;
    virtual std::vector<HidServiceInfo> services() = 0;
};

// The kernel's input devices, "/sys/class/input/input<N>" below the host root. A device is a
// keyboard when it reports letter and space keys, a mouse when it reports relative X and Y
// motion and a left button. Its registry ID is N + 1 (a new one on every reconnection, as a
// registry entry would be), its location a non-zero hash of the physical path without the
// trailing "/input<n>" (the same port gives the same location), its serial number "uniq".
class SysfsHidInventory final : public HidServiceInventory {
public:
    explicit SysfsHidInventory(const HostRoot& root);
    std::vector<HidServiceInfo> services() override;

private:
    std::filesystem::path folder_;
};

// The services a test or the demo sets.
class SimulatedHidInventory final : public HidServiceInventory {
public:
    std::vector<HidServiceInfo> services() override;
    void set(std::vector<HidServiceInfo> services);

private:
    std::mutex mutex_;
    std::vector<HidServiceInfo> services_;
};

// One value of a device's input element. `cookie` names the element within its device; what
// it stands for (which key) is of no interest to the code that watches for activity.
struct HidInputValue {
    std::uint64_t device = 0;
    std::uint32_t usagePage = 0;
    std::uint32_t usage = 0;
    std::uint32_t cookie = 0;
    std::int64_t value = 0;
};

// Watches the devices of one kind (keyboards or mice) and, once opened with access, their
// input. Callbacks arrive on the thread that owns the manager (the main thread).
class HidDeviceManager {
public:
    struct Callbacks {
        std::function<void()> devicesChanged;
        std::function<void(const HidInputValue&)> input;  // only when access is granted
    };
    // "Listen" access as the system answers it: 0 granted, 1 denied, 2 undetermined.
    static constexpr int accessGranted = 0;
    static constexpr int accessDenied = 1;

    virtual ~HidDeviceManager() = default;
    virtual int listenAccess() = 0;
    // Registers the callbacks and starts watching; `withInput` asks for input values too.
    // 0 on success, else the system's error (nothing is watched then).
    virtual int open(Callbacks callbacks, bool withInput) = 0;
    virtual void close() = 0;
    // The devices now matched, keyed by the manager's handle of each; none when the manager
    // yields no set. A device without a registry entry has registryID 0.
    virtual std::optional<std::map<std::uint64_t, HidServiceInfo>> devices() = 0;
};

// Which devices a manager matches.
enum class HidDeviceKind { keyboard, mouse };

// On the real system: the sysfs devices of the kind, refreshed on every call, and no input
// values at all, since reading every input device's events would let this program read
// every keystroke of the session. Access therefore reports denied.
//
// Given a source of the kernel's device events, an open manager watches keyboards and mice
// come and go: after each burst of events its watcher thread lists sysfs again and, when the
// devices of its kind differ from the last list, `devicesChanged` runs on `owner` (the main
// queue). Without one (a private host root, whose devices the kernel does not announce), the
// list changes only when it is asked again.
class SysfsHidDeviceManager final : public HidDeviceManager {
public:
    SysfsHidDeviceManager(const HostRoot& root, HidDeviceKind kind, DispatchQueue& owner,
                          InputDeviceWatcher::SocketOpener events = {},
                          InputDeviceWatcher::Timing timing = InputDeviceWatcher::Timing{});
    ~SysfsHidDeviceManager() override;
    int listenAccess() override { return accessDenied; }
    // Always 0: the list needs nothing opened. Watching is best effort (see watching()).
    int open(Callbacks callbacks, bool withInput) override;
    void close() override;
    std::optional<std::map<std::uint64_t, HidServiceInfo>> devices() override;

    // Whether device events are being watched (open, with an event source that could be opened).
    bool watching() const { return watcher_ && watcher_->running(); }
    // How often the watcher has listed again, each after one burst of events (diagnostics).
    std::uint64_t looks() const { return looks_.load(); }

private:
    struct Delivery;
    void relist();

    SysfsHidInventory inventory_;
    HidDeviceKind kind_;
    DispatchQueue& owner_;
    InputDeviceWatcher::SocketOpener events_;
    InputDeviceWatcher::Timing timing_;
    std::shared_ptr<Delivery> delivery_;
    std::mutex listed_;  // the watcher's re-list against open()'s first list
    std::map<std::uint64_t, HidServiceInfo> last_;
    std::atomic<std::uint64_t> looks_{0};
    std::unique_ptr<InputDeviceWatcher> watcher_;
};

// Devices and input the tests and the demo produce. Devices are plugged and unplugged by
// handle; every call that changes something runs the callbacks at once, on the caller's
// thread, as a manager on the main run loop would.
class SimulatedHidDeviceManager final : public HidDeviceManager {
public:
    int listenAccess() override { return access_; }
    int open(Callbacks callbacks, bool withInput) override;
    void close() override;
    std::optional<std::map<std::uint64_t, HidServiceInfo>> devices() override;

    void setAccess(int access) { access_ = access; }
    void setOpenResult(int result) { openResult_ = result; }
    void setYieldsNoSet(bool none) { noSet_ = none; }
    void plug(std::uint64_t handle, HidServiceInfo device);
    void unplug(std::uint64_t handle);
    // Delivers one input value when the manager is open for input; false when it is not.
    bool input(const HidInputValue& value);

    bool isOpen() const { return open_; }
    int openCount() const { return openCount_; }

private:
    std::map<std::uint64_t, HidServiceInfo> devices_;
    Callbacks callbacks_;
    int access_ = accessGranted;
    int openResult_ = 0;
    bool noSet_ = false;
    bool open_ = false;
    bool withInput_ = false;
    int openCount_ = 0;
};

}  // namespace quillmar::platform
