#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillmar::platform {

// One entry of a keyboard service's key mapping: named unsigned 64-bit values, of which
// "HIDKeyboardModifierMappingSrc" and "HIDKeyboardModifierMappingDst" say which usage becomes
// which (the usage page in the upper 32 bits). Other software may put other names beside them,
// so an entry keeps whatever it holds.
using HidKeyMappingEntry = std::map<std::string, std::uint64_t>;
// A service's mapping, in order; two lists are equal element by element.
using HidKeyMappingList = std::vector<HidKeyMappingEntry>;

inline constexpr const char* hidKeyMappingSourceKey = "HIDKeyboardModifierMappingSrc";
inline constexpr const char* hidKeyMappingDestinationKey = "HIDKeyboardModifierMappingDst";

// A read or write of a key mapping that the system refused.
class HidKeyMappingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The "UserKeyMapping" property of the HID event system (no service) and of each keyboard
// service. Reads and writes throw HidKeyMappingError when the system refuses them.
class HidKeyMappingProperty {
public:
    virtual ~HidKeyMappingProperty() = default;

    // False where the system offers no key remapping at all (then every read and write fails).
    virtual bool remappingAvailable() const { return true; }

    // The registry identifiers of every HID service present now.
    virtual std::vector<std::uint64_t> serviceIDs() = 0;
    // An absent property reads as an empty list.
    virtual HidKeyMappingList read(std::optional<std::uint64_t> service) = 0;
    virtual void write(std::optional<std::uint64_t> service, const HidKeyMappingList& mapping) = 0;
};

}  // namespace quillmar::platform
