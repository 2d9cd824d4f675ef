/*
 * Joins the workbench's pages and sheets to the keyboard area. The switches under the rows read
 * and write through the model's keyboards, and followRowEditors turns changes published there into
 * a redraw or a new layout. The hooks for shown rows, pages and sheets ask the tools to read
 * system values again, and the two make methods supply the cards and the detail section. Tools and
 * lockout may each be null: the refreshes then do nothing and no cards are made, while the row
 * switches still work through the model.
 */
#include "Quillmar/Utilities/Keyboards/Views/KeyboardWorkbenchViews.h"

#include <algorithm>
#include <utility>

#include "Quillmar/UIKit/FeatureRowInputs.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Utilities/Keyboards/KeyboardWorkbenchArea.h"
#include "Quillmar/Utilities/Keyboards/Views/KeyboardToolsDetailSection.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::utilities::views {

using F = UtilityBackendFeatureID;
using uikit::Binding;

// Adds switches for three features and leaves the inputs of other rows untouched. The bindings
// hold a reference to the model's keyboards and are called after this returns, so the model must
// outlive them; `text` refers to the context and is used only during the call.
void KeyboardWorkbenchViews::addRowEditors(const WorkbenchRowEditorContext& context,
                                           const workbench::UtilityWorkbenchFeature& feature,
                                           uikit::FeatureRowInputs& inputs) const {
    auto& keyboards = context.model.keyboards();
    const auto text = [&context](std::string_view key) { return context.kit.tr(key); };
    if (feature.id == F::keyboardWindowsLayout) {
        inputs.keyAssignments.push_back(
            {.label = text("utility.ui.1d6404a774"),
             .isOn = Binding<bool>{[&keyboards] { return keyboards.macFunctionKeys(); },
                                   [&keyboards](bool on) { keyboards.setMacFunctionKeys(on); }}});
    }
    if (feature.id == F::keyboardLanguageKey) {
        using Key = UtilityLanguageSwitchKey;
        const std::pair<Key, std::string> keys[] = {
            {Key::rightCommand, text("utility.ui.fee90f5dd7")},
            {Key::function, "Fn"},
            {Key::capsLock, text("utility.ui.2e895e7b0f")},
        };
        // One switch for each key, each reading and writing its own flag, so more than one can be
        // on. The key is captured by value because the loop variable is gone when the switch is
        // used.
        for (const auto& [key, label] : keys)
            inputs.keyAssignments.push_back(
                {.label = label,
                 .isOn = Binding<bool>{[&keyboards, key] { return keyboards.fastKey(key); },
                                       [&keyboards, key](bool on) { keyboards.setFastKey(key, on); }}});
    }
    if (feature.id == F::keyboardFastLanguage) {
        for (const auto& source : keyboards.fastInputSources().value()) {
            // A source without a name of ours shows the system's.
            const std::string key = "inputSource." + source.identifier;
            // A missing text is recognised by the key coming back unchanged. For the identifier
            // "abc", a label equal to "inputSource.abc" is replaced by the source's localizedName.
            std::string label = text(key);
            if (label == key) label = source.localizedName;
            // The bindings copy the identifier and not the source, which belongs to a published
            // list that a refresh may replace.
            inputs.keyAssignments.push_back(
                {.label = std::move(label),
                 .isOn = Binding<bool>{
                     [&keyboards, id = source.identifier] { return keyboards.fastInputSourceEnabled(id); },
                     [&keyboards, id = source.identifier](bool on) { keyboards.setFastInputSource(id, on); }}});
        }
        inputs.keyAssignmentsTitle = text("utility.ui.eb910c0256");
    }
}

// The first three values only change how existing switches look, so they ask for a redraw. The
// callbacks are copied into the subscriptions, so the caller's function objects need not outlive
// the call, but the caller has to keep the returned subscriptions.
std::vector<base::Subscription> KeyboardWorkbenchViews::followRowEditors(workbench::UtilityWorkbenchModel& model,
                                                                         const std::function<void()>& redraw,
                                                                         const std::function<void()>& relayout) const {
    const auto shown = [redraw](const auto&) { redraw(); };
    auto& keyboards = model.keyboards();
    std::vector<base::Subscription> subscriptions;
    subscriptions.push_back(keyboards.fastLanguageKeys().subscribe(shown));
    subscriptions.push_back(keyboards.keyboardProfiles().subscribe(shown));
    subscriptions.push_back(keyboards.fastInputSourceIDs().subscribe(shown));
    // Another list of sources is another set of switches under the row.
    subscriptions.push_back(keyboards.fastInputSources().subscribe([relayout](const auto&) { relayout(); }));
    return subscriptions;
}

// The choice of keyboard is tied to the repeat feature's work only; other categories get false
// even while that work runs.
bool KeyboardWorkbenchViews::deviceChoiceBusy(const workbench::UtilityWorkbenchModel& model,
                                              UtilityWorkbenchCategory category) const {
    return category == UtilityWorkbenchCategory::keyboard && model.isBusy(F::keyboardRepeat);
}

void KeyboardWorkbenchViews::rowsShown(workbench::UtilityWorkbenchModel& /*model*/,
                                       const std::vector<UtilityBackendFeatureID>& rows) const {
    // The sources' switches under the row follow the system's list.
    if (tools_ && std::ranges::find(rows, F::keyboardFastLanguage) != rows.end()) tools_->refreshFastInputSources();
}

void KeyboardWorkbenchViews::pageShown(workbench::UtilityWorkbenchModel& /*model*/,
                                       UtilityWorkbenchCategory category) const {
    if (tools_ && category == UtilityWorkbenchCategory::keyboard) tools_->refreshKeyboardRepeat();
}

// Opening a sheet also counts as it becoming active, so the repeat row is handled by the call at
// the end and not twice here.
void KeyboardWorkbenchViews::detailOpened(workbench::UtilityWorkbenchModel& model, UtilityBackendFeatureID row) const {
    if (!tools_) return;
    if (row == F::keyboardFastLanguage) tools_->refreshFastInputSources();
    detailBecameActive(model, row);
}

void KeyboardWorkbenchViews::detailBecameActive(workbench::UtilityWorkbenchModel& /*model*/,
                                                UtilityBackendFeatureID row) const {
    // The repeat values can change in the system's settings while the app was away.
    if (tools_ && row == F::keyboardRepeat) tools_->refreshKeyboardRepeat();
}

// Null stands for no cards. The check has to come before the lockout is dereferenced.
std::unique_ptr<WorkbenchPageCards> KeyboardWorkbenchViews::makeCards(const WorkbenchCardsContext& context) const {
    if (!lockout_) return nullptr;
    return std::make_unique<KeyboardLockoutCards>(*lockout_, context);
}

// Only the kinds the section knows get one. The tools are passed on even when null, since the
// section then shows its disabled form.
std::unique_ptr<WorkbenchDetailSection> KeyboardWorkbenchViews::makeDetailSection(
    const WorkbenchDetailContext& context) const {
    if (!KeyboardToolsDetailSection::shows(context)) return nullptr;
    return std::make_unique<KeyboardToolsDetailSection>(tools_, context);
}

}  // namespace quillmar::utilities::views
