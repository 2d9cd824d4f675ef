/*
 * Joins the audio area's published values to the workbench widgets. AudioWorkbenchViews hands out
 * the page cards, the detail section and the balance editor, each only for the category, detail
 * kind or row it belongs to. Changes arrive through subscriptions: the page refreshes its rows,
 * while the detail section first brings its own row order and slider drafts up to date and then
 * asks for a redraw. User input goes the other way, straight into the area's setters. The objects
 * made here keep references to the area, so it has to outlive them.
 */
#include "Quillmar/Utilities/Audio/Views/AudioWorkbenchViews.h"

#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "Quillmar/UIKit/FeatureRowInputs.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Utilities/Audio/AudioWorkbenchArea.h"
#include "Quillmar/Utilities/Audio/Views/WorkbenchAudioSections.h"
#include "Quillmar/Utilities/Views/WorkbenchRowEditorBindings.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::utilities::views {
namespace {

namespace p = presentation;
using Direction = p::AudioDirection;
using C = UtilityWorkbenchCategory;

std::vector<p::AudioDevice> audioListFor(const std::map<Direction, std::vector<p::AudioDevice>>& lists,
                                         Direction direction) {
    // A direction missing from the map reads as an empty list, so callers need no separate case
    // for it.
    const auto found = lists.find(direction);
    return found == lists.end() ? std::vector<p::AudioDevice>{} : found->second;
}

}  // namespace

AudioPageCards::AudioPageCards(audio::AudioWorkbenchArea& audio, const WorkbenchCardsContext& context) : audio_(audio) {
    // Without the audio category the pointer stays null, which above() and below() both check for.
    if (std::find(context.categories.begin(), context.categories.end(), C::audio) != context.categories.end())
        sampleRateCard_ = new UtilityOutputSampleRateCard(audio_, context.kit, &context.parent);
    // The callback takes its own copy of refreshRows, so it does not reach back into the context
    // after the constructor has returned.
    subscriptions_.push_back(
        audio_.microphoneMuteAvailable().subscribe([refresh = context.refreshRows](const auto&) { refresh(); }));
}

AudioPageCards::~AudioPageCards() = default;

std::vector<QWidget*> AudioPageCards::above(UtilityWorkbenchCategory category) {
    // The card survives a change of category, so it has to be hidden on pages whose below() does
    // not return it.
    if (sampleRateCard_ && category != C::audio) sampleRateCard_->hide();
    return {};
}

std::vector<QWidget*> AudioPageCards::below(UtilityWorkbenchCategory category) {
    if (!sampleRateCard_ || category != C::audio) return {};
    return {sampleRateCard_.data()};
}

std::optional<std::string_view> AudioPageCards::notReadyReasonKey(UtilityBackendFeatureID row) const {
    // Only the microphone mute row can be held back here; for any other row the empty result means
    // there is no reason to show.
    if (row != UtilityBackendFeatureID::audioMicMute || audio_.microphoneMuteAvailable().value()) return std::nullopt;
    return "utility.row.reason.no_readable_input";
}

AudioDevicesDetailSection::AudioDevicesDetailSection(const WorkbenchDetailContext& context)
    : context_(context), audio_(context.model.audio()) {
    // Rows and drafts are filled before any subscription exists, so the first build already has
    // the current devices.
    state_.synchronizeAudioRows(audioListFor(audio_.audioDevices().value(), state_.direction()));
    state_.synchronizeAudioVolumeDrafts(audioListFor(audio_.audioDevices().value(), state_.direction()));
    // The rows are drawn again in place, so a drag or a held slider is not cut short.
    const auto redraw = [&sheet = context_.sheet] {
        // The zero delay puts the refill off until control is back in the event loop, after the
        // state has been updated. With the sheet as context object, Qt drops the call if the sheet
        // is destroyed first. The section is looked up only then, because it may not have been
        // built yet.
        QTimer::singleShot(0, &sheet, [&sheet] {
            if (auto* section = sheet.findChild<UtilityAudioDevicesSection*>()) section->refill();
        });
    };
    subscriptions_.push_back(audio_.audioDevices().subscribe([this, redraw](const auto& lists) {
        // A slider position not yet applied goes back to what the device reports.
        const auto list = audioListFor(lists, state_.direction());
        state_.synchronizeAudioRows(list);
        state_.synchronizeAudioVolumeDrafts(list);
        redraw();
    }));
    // Inclusion and the default device alter only how rows look, so these two redraw without
    // touching the drafts, and a slider position not yet applied survives.
    subscriptions_.push_back(audio_.audioIncludedUIDs().subscribe([redraw](const auto&) { redraw(); }));
    subscriptions_.push_back(audio_.defaultAudioUIDs().subscribe([redraw](const auto&) { redraw(); }));
}

AudioDevicesDetailSection::~AudioDevicesDetailSection() = default;

void AudioDevicesDetailSection::build(QVBoxLayout& column, QWidget& parent) {
    column.addWidget(new UtilityAudioDevicesSection(context_.feature.id, audio_, state_, context_.kit, &parent));
}

std::unique_ptr<WorkbenchPageCards> AudioWorkbenchViews::makeCards(const WorkbenchCardsContext& context) const {
    return std::make_unique<AudioPageCards>(context.model.audio(), context);
}

std::unique_ptr<WorkbenchDetailSection> AudioWorkbenchViews::makeDetailSection(
    const WorkbenchDetailContext& context) const {
    // Null tells the caller that this area has no section for the feature's detail kind.
    if (context.feature.detail != workbench::WorkbenchDetailKind::audioDevices) return nullptr;
    return std::make_unique<AudioDevicesDetailSection>(context);
}

void AudioWorkbenchViews::addRowEditors(const WorkbenchRowEditorContext& context,
                                        const workbench::UtilityWorkbenchFeature& feature,
                                        uikit::FeatureRowInputs& inputs) const {
    if (feature.id != UtilityBackendFeatureID::audioBalance) return;
    auto& audio = context.model.audio();
    inputs.audioBalanceAvailable = audio.audioBalanceAvailable().value();
    // While the slider moves, only the binding below writes the value. When editing ends, the
    // editing flag is cleared first, and setBalance then gets whatever audioBalance() holds at
    // that moment, not a number captured earlier.
    inputs.onBalanceEditingChanged = [&audio](bool editing) {
        audio.setAudioBalanceEditing(editing);
        if (!editing) audio.setBalance(static_cast<float>(audio.audioBalance().value()));
    };
    inputs.audioBalance =
        publishedBinding(audio.audioBalance(), [&audio](double value) { audio.setAudioBalanceValue(value); });
}

std::vector<base::Subscription> AudioWorkbenchViews::followRowEditors(workbench::UtilityWorkbenchModel& model,
                                                                      const std::function<void()>& redraw,
                                                                      const std::function<void()>& relayout) const {
    std::vector<base::Subscription> subscriptions;
    // A new balance value needs only a redraw, as the row keeps its shape. The caller has to hold
    // on to the returned subscriptions.
    subscriptions.push_back(model.audio().audioBalance().subscribe([redraw](const auto&) { redraw(); }));
    // Whether the output can be balanced at all changes what the row offers.
    subscriptions.push_back(model.audio().audioBalanceAvailable().subscribe([relayout](const auto&) { relayout(); }));
    return subscriptions;
}

void AudioWorkbenchViews::pageShown(workbench::UtilityWorkbenchModel& model, UtilityWorkbenchCategory category) const {
    if (category == UtilityWorkbenchCategory::audio) model.audio().refreshAudioOnly();
}

}  // namespace quillmar::utilities::views
