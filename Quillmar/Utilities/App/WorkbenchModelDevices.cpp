/*
 * Passes each call of the peripherals interface straight to the workbench model: mouse calls go to
 * its pointer area, keyboard calls to its keyboards area, alias calls to the model itself. Nothing
 * is cached or checked on the way, so a page reads the published values those owners keep, and a
 * change made through them is seen here at once.
 */
#include "Quillmar/Utilities/App/WorkbenchModelDevices.h"
#include "Quillmar/Utilities/Keyboards/KeyboardWorkbenchArea.h"
#include "Quillmar/Utilities/Pointer/PointerWorkbenchArea.h"

namespace quillmar::utilities::views {

const base::Published<std::vector<input::UtilityMouseDevice>>& WorkbenchModelPeripherals::mouseDevices() const {
    return model_.pointer().mouseDevices();
}

const base::Published<std::optional<std::string>>& WorkbenchModelPeripherals::selectedMouseID() const {
    return model_.pointer().selectedMouseID();
}

const base::Published<std::uint64_t>& WorkbenchModelPeripherals::peripheralAliasRevision() const {
    return model_.peripheralAliasRevision();
}

std::optional<std::string> WorkbenchModelPeripherals::alias(input::UtilityPeripheralAliasKind kind,
                                                            const std::string& id) const {
    return model_.alias(kind, id);
}

// The pointer area that takes the choice also publishes selectedMouseID(), so no selection is kept
// here that could fall out of step.
void WorkbenchModelPeripherals::selectMouseProfile(const std::string& id) {
    model_.pointer().selectMouseProfile(id);
}

void WorkbenchModelPeripherals::setAlias(const std::string& name, const UtilityDeviceAliasTarget& target) {
    model_.setAlias(name, target);
}

void WorkbenchModelPeripherals::clearAlias(const UtilityDeviceAliasTarget& target) {
    model_.clearAlias(target);
}

const base::Published<std::vector<input::UtilityKeyboardDevice>>& WorkbenchModelPeripherals::keyboardDevices() const {
    return model_.keyboards().keyboardDevices();
}

const base::Published<std::vector<input::UtilityKeyboardDevice>>& WorkbenchModelPeripherals::keyboardCandidates()
    const {
    return model_.keyboards().keyboardCandidates();
}

const base::Published<std::optional<std::string>>& WorkbenchModelPeripherals::selectedKeyboardID() const {
    return model_.keyboards().selectedKeyboardID();
}

const base::Published<std::optional<std::string>>& WorkbenchModelPeripherals::keyboardActivityStatus() const {
    return model_.keyboards().keyboardActivityStatus();
}

void WorkbenchModelPeripherals::selectKeyboardProfile(const std::string& id) {
    model_.keyboards().selectKeyboardProfile(id);
}

// Hands over the whole device, where selectKeyboardProfile() passes only an id, so the keyboards
// area need not find it in a list first.
void WorkbenchModelPeripherals::confirmKeyboard(const input::UtilityKeyboardDevice& device) {
    model_.keyboards().confirmKeyboard(device);
}

}  // namespace quillmar::utilities::views
