#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/UIKit/ButtonLook.h"
#include "Quillmar/UIKit/DynamicColor.h"
#include "Quillmar/UIKit/FeatureSpec.h"
#include "Quillmar/Utilities/Common/UtilityBackendFeatureID.h"
#include "Quillmar/Utilities/Common/UtilityPeripheralDevices.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPeripherals.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchFeature.h"
#include "platform/core/Clock.h"

// The workbench page's rules, without Qt: what each category, row and sheet show and when a
// control is offered. The widgets only draw what these give.
namespace quillmar::utilities::views::presentation {

using workbench::UtilityWorkbenchFeature;
// Looks an interface key up in the page's language.
using Translate = std::function<std::string(std::string_view key)>;

// Each "%s" in turn replaced by the next argument (arguments beyond the last "%s" are
// dropped), then every "%%" turned into "%".
std::string filled(std::string_view format, std::initializer_list<std::string_view> arguments);

// --- Categories ---------------------------------------------------------------------------

// The title: the file manager's section keeps its product-neutral fixed name, every other
// one is looked up.
std::string categoryTitle(UtilityWorkbenchCategory category, const Translate& tr);
std::string_view categoryTitleKey(UtilityWorkbenchCategory category);
std::string_view categorySymbol(UtilityWorkbenchCategory category);
// A route's category names, as the window's router gives them; unknown names are skipped.
std::vector<UtilityWorkbenchCategory> categories(const std::vector<std::string>& names);
// The first of the list, or the pointer category for an empty list.
UtilityWorkbenchCategory initialCategory(const std::vector<UtilityWorkbenchCategory>& categories);
// Pointer and keyboard carry the device pickers and their approved summary (35 and 36).
bool hasDeviceArea(UtilityWorkbenchCategory category);
std::int64_t deviceSummaryCopy(UtilityWorkbenchCategory category);

// --- Rows ---------------------------------------------------------------------------------

// 10000 plus the feature's place among all features.
std::int64_t rowSpecID(UtilityBackendFeatureID id);
uikit::FeatureSpec rowSpec(const UtilityWorkbenchFeature& feature);

// What the page shows of the keyboards when it filters and disables rows.
struct DeviceSelection {
    std::optional<std::string> selectedMouseID;
    std::optional<std::string> selectedKeyboardID;
    std::vector<input::UtilityKeyboardDevice> keyboards;
};

// Whether a feature of the catalogue gets a row in `category`. The display layout has its own
// group; a row for other makers' keyboards only shows for a selected external keyboard that is
// not the machine maker's (vendor 1452 on USB, 76 on Bluetooth).
bool showsRow(const UtilityWorkbenchFeature& feature, UtilityWorkbenchCategory category,
              const DeviceSelection& devices);

// The control a row is drawn with here: the catalogue's, or unavailable where the app's
// workbench does not drive the feature.
UtilityWorkbenchFeature::Control effectiveControl(const UtilityWorkbenchFeature& feature, bool driven);

struct RowState {
    bool locked = false;  // needs input access the session does not give
    bool disabled = false;
    // Why a disabled row cannot be used, as an interface key: the card says it beside the badge.
    std::optional<std::string_view> disabledReasonKey;
    bool showsToggle = false;
    // None: no accessory button; empty: the button shows its icon alone.
    std::optional<std::string> accessoryTitle;
    std::string accessorySymbol;
    // What pressing the accessory does.
    enum class Press { explainInputAccess, perform, openDetail } press = Press::openDetail;
};

struct RowContext {
    const DeviceSelection& devices;
    bool trustedForInput = true;
    // A mouse's profile is being put in force: the pointer rows wait.
    bool mouseChoiceBusy = false;
    // Why a row its area cannot offer yet is disabled, as an interface key; none: it can.
    std::function<std::optional<std::string_view>(UtilityBackendFeatureID)> notReadyReasonKey = {};
};

// `feature.control` is already the effective one.
RowState rowState(const UtilityWorkbenchFeature& feature, const RowContext& context, const Translate& tr);

// --- Detail sheet -------------------------------------------------------------------------

// The explanation key the feature's table gives, else its summary and condition. Empty for the benchmark, which shows
// none.
std::string detailExplanation(const UtilityWorkbenchFeature& feature, const Translate& tr);
int detailSheetHeight(const UtilityWorkbenchFeature& feature);
inline constexpr int detailSheetWidth = 720;

// The status line: none without a status or for an idle one (the texts of being on, off or in
// the default state, once trimmed).
std::optional<std::string> detailStatus(const std::optional<std::string>& status, const Translate& tr);
uikit::DynamicColor detailStatusColor(std::string_view status, const Translate& tr);

// Which section a feature's detail sheet shows, as its area's table says.
using DetailSection = workbench::WorkbenchDetailKind;
inline DetailSection detailSection(const UtilityWorkbenchFeature& feature) {
    return feature.detail;
}

struct GeneralSection {
    bool showsUnavailable = false;
    bool showsInputAccess = false;
    std::optional<std::string> actionTitle;  // the action button, when there is one
};
GeneralSection generalSection(const UtilityWorkbenchFeature& feature);

// The filled look of the workbench's primary buttons: blue with white text when enabled, a
// faint grey with the disabled text colour and no shadow when not, dimmed while held down.
uikit::ButtonLook actionButtonLook(std::string title, std::string systemImage, bool enabled, bool pressed);

// --- Device header and alias --------------------------------------------------------------

// The selected keyboard or mouse of the category when it has a stable identity.
std::optional<UtilityDeviceAliasTarget> aliasTarget(UtilityWorkbenchCategory category,
                                                    const UtilityWorkbenchPeripherals& peripherals);
// Trimmed, 1 to 40 characters, no control character.
bool isValidAlias(const std::string& name);

// The lockout's system-settings text when the session has no settings pane to open.
inline constexpr std::string_view inputMonitoringExplanationKey = "utility.views.input_monitoring";
inline constexpr std::string_view keyboardSettingsExplanationKey = "utility.views.keyboard_settings";
inline constexpr std::string_view inputAccessExplanationKey = "utility.views.input_access";

}  // namespace quillmar::utilities::views::presentation
