#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Utilities/Common/UtilityPeripheralAliasStore.h"
#include "Quillmar/Utilities/Common/UtilityPeripheralDevices.h"

namespace quillmar::utilities::views {

using input::UtilityDeviceAliasTarget;

// The keyboards and mice as the workbench page shows and drives them. Every member is used on
// the main queue; operations return at once and their outcome arrives as published state. The
// app hands none in while the input devices are not part of the workbench, and the page then
// shows the device lists empty.
class UtilityWorkbenchPeripherals {
public:
    virtual ~UtilityWorkbenchPeripherals() = default;

    virtual const base::Published<std::vector<input::UtilityMouseDevice>>& mouseDevices() const = 0;
    virtual const base::Published<std::optional<std::string>>& selectedMouseID() const = 0;
    virtual const base::Published<std::vector<input::UtilityKeyboardDevice>>& keyboardDevices() const = 0;
    // Composite devices not yet confirmed as keyboards.
    virtual const base::Published<std::vector<input::UtilityKeyboardDevice>>& keyboardCandidates() const = 0;
    virtual const base::Published<std::optional<std::string>>& selectedKeyboardID() const = 0;
    virtual const base::Published<std::optional<std::string>>& keyboardActivityStatus() const = 0;
    // Grows with every alias change, so every list of device names redraws.
    virtual const base::Published<std::uint64_t>& peripheralAliasRevision() const = 0;

    virtual std::optional<std::string> alias(input::UtilityPeripheralAliasKind kind, const std::string& id) const = 0;
    // An id of no listed device changes nothing.
    virtual void selectMouseProfile(const std::string& id) = 0;
    virtual void selectKeyboardProfile(const std::string& id) = 0;
    virtual void confirmKeyboard(const input::UtilityKeyboardDevice& device) = 0;
    // Throw UtilityPeripheralAliasError: disconnected when the device is gone or lost its stable
    // identity, invalidName when the store refuses the name.
    virtual void setAlias(const std::string& name, const UtilityDeviceAliasTarget& target) = 0;
    virtual void clearAlias(const UtilityDeviceAliasTarget& target) = 0;
};

}  // namespace quillmar::utilities::views
