/*
 * Turns workbench features, categories and device state into the plain values a view draws:
 * titles, symbols, row states, status colours and button looks. Every function works from its
 * arguments and constant tables, so an answer holds only for the selection and language it was
 * asked with and has to be asked for again when either changes. For a row, showsRow decides
 * whether it appears, rowSpec supplies its wording and rowState its lock, disabled reason, switch
 * and button. The detail functions do the same for a feature's sheet, and aliasTarget reads the
 * live peripherals to find the device a rename would apply to.
 */
#include "Quillmar/Utilities/Views/UtilityWorkbenchPresentation.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/UtilityApprovedCopy.h"
#include "Quillmar/Utilities/Common/UtilityPeripheralAliasStore.h"
#include "Quillmar/Utilities/Common/UtilityWorkbenchText.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchCatalogue.h"

namespace quillmar::utilities::views::presentation {
namespace {

using F = UtilityBackendFeatureID;
using C = UtilityWorkbenchCategory;
using Control = UtilityWorkbenchFeature::Control;
using DetailKind = ::quillmar::workbench::WorkbenchDetailKind;

// Added to a feature's position to form its spec id, so the ids of rows start at 10000.
constexpr std::int64_t kRowSpecOffset = 10000;

// Texts every status of an idle feature may be; such a status gets no line.
constexpr std::array<std::string_view, 3> kIdleStatusKeys{"utility.ui.f4a53b277b", "utility.ui.6609ccb10f",
                                                          "utility.ui.e0317622ae"};

// Strips white space from both ends; text of nothing but white space comes back empty, which
// detailStatus relies on to drop blank statuses.
std::string trimmed(std::string_view text) {
    // The cast matters: std::isspace is undefined for negative values other than EOF, and the
    // bytes of non-ASCII UTF-8 text are negative where char is signed.
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

// Copies the arguments into strings of their own before filling, so the views passed in need to
// live no longer than the call.
std::string filled(std::string_view format, std::initializer_list<std::string_view> arguments) {
    return quillmar::workbench::filledText(format, std::vector<std::string>(arguments.begin(), arguments.end()));
}

// The switch has no default, so a compiler that checks enum switches can point out a category
// added without a case here.
std::string_view categoryTitleKey(UtilityWorkbenchCategory category) {
    switch (category) {
        case C::pointer:
            return "utility.ui.0755bb16f9";
        case C::keyboard:
            return "utility.ui.a6379332e5";
        case C::display:
            return "utility.ui.49ef70b238";
        case C::audio:
            return "utility.ui.2059709cfa";
        case C::finder:
            return "";
        case C::system:
            return "utility.ui.1a91fce0f2";
        case C::apps:
            return "utility.ui.230672ee63";
    }
    return "";
}

// Finder's name is the same in every language, so it is answered before the translator is asked.
std::string categoryTitle(UtilityWorkbenchCategory category, const Translate& tr) {
    if (category == C::finder) return "Finder";
    return tr(categoryTitleKey(category));
}

std::string_view categorySymbol(UtilityWorkbenchCategory category) {
    switch (category) {
        case C::pointer:
            return "computermouse";
        case C::keyboard:
            return "keyboard";
        case C::display:
            return "display.2";
        case C::audio:
            return "speaker.wave.2";
        case C::finder:
            return "folder";
        case C::system:
            return "externaldrive.connected.to.line.below";
        case C::apps:
            return "macwindow.on.rectangle";
    }
    return "";
}

// Keeps the order of the names and skips those that name no category, so the result may be shorter
// than the input or empty. A name given twice yields its category twice.
std::vector<UtilityWorkbenchCategory> categories(const std::vector<std::string>& names) {
    std::vector<UtilityWorkbenchCategory> list;
    for (const auto& name : names)
        if (auto category = utilityWorkbenchCategory(name)) list.push_back(*category);
    return list;
}

// The empty check has to come first, since front() on an empty vector is undefined; pointer is the
// fallback.
UtilityWorkbenchCategory initialCategory(const std::vector<UtilityWorkbenchCategory>& list) {
    return list.empty() ? C::pointer : list.front();
}

bool hasDeviceArea(UtilityWorkbenchCategory category) {
    return category == C::pointer || category == C::keyboard;
}

// Tells only the two categories of hasDeviceArea apart: pointer gives 35 and anything else 36, so
// ask it for those two alone.
std::int64_t deviceSummaryCopy(UtilityWorkbenchCategory category) {
    return category == C::pointer ? 35 : 36;
}

// The id is the feature's position in the full feature list plus the offset: the third feature
// gets 10000 + 2 = 10002. Reordering that list therefore changes the ids, so they are not fit for
// storing.
std::int64_t rowSpecID(UtilityBackendFeatureID id) {
    const auto& all = allUtilityBackendFeatureIDs();
    const auto at = std::find(all.begin(), all.end(), id);
    return kRowSpecOffset + static_cast<std::int64_t>(at - all.begin());
}

uikit::FeatureSpec rowSpec(const UtilityWorkbenchFeature& feature) {
    uikit::FeatureSpec spec;
    // A feature with an approved copy number takes its wording from there, less the result text;
    // the others are worded from their own title, summary and condition.
    if (const auto number = feature.approvedCopy) {
        spec = uikit::UtilityApprovedCopy::spec(*number);
        spec.result.clear();
    } else {
        spec.title = feature.title;
        spec.uiLabel = feature.summary;
        spec.modal = {feature.condition};
        spec.result = feature.summary;
    }
    // Set after both branches, so it also replaces the id that came with an approved copy, and all
    // rows share one numbering.
    spec.id = rowSpecID(feature.id);
    spec.guideAvailability = uikit::FeatureGuideAvailability::copyReady;
    return spec;
}

// A row for another maker's keyboard needs a selected keyboard that is still listed, is not built
// in and has a vendor id other than 1452 and 76. With an external keyboard of vendor 1000 selected
// the row shows; with no selection, or a selected id that has left the list, it is hidden.
bool showsRow(const UtilityWorkbenchFeature& feature, UtilityWorkbenchCategory category,
              const DeviceSelection& devices) {
    if (feature.category != category || feature.detail == DetailKind::displayLayout) return false;
    if (!feature.forOtherMakersKeyboard) return true;
    if (!devices.selectedKeyboardID) return false;
    const auto& keyboards = devices.keyboards;
    const auto selected = std::find_if(keyboards.begin(), keyboards.end(), [&](const auto& keyboard) {
        return keyboard.id == *devices.selectedKeyboardID;
    });
    if (selected == keyboards.end() || selected->isBuiltIn) return false;
    return selected->vendorID != 1452 && selected->vendorID != 76;
}

// rowState and generalSection read the control from the feature itself and do not call this, so
// the result has to be put into the feature they are given for an undriven feature to look
// unavailable.
UtilityWorkbenchFeature::Control effectiveControl(const UtilityWorkbenchFeature& feature, bool driven) {
    return driven ? feature.control : Control::unavailable;
}

// Works in two steps: first whether the row is disabled and why, then what its switch and button
// offer. The first reason that applies wins: unavailable, then the mouse choice for pointer rows,
// then the area's own not-ready reason, then the keyboard choice.
RowState rowState(const UtilityWorkbenchFeature& feature, const RowContext& context, const Translate& tr) {
    RowState state;
    state.locked = feature.needsInputAccess && !context.trustedForInput;
    const auto& devices = context.devices;
    if (feature.control == Control::unavailable) {
        state.disabled = true;
        state.disabledReasonKey = "utility.row.reason.not_on_this_system";
    } else if (feature.category == C::pointer) {
        // A busy mouse choice disables the row without a reason text; only a missing mouse gives
        // one. Pointer rows end here, so notReadyReasonKey is not consulted for them.
        state.disabled = !devices.selectedMouseID || context.mouseChoiceBusy;
        if (!devices.selectedMouseID) state.disabledReasonKey = "utility.row.reason.choose_mouse";
    } else if (const auto reason = context.notReadyReasonKey ? context.notReadyReasonKey(feature.id) : std::nullopt) {
        state.disabled = true;
        state.disabledReasonKey = reason;
    } else if (feature.followsChosenKeyboard) {
        state.disabled = !devices.selectedKeyboardID;
        if (state.disabled) state.disabledReasonKey = "utility.row.reason.choose_keyboard";
    }

    // Settled before the lock is looked at, so a locked row still reports its switch and any
    // disabled reason found above.
    state.showsToggle = feature.control == Control::toggle || feature.control == Control::configurableToggle;
    const bool isInline = feature.editsInline;
    if (state.locked) {
        state.accessorySymbol = "lock.open.fill";
        // An inline row's editors take the room of a title: its button shows the icon alone.
        state.accessoryTitle = isInline ? std::string() : tr("utility.ui.6b995a455e");
        // The lock takes over the button whatever the control: pressing it explains input access
        // instead of running the action or opening the detail.
        state.press = RowState::Press::explainInputAccess;
        return state;
    }
    // An inline row has settings of its own (its detail sheet) whatever its control: its gear
    // shows, icon alone, as the pointer-speed row's does.
    const bool titled = feature.control == Control::configurableToggle || feature.control == Control::action ||
                        feature.control == Control::detail || isInline;
    // The symbol is set for every unlocked row, the title only for titled ones, so a plain toggle
    // that is not inline leaves its title unset. For an inline row the title is set but empty,
    // which asks for the icon alone.
    state.accessorySymbol = feature.control == Control::action ? "play.fill" : "gearshape.fill";
    if (titled)
        state.accessoryTitle =
            isInline ? std::string()
                     : feature.actionTitle.value_or(
                           tr(feature.control == Control::action ? "utility.ui.ac2a58826d" : "utility.ui.115bced492"));
    // Everything but an action opens its detail, an unavailable feature included.
    state.press = feature.control == Control::action ? RowState::Press::perform : RowState::Press::openDetail;
    return state;
}

// A feature's own explanation text comes first; without one, summary and condition stand as two
// paragraphs with a blank line between them. The benchmark gets no text.
std::string detailExplanation(const UtilityWorkbenchFeature& feature, const Translate& tr) {
    if (feature.detail == DetailKind::benchmark) return {};
    if (!feature.explanationKey.empty()) return tr(feature.explanationKey);
    return feature.summary + "\n\n" + feature.condition;
}

int detailSheetHeight(const UtilityWorkbenchFeature& feature) {
    // The benchmark's view needs the room of its disks and speeds.
    return feature.detail == DetailKind::benchmark ? 640 : 560;
}

// Returns nothing when there is no status worth a line: none set, blank, or equal to one of the
// idle texts in the current language.
std::optional<std::string> detailStatus(const std::optional<std::string>& status, const Translate& tr) {
    if (!status) return std::nullopt;
    const std::string shown = trimmed(*status);
    // A status cleared to nothing would draw an empty line.
    if (shown.empty()) return std::nullopt;
    // The whole trimmed text has to match, so a longer status that merely contains an idle text is
    // still shown.
    for (const auto key : kIdleStatusKeys)
        if (shown == tr(key)) return std::nullopt;
    // Trimming serves the comparison only; the status goes out with its own white space.
    return *status;
}

// Finds the colour by looking for known translated phrases inside the status, so it has to get the
// status in the language tr answers in. Without a match the secondary text colour is used.
uikit::DynamicColor detailStatusColor(std::string_view status, const Translate& tr) {
    struct Rule {
        std::string_view key;
        const uikit::DynamicColor& (*color)();
    };
    // Order decides: the first phrase found wins, so a status holding both a red and a green
    // phrase comes out red. The table keeps keys and colour functions, not results, so it can be
    // static while texts are looked up at each call.
    static const std::array<Rule, 10> rules{{
        {"utility.ui.2743911f83", &uikit::DS::red},
        {"utility.ui.b49f20d861", &uikit::DS::red},
        {"utility.ui.cebfaac435", &uikit::DS::orange},
        {"utility.ui.a9fa0dfa45", &uikit::DS::orange},
        {"utility.ui.298859a046", &uikit::DS::orange},
        {"utility.ui.0619d3235c", &uikit::DS::blue},
        {"utility.ui.414f13ede8", &uikit::DS::blue},
        {"utility.ui.727333ab07", &uikit::DS::green},
        {"utility.ui.f4a53b277b", &uikit::DS::green},
        {"utility.ui.6a1c963d5b", &uikit::DS::green},
    }};
    for (const auto& rule : rules) {
        const std::string text = tr(rule.key);
        // An empty translation would match every status.
        if (!text.empty() && status.find(text) != std::string_view::npos) return rule.color();
    }
    return uikit::DS::textSec();
}

GeneralSection generalSection(const UtilityWorkbenchFeature& feature) {
    GeneralSection section;
    section.showsUnavailable = feature.control == Control::unavailable;
    section.showsInputAccess = feature.detailNamesInputAccess;
    // Set only for an action with a title of its own; unlike the row's button, there is no general
    // title to fall back on here.
    if (feature.control == Control::action && feature.actionTitle) section.actionTitle = feature.actionTitle;
    return section;
}

uikit::ButtonLook actionButtonLook(std::string title, std::string systemImage, bool enabled, bool pressed) {
    using uikit::DS;
    uikit::ButtonLook look;
    look.title = std::move(title);
    look.systemImage = std::move(systemImage);
    look.titleFont = uikit::FontToken{.size = 12};
    look.symbolFont = uikit::FontToken{.size = 11};
    look.content = enabled ? uikit::DynamicColor::white() : DS::textDisabled();
    look.fill = enabled ? DS::blue() : DS::grey().opacity(0.12);
    look.outline = enabled ? uikit::DynamicColor::white().opacity(0.14) : DS::grey().opacity(0.16);
    look.outlineWidth = 1;
    look.cornerRadius = 8;
    look.horizontalPadding = 10;
    look.verticalPadding = 7;
    look.spacing = 6;
    // A disabled button gets no shadow, while the pressed opacity below applies whether or not it
    // is enabled.
    if (enabled)
        look.shadow = uikit::ButtonLook::Shadow{.color = DS::blue().opacity(0.16), .blurRadius = 6, .offsetY = 2};
    look.opacity = pressed ? 0.82 : 1.0;
    return look;
}

// Gives a target only when the selected device is still listed and has a stable identity;
// otherwise, and for categories without devices, there is nothing to rename. The target carries
// the device's own name next to its present alias, if it has one.
std::optional<UtilityDeviceAliasTarget> aliasTarget(UtilityWorkbenchCategory category,
                                                    const UtilityWorkbenchPeripherals& peripherals) {
    using Kind = input::UtilityPeripheralAliasKind;
    const auto target = [&](Kind kind, const std::string& id, const std::string& name) {
        return UtilityDeviceAliasTarget{
            .kind = kind, .deviceID = id, .originalName = name, .alias = peripherals.alias(kind, id)};
    };
    if (category == C::pointer) {
        const auto& selected = peripherals.selectedMouseID().value();
        if (!selected) return std::nullopt;
        for (const auto& mouse : peripherals.mouseDevices().value())
            if (mouse.id == *selected && mouse.stableIdentity) return target(Kind::mouse, mouse.id, mouse.name);
    } else if (category == C::keyboard) {
        const auto& selected = peripherals.selectedKeyboardID().value();
        if (!selected) return std::nullopt;
        for (const auto& keyboard : peripherals.keyboardDevices().value())
            if (keyboard.id == *selected && keyboard.stableIdentity)
                return target(Kind::keyboard, keyboard.id, keyboard.name);
    }
    return std::nullopt;
}

// Asks the alias store's own check, so a name is judged here by the store's rule and not by a
// second copy of it.
bool isValidAlias(const std::string& name) {
    return input::UtilityPeripheralAliasStore::validatedName(name).has_value();
}

}  // namespace quillmar::utilities::views::presentation
