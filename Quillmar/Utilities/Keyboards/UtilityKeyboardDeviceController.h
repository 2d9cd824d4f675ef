#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Quillmar/Utilities/Keyboards/UtilityKeyboardDevice.h"
#include "Quillmar/Utilities/Keyboards/UtilityKeyboardDevices.h"
#include "Quillmar/Utilities/Keyboards/UtilityKeyboardProfile.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"
#include "platform/input/HidPeripherals.h"
#include "platform/input/KeyRepeat.h"

namespace quillmar::utilities::input {

// The one source of truth about physical keyboards: which are connected (composite devices
// that also point only once confirmed as keyboards), which one the user types on, the stored
// per-keyboard profiles, and each keyboard's key repeat, changed under a restore journal tied
// to the current boot so that the system's own values can always be given back.
//
// The inventory, the confirmed list and the key-repeat work are serialised by one lock (any
// thread but one already inside an operation); monitoring is started and stopped on a work
// queue, and the manager's news (which lists the devices again) is handed from its owner's
// thread to `workQueue`, so the main queue never lists sysfs nor waits for the monitor's lock.
// Typing tells which keyboard was used, never which key: nothing here stores or reports keys.
class UtilityKeyboardDeviceController final : public UtilityKeyboardDevices {
public:
    static constexpr const char* confirmedCompositeKey = "utility.keyboard.confirmed-composite.v1";
    static constexpr const char* profilesKey = "utility.keyboard.profiles.v1";
    static constexpr const char* repeatJournalKey = "utility.keyboard.repeat-restore.v1";
    static constexpr const char* pressHoldJournalKey = "utility.keyboard.presshold-restore.v1";
    // Records that could not be read, moved out of the way rather than thrown away.
    static constexpr const char* profilesKeptAsideKey = "utility.keyboard.profiles.kept-aside.v1";
    static constexpr const char* journalKeptAsideKey = "utility.keyboard.restore-kept-aside.v1";

    static constexpr const char* permissionText = "키보드 자동 표시에 입력 모니터링 권한이 필요합니다.";
    static constexpr const char* failedStartText = "키보드 입력 감지를 시작하지 못했습니다. 앱을 다시 실행해 주세요.";
    static constexpr const char* unmatchedText = "연결된 키보드의 입력 장치를 확인하지 못했습니다.";

    struct RestoreEntry {
        std::string deviceID;
        std::uint64_t serviceID = 0;
        std::string key;
        std::int64_t before = 0;
        std::int64_t owned = 0;
        bool operator==(const RestoreEntry&) const = default;
    };

    // `bootIdentifier` names the system start (empty when the system does not say).
    UtilityKeyboardDeviceController(platform::HidServiceInventory& inventory, platform::KeyRepeatProperty& keyRepeat,
                                    platform::PressHoldPreference& pressHold, platform::HidDeviceManager& manager,
                                    platform::DefaultsStore& defaults, std::string bootIdentifier,
                                    platform::DispatchQueue& workQueue);
    ~UtilityKeyboardDeviceController() override;
    UtilityKeyboardDeviceController(const UtilityKeyboardDeviceController&) = delete;
    UtilityKeyboardDeviceController& operator=(const UtilityKeyboardDeviceController&) = delete;

    std::vector<UtilityKeyboardDevice> devices() override;
    std::vector<UtilityKeyboardDevice> compositeKeyboardCandidates() override;
    void confirmCompositeKeyboard(const std::string& id) override;

    void startMonitoring() override;
    void stopMonitoring() override;
    bool isMonitoring() const {
        std::lock_guard lock(monitor_);
        return monitoring_;
    }
    void setActiveDeviceID(const std::optional<std::string>& id) override {
        std::lock_guard lock(monitor_);
        activity_.activeDeviceID = id;
    }
    const std::optional<std::string>& activeDeviceID() const { return activity_.activeDeviceID; }
    UtilityKeyboardActivityRegistration registerKeyboardActivity(const UtilityKeyboardDevice& device);
    // One input value from the manager, on the work queue.
    void receiveActivity(const platform::HidInputValue& value);

    // Every keyboard of the inventory, composite ones included, sorted by identity.
    std::vector<UtilityKeyboardDevice> inventory();

    // Profiles and key repeat. A stored profile that cannot be read is left out and kept aside;
    // the others load.
    std::map<std::string, UtilityKeyboardProfile> loadProfiles() override;
    void saveProfiles(const std::map<std::string, UtilityKeyboardProfile>& profiles) override;
    RepeatValues repeatValues(const UtilityKeyboardDevice& device) override;
    void setRepeat(const UtilityKeyboardDevice& device, double keyRepeat, std::int64_t initialDelay) override;
    void restoreRepeatOverrides() override;
    void restoreProfileOverrides() override;

    static std::int64_t ticksToNanoseconds(double ticks);
    static std::int64_t nanosecondsToTicks(std::int64_t nanoseconds);
    static nlohmann::json journalJson(const std::string& bootIdentifier, const std::vector<RestoreEntry>& entries);

private:
    std::vector<UtilityKeyboardDevice> availableDevices(const std::vector<UtilityKeyboardDevice>& all);
    std::set<std::string> confirmedSet() const;
    bool storeConfirmed(const std::set<std::string>& confirmed);
    void publishDevices();
    // Runs `work` on the work queue while this controller lives; its end waits for one running.
    void onWorkQueue(std::function<void()> work);
    UtilityKeyboardDevice resolve(const UtilityKeyboardDevice& device);
    std::vector<RestoreEntry> loadJournal();
    void saveJournal(const std::vector<RestoreEntry>& entries);
    bool sameValue(std::optional<std::int64_t> read, std::int64_t expected) const;
    bool putBack(const RestoreEntry& entry, const std::vector<UtilityKeyboardDevice>& all, bool& restored);
    bool stillInForce(const RestoreEntry& entry, const std::vector<UtilityKeyboardDevice>& all) const;
    void restorePressHold();
    void keepAside(const std::string& record, const nlohmann::json& data, const std::string& reason);

    platform::HidServiceInventory& inventory_;
    platform::KeyRepeatProperty& keyRepeat_;
    platform::PressHoldPreference& pressHold_;
    platform::HidDeviceManager& manager_;
    platform::DefaultsStore& defaults_;
    const std::string bootIdentifier_;
    platform::DispatchQueue& workQueue_;

    // The monitoring: started and stopped on a work queue while the manager's news arrives on
    // its owner's thread. Recursive: a manager may report while it is being opened. Taken
    // before queue_, never after.
    mutable std::recursive_mutex monitor_;
    std::mutex queue_;      // the serial work of the public operations
    std::mutex confirmed_;  // every read-modify-write of the confirmed list

    bool monitoring_ = false;
    std::optional<int> activityOpenResult_;
    UtilityKeyboardActivityTracker activity_;
    struct Matched {
        std::uint64_t source = 0;
        UtilityKeyboardDevice device;
    };
    std::map<std::uint64_t, Matched> activityDevices_;
    std::size_t hidDeviceCount_ = 0;
    struct Alive {
        std::mutex mutex;  // held by the work queue's task that uses the controller
        bool alive = true;
    };
    std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
};

}  // namespace quillmar::utilities::input
