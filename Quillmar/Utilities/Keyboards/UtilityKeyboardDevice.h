#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Quillmar/Utilities/Common/UtilityError.h"
#include "Quillmar/Utilities/Common/UtilityPeripheralDevices.h"

namespace quillmar::utilities::input {

// "<vendor>:<product>:" then "s" and 16 hex digits of the trimmed serial's SHA-256, else "l"
// and the location, else "r" and the registry ID. Location 0 means none.
std::string keyboardPhysicalID(std::int64_t vendor, std::int64_t product, const std::string& serial,
                               std::uint64_t location, std::uint64_t registry);

enum class UtilityKeyboardDeviceErrorCode { disconnected, unsupported, invalidValue, writeFailed, restorationFailed };

class UtilityKeyboardDeviceError final : public UtilityError {
public:
    explicit UtilityKeyboardDeviceError(UtilityKeyboardDeviceErrorCode code);
    UtilityKeyboardDeviceErrorCode reason() const { return reason_; }
    static std::string description(UtilityKeyboardDeviceErrorCode code);

private:
    UtilityKeyboardDeviceErrorCode reason_;
};

// Keys held down per input source, and the keyboard typed on last. It holds element cookies
// only to tell a new press from a held key; nothing of it is stored or logged.
class UtilityKeyboardActivityTracker {
public:
    std::map<std::uint64_t, std::set<std::uint32_t>> pressed;
    std::optional<std::string> activeDeviceID;

    // Forgets sources that are gone, and the active keyboard when its identity is gone.
    void retainSources(const std::map<std::uint64_t, std::string>& sources);
};

enum class UtilityKeyboardActivityRegistration { ignored, accepted, confirmedComposite };

}  // namespace quillmar::utilities::input
