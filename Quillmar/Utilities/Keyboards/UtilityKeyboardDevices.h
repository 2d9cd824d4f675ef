#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Utilities/Keyboards/UtilityKeyboardDevice.h"
#include "Quillmar/Utilities/Keyboards/UtilityKeyboardProfile.h"

namespace quillmar::utilities::input {

// The keyboards as the workbench reaches them: which are connected, which one is typed on, the
// stored per-keyboard profiles and each keyboard's key repeat with its restore journal. The
// operations may be called from any thread; monitoring starts and stops on a work queue (it lists
// the devices), and the callbacks come on the thread that found the news: a caller hands them
// on. Failures are thrown as UtilityKeyboardDeviceError.
class UtilityKeyboardDevices {
public:
    struct RepeatValues {
        std::int64_t keyRepeat = 0;     // sixtieths of a second
        std::int64_t initialDelay = 0;  // sixtieths of a second
        bool operator==(const RepeatValues&) const = default;
    };

    virtual ~UtilityKeyboardDevices() = default;

    // Set before startMonitoring(); called on the monitoring's or the manager's thread.
    std::function<void(const std::vector<UtilityKeyboardDevice>&)> onDevicesChanged;
    std::function<void(const UtilityKeyboardDevice&)> onDeviceActivated;
    std::function<void(const std::optional<std::string>&)> onActivityStatusChanged;
    // Counts and result codes of the activity detection; never a key.
    std::function<void(const std::map<std::string, std::string>&)> onActivityDiagnostics;

    virtual std::vector<UtilityKeyboardDevice> devices() = 0;
    virtual std::vector<UtilityKeyboardDevice> compositeKeyboardCandidates() = 0;
    virtual void confirmCompositeKeyboard(const std::string& id) = 0;

    virtual void startMonitoring() = 0;
    virtual void stopMonitoring() = 0;
    // The keyboard that typing is attributed to; none forgets it.
    virtual void setActiveDeviceID(const std::optional<std::string>& id) = 0;

    virtual std::map<std::string, UtilityKeyboardProfile> loadProfiles() = 0;
    virtual void saveProfiles(const std::map<std::string, UtilityKeyboardProfile>& profiles) = 0;
    virtual RepeatValues repeatValues(const UtilityKeyboardDevice& device) = 0;
    virtual void setRepeat(const UtilityKeyboardDevice& device, double keyRepeat, std::int64_t initialDelay) = 0;
    virtual void restoreRepeatOverrides() = 0;
    virtual void restoreProfileOverrides() = 0;
};

}  // namespace quillmar::utilities::input
