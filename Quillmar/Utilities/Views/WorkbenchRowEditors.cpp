// The editors some catalogue rows carry under their main line: the mouse speeds and the
// smooth-scrolling distance, the stereo balance, and the key switches of the keyboard rows.
// The sliders only move the model's shown value while they are dragged; the change reaches
// the system once, when the drag ends.
#include "Quillmar/UIKit/FeatureRow.h"
#include "Quillmar/Utilities/Audio/AudioWorkbenchArea.h"
#include "Quillmar/Utilities/Keyboards/KeyboardWorkbenchArea.h"
#include "Quillmar/Utilities/Pointer/PointerWorkbenchArea.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPage.h"

namespace quillmar::utilities::views {
namespace {

using F = UtilityBackendFeatureID;
using uikit::Binding;
using uikit::FeatureRowInputs;

Binding<double> published(const base::Published<double>& value, std::function<void(double)> write) {
    return Binding<double>{[&value] { return value.value(); }, std::move(write)};
}

}  // namespace

void UtilityWorkbenchPage::addRowEditors(const workbench::UtilityWorkbenchFeature& feature, FeatureRowInputs& inputs) {
    auto& model = services_.model;
    auto& pointer = model.pointer();
    auto& audio = model.audio();
    auto& keyboards = model.keyboards();

    if (feature.category == UtilityWorkbenchCategory::pointer) {
        // A profile change that arrives while a slider is held waits for its release.
        inputs.onMouseEditingChanged = [&pointer](bool editing) {
            pointer.setMouseEditing(editing);
            if (!editing) pointer.applyPendingMouseProfile();
        };
    }
    if (feature.id == F::mouseSmooth) {
        inputs.distanceAdjustment = published(pointer.smoothDistanceOffset(),
                                              [&pointer](double value) { pointer.setSmoothDistanceOffset(value); });
        inputs.onDistanceEditingEnded = [&pointer] { pointer.applySmoothDistance(); };
    }
    if (feature.id == F::mousePointer) {
        inputs.pointerSpeed =
            published(pointer.pointerSpeed(), [&pointer](double value) { pointer.setPointerSpeed(value); });
        inputs.scrollSpeed =
            published(pointer.scrollSpeed(), [&pointer](double value) { pointer.setScrollSpeed(value); });
        inputs.onSpeedEditingEnded = [&pointer] { pointer.applySelectedMouseSpeeds(); };
    }

    inputs.audioBalanceAvailable = audio.audioBalanceAvailable().value();
    inputs.onBalanceEditingChanged = [&audio](bool editing) {
        audio.setAudioBalanceEditing(editing);
        if (!editing) audio.setBalance(static_cast<float>(audio.audioBalance().value()));
    };
    if (feature.id == F::audioBalance)
        inputs.audioBalance =
            published(audio.audioBalance(), [&audio](double value) { audio.setAudioBalanceValue(value); });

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
            std::string label = text(key);
            if (label == key) label = source.localizedName;
            inputs.keyAssignments.push_back(
                {.label = std::move(label),
                 .isOn = Binding<bool>{
                     [&keyboards, id = source.identifier] { return keyboards.fastInputSourceEnabled(id); },
                     [&keyboards, id = source.identifier](bool on) { keyboards.setFastInputSource(id, on); }}});
        }
        inputs.keyAssignmentsTitle = text("utility.ui.eb910c0256");
    }
}

void UtilityWorkbenchPage::followRowEditors() {
    auto& model = services_.model;
    // A value the system reports back is shown in place; the editors stay as they are.
    const auto redraw = [this](const auto&) {
        for (const auto& [id, row] : rows_) row->refresh();
    };
    subscriptions_.push_back(model.pointer().pointerSpeed().subscribe(redraw));
    subscriptions_.push_back(model.pointer().scrollSpeed().subscribe(redraw));
    subscriptions_.push_back(model.pointer().smoothDistanceOffset().subscribe(redraw));
    subscriptions_.push_back(model.audio().audioBalance().subscribe(redraw));
    subscriptions_.push_back(model.keyboards().fastLanguageKeys().subscribe(redraw));
    subscriptions_.push_back(model.keyboards().keyboardProfiles().subscribe(redraw));
    subscriptions_.push_back(model.keyboards().fastInputSourceIDs().subscribe(redraw));
    // These change what the editors offer.
    const auto later = [this](const auto&) { scheduleRefresh(); };
    subscriptions_.push_back(model.audio().audioBalanceAvailable().subscribe(later));
    subscriptions_.push_back(model.keyboards().fastInputSources().subscribe(later));
}

}  // namespace quillmar::utilities::views
