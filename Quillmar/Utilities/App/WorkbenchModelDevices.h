/*
 * Lets a page work with keyboards and mice through the peripherals interface without knowing the
 * workbench model behind it. The getters return references to published values and the other calls
 * hand requests on, so the object holds nothing but its link to the model.
 */
#pragma once

#include "Quillmar/Utilities/Keyboards/KeyboardWorkbenchArea.h"
#include "Quillmar/Utilities/Pointer/PointerWorkbenchArea.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPeripherals.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::utilities::views {

// The page's keyboards and mice, read from and handed to the workbench model. Main
// queue; the model outlives it.
class WorkbenchModelPeripherals final : public UtilityWorkbenchPeripherals {
public:
    explicit WorkbenchModelPeripherals(workbench::UtilityWorkbenchModel& model) : model_(model) {}

    // The mice and the names users give their devices.
    const base::Published<std::vector<input::UtilityMouseDevice>>& mouseDevices() const override;
    const base::Published<std::optional<std::string>>& selectedMouseID() const override;
    // The revision carries no names; they are read one at a time through alias().
    const base::Published<std::uint64_t>& peripheralAliasRevision() const override;
    // The result is optional, so a caller must be ready for a device without a name of its own.
    std::optional<std::string> alias(input::UtilityPeripheralAliasKind kind, const std::string& id) const override;
    void selectMouseProfile(const std::string& id) override;
    void setAlias(const std::string& name, const UtilityDeviceAliasTarget& target) override;
    void clearAlias(const UtilityDeviceAliasTarget& target) override;

    // The keyboards.
    const base::Published<std::vector<input::UtilityKeyboardDevice>>& keyboardDevices() const override;
    const base::Published<std::vector<input::UtilityKeyboardDevice>>& keyboardCandidates() const override;
    const base::Published<std::optional<std::string>>& selectedKeyboardID() const override;
    const base::Published<std::optional<std::string>>& keyboardActivityStatus() const override;
    void selectKeyboardProfile(const std::string& id) override;
    void confirmKeyboard(const input::UtilityKeyboardDevice& device) override;

private:
    // Not owned. As a reference it stays bound to one model and makes the object unassignable.
    workbench::UtilityWorkbenchModel& model_;
};

}  // namespace quillmar::utilities::views
