/*
 * Gives the workbench the rows and switches of the input runtime while the keyboards area does the
 * work behind them. A toggle whose id is a runtime feature goes to the keyboards area, and so does
 * the removal of the configuration at teardown. The two makers share one pointer slot: making the
 * keyboards area fills it, and making this area reads it, so the keyboards maker has to run first.
 */
#include "Quillmar/Utilities/Keyboards/InputRuntimeWorkbenchArea.h"

#include <array>

#include "Quillmar/Utilities/Keyboards/WorkbenchInputFeatures.h"

namespace quillmar::utilities::input {
namespace {

using workbench::WorkbenchControl;
using workbench::WorkbenchDetailKind;
using workbench::WorkbenchFeatureRow;
using Section = UtilityWorkbenchCategory;

// The places leave room for other tables: the mouse rows take 70 to 100, the finder rows 170 and
// 180, and the keyboards area's own rows fill 120 to 160. The last two entries set no section or
// place. The size has to follow the entries, since a count larger than the list would add
// value-initialised rows without a compile error.
constexpr std::array<WorkbenchFeatureRow, 8> kInputRuntimeRows{{
    {.id = UtilityBackendFeatureID::mouseSmooth,
     .section = Section::pointer,
     .control = WorkbenchControl::toggle,
     .titleKey = "utility.ui.e5c59845a5",
     .summaryKey = "utility.ui.5cea8035a4",
     .conditionKey = "utility.ui.06d5e1d6e5",
     .approvedCopy = 13,
     .needsInputAccess = true,
     .place = 70,
     .detailNamesInputAccess = true,
     .waitsFor = UtilityBackendFeatureID::mousePointer},
    {.id = UtilityBackendFeatureID::mouseNavigation,
     .section = Section::pointer,
     .control = WorkbenchControl::toggle,
     .titleKey = "utility.ui.a65bb34aff",
     .summaryKey = "utility.ui.f7609a5263",
     .conditionKey = "utility.ui.36a8a196cc",
     .approvedCopy = 14,
     .needsInputAccess = true,
     .place = 80,
     .detailNamesInputAccess = true,
     .waitsFor = UtilityBackendFeatureID::mousePointer},
    {.id = UtilityBackendFeatureID::mouseReverse,
     .section = Section::pointer,
     .control = WorkbenchControl::toggle,
     .titleKey = "utility.ui.91a167fd49",
     .summaryKey = "utility.ui.c8352df605",
     .conditionKey = "utility.ui.3a57d0c9f6",
     .approvedCopy = 15,
     .needsInputAccess = true,
     .place = 90,
     .detailNamesInputAccess = true,
     .waitsFor = UtilityBackendFeatureID::mousePointer},
    {.id = UtilityBackendFeatureID::mouseHorizontalReverse,
     .section = Section::pointer,
     .control = WorkbenchControl::toggle,
     .titleKey = "utility.ui.d669edc945",
     .summaryKey = "utility.ui.81eefce23d",
     .conditionKey = "utility.ui.8b573e1115",
     .approvedCopy = 16,
     .needsInputAccess = true,
     .place = 100,
     .detailNamesInputAccess = true,
     .waitsFor = UtilityBackendFeatureID::mousePointer},
    {.id = UtilityBackendFeatureID::finderRememberSize,
     .section = Section::finder,
     .control = WorkbenchControl::toggle,
     .titleKey = "utility.ui.08d499ed0d",
     .summaryKey = "utility.ui.e961387700",
     .conditionKey = "utility.ui.0d4ae6f6d5",
     .approvedCopy = 24,
     .needsInputAccess = true,
     .place = 170},
    {.id = UtilityBackendFeatureID::finderAutoRename,
     .section = Section::finder,
     .control = WorkbenchControl::toggle,
     .titleKey = "utility.ui.5ce9ef602e",
     .summaryKey = "utility.ui.3995d6602f",
     .conditionKey = "utility.ui.d1095c306d",
     .approvedCopy = 25,
     .needsInputAccess = true,
     .place = 180},
    {.id = UtilityBackendFeatureID::finderWindowSwitcher,
     .detail = WorkbenchDetailKind::windowSwitcher,
     .approvedCopy = 23,
     .explanationKey = "utility.ui.056d4b0c55",
     .needsInputAccess = true,
     .detailNamesInputAccess = true},
    // Named by its approved copy; the runtime carries it with the file manager's window sizes.
    {.id = UtilityBackendFeatureID::finderCommandTWindow, .titleKey = "utility.copy.27.title", .driven = false},
}};

}  // namespace

// The span views a constant with static storage, so callers may keep it.
std::span<const WorkbenchFeatureRow> InputRuntimeWorkbenchArea::rows() {
    return kInputRuntimeRows;
}

// The result tells whether the id belongs to this area, not whether the switch came into force. An
// id outside runtimeFeatureIDs changes nothing.
bool InputRuntimeWorkbenchArea::setToggle(bool enabled, UtilityBackendFeatureID id) {
    if (!runtimeFeatureIDs().contains(id)) return false;
    keyboards_.switchRuntimeFeature(enabled, id);
    return true;
}

void InputRuntimeWorkbenchArea::deactivate() {
    ops_.lifecycleStep("deactivate", "input-runtime", [this] { keyboards_.removeRuntimeConfiguration(); });
}

// The three services are captured by reference, so they have to outlive both makers and the areas
// made from them.
InputRuntimeWorkbenchArea::Makers InputRuntimeWorkbenchArea::makers(UtilityActivityLog& activityLog,
                                                                    UtilityInputRuntimeAccess& inputRuntime,
                                                                    UtilityKeyboardDevices& keyboards) {
    // The input runtime's face is made after the keyboards area it drives, and goes before it.
    auto made = std::make_shared<KeyboardWorkbenchArea*>(nullptr);
    return {
        .keyboards =
            [made, &activityLog, &inputRuntime, &keyboards](const workbench::WorkbenchAreaSupport& support) {
                // The returned unique_ptr is the owner; the shared slot holds a plain pointer to
                // the same area and does not keep it alive.
                auto area = std::make_unique<KeyboardWorkbenchArea>(
                    support.operations,
                    KeyboardWorkbenchArea::Services{support.mainQueue, support.readQueue, support.lifecycleQueue,
                                                    support.defaults, activityLog, inputRuntime, keyboards});
                *made = area.get();
                return area;
            },
        .inputRuntime =
            [made](const workbench::WorkbenchAreaSupport& support) -> std::unique_ptr<workbench::WorkbenchArea> {
            // An empty slot means that the keyboards maker has not run, and there is nothing to
            // put this face over. The area made below holds a reference, so the keyboards area has
            // to outlive it.
            if (!*made) return nullptr;
            return std::make_unique<InputRuntimeWorkbenchArea>(support.operations, **made);
        },
    };
}

}  // namespace quillmar::utilities::input
