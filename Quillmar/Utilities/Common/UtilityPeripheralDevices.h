#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The keyboards and mice as the areas list them and the workbench page shows them, beside the
// names users give them (UtilityPeripheralAliasStore).
namespace quillmar::utilities::input {

// One physical keyboard, named by an identity that stays the same across reconnections where
// the keyboard gives a serial number or sits at a known port.
struct UtilityKeyboardDevice {
    std::string id;
    std::string name;
    bool isBuiltIn = false;
    std::int64_t vendorID = 0;
    std::int64_t productID = 0;
    std::vector<std::uint64_t> serviceIDs;  // ascending
    bool stableIdentity = false;
    bool isCompositePointerDevice = false;
    std::optional<std::uint64_t> locationID;

    bool operator==(const UtilityKeyboardDevice&) const = default;
};

// One external mouse, named by the peripheral identity that survives reconnection where the
// mouse gives a serial number or sits at a known port.
struct UtilityMouseDevice {
    std::string id;
    std::string name;
    std::string transport;
    bool stableIdentity = false;

    bool operator==(const UtilityMouseDevice&) const = default;
};

}  // namespace quillmar::utilities::input
