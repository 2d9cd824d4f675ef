#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Utilities/Common/UtilityLanguageSwitchKey.h"
#include "Quillmar/Utilities/Common/UtilityPeripheralAliasStore.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputSources.h"
#include "Quillmar/Utilities/InputRuntime/UtilityKeyboardCleaningState.h"
#include "Quillmar/Utilities/InputRuntime/UtilityWindowSnapshot.h"
#include "Quillmar/Utilities/Keyboards/UtilityKeyboardDevice.h"
#include "Quillmar/Utilities/Pointer/UtilityMouseProfileMonitor.h"

namespace quillmar::utilities::views {

using input::UtilityDeviceAliasTarget;

// The keyboards, mice and keyboard-cleaning lockout as the workbench page shows and drives
// them. Every member is used on the main queue; operations return at once and their outcome
// arrives as published state. The app hands none in while the input devices are not part of
// the workbench, and the page then shows the device lists empty and offers no lockout.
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
    virtual const base::Published<input::UtilityKeyboardCleaningState>& cleaningState() const = 0;

    virtual std::optional<std::string> alias(input::UtilityPeripheralAliasKind kind, const std::string& id) const = 0;
    // An id of no listed device changes nothing.
    virtual void selectMouseProfile(const std::string& id) = 0;
    virtual void selectKeyboardProfile(const std::string& id) = 0;
    virtual void confirmKeyboard(const input::UtilityKeyboardDevice& device) = 0;
    // Throw UtilityPeripheralAliasError: disconnected when the device is gone or lost its stable
    // identity, invalidName when the store refuses the name.
    virtual void setAlias(const std::string& name, const UtilityDeviceAliasTarget& target) = 0;
    virtual void clearAlias(const UtilityDeviceAliasTarget& target) = 0;
    // Ends a pending or running lockout; nothing when there is none.
    virtual void stopKeyboardCleaning() = 0;
};

// The input sources, the input-source key and the window list as the detail sheet's keyboard
// and window sections show and drive them; main queue, operations return at once. None while
// the input runtime is not part of the app's workbench: the sections then offer no control.
class UtilityWorkbenchKeyboardTools {
public:
    virtual ~UtilityWorkbenchKeyboardTools() = default;

    virtual const base::Published<std::vector<input::UtilityInputSourceSnapshot>>& fastInputSources() const = 0;
    virtual const base::Published<UtilityLanguageSwitchKey>& languageKey() const = 0;
    virtual const base::Published<std::vector<input::UtilityWindowSnapshot>>& windows() const = 0;

    virtual void refreshFastInputSources() = 0;
    virtual void refreshKeyboardRepeat() = 0;
    // Only the shown choice changes; applyLanguageKey applies and stores it.
    virtual void setLanguageKey(UtilityLanguageSwitchKey key) = 0;
    virtual void applyLanguageKey() = 0;
    virtual void loadWindows() = 0;
    virtual void raiseWindow(const input::UtilityWindowSnapshot& window) = 0;
};

}  // namespace quillmar::utilities::views
