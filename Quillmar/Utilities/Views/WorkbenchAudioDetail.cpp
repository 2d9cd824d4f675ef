// The detail sheet's audio devices: the section over the sheet's drafts, which follow the model.
#include <QTimer>
#include <QVBoxLayout>

#include "Quillmar/Utilities/Audio/AudioWorkbenchArea.h"
#include "Quillmar/Utilities/Audio/Views/WorkbenchAudioSections.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPresentation.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchSheets.h"

namespace quillmar::utilities::views {

namespace p = presentation;
using Direction = p::AudioDirection;

namespace {

bool showsAudioDevicesSection(const workbench::UtilityWorkbenchFeature& feature) {
    return p::detailSection(feature) == p::DetailSection::audioDevices;
}

// A direction missing from the map gives an empty list, so callers need no check of their own.
std::vector<p::AudioDevice> audioListFor(const std::map<Direction, std::vector<p::AudioDevice>>& lists,
                                         Direction direction) {
    const auto found = lists.find(direction);
    return found == lists.end() ? std::vector<p::AudioDevice>{} : found->second;
}

}  // namespace

// Brings the drafts level with the current devices first, then subscribes to later changes. A
// sheet for another feature returns at once and holds no audio subscriptions.
void UtilityWorkbenchDetail::followAudioDevices() {
    if (!showsAudioDevicesSection(feature_)) return;
    auto& model = hooks_.model.audio();
    audio_.synchronizeAudioRows(audioListFor(model.audioDevices().value(), audio_.direction()));
    audio_.synchronizeAudioVolumeDrafts(audioListFor(model.audioDevices().value(), audio_.direction()));
    const auto redraw = [this] {
        // Waits for the event loop, so a refill never runs inside the model's notification; with
        // `this` as context the call is dropped if the sheet goes first. The section is looked up
        // only then, so no pointer to a replaced one is kept.
        QTimer::singleShot(0, this, [this] {
            if (auto* section = findChild<UtilityAudioDevicesSection*>()) section->refill();
        });
    };
    subscriptions_.push_back(model.audioDevices().subscribe([this, redraw](const auto& lists) {
        // A slider position not yet applied goes back to what the device reports.
        const auto list = audioListFor(lists, audio_.direction());
        // `list` follows the direction in force at this change, not the one at subscription.
        audio_.synchronizeAudioRows(list);
        audio_.synchronizeAudioVolumeDrafts(list);
        redraw();
    }));
    // These two leave the drafts alone and only ask for a redraw.
    subscriptions_.push_back(model.audioIncludedUIDs().subscribe([redraw](const auto&) { redraw(); }));
    subscriptions_.push_back(model.defaultAudioUIDs().subscribe([redraw](const auto&) { redraw(); }));
}

void UtilityWorkbenchDetail::buildAudioDevices(QVBoxLayout* column) {
    column->addWidget(new UtilityAudioDevicesSection(feature_.id, hooks_.model.audio(), audio_, kit_, section_));
}

}  // namespace quillmar::utilities::views
