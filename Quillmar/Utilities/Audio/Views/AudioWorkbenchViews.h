#pragma once

#include <QPointer>
#include <memory>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Utilities/Audio/Views/WorkbenchAudioPresentation.h"
#include "Quillmar/Utilities/Audio/Views/WorkbenchAudioSections.h"
#include "Quillmar/Utilities/Views/WorkbenchAreaCards.h"

namespace quillmar::utilities::audio {
class AudioWorkbenchArea;
}  // namespace quillmar::utilities::audio

namespace quillmar::utilities::views {

// The output sample-rate card below the audio category's rows, made once and kept across
// rebuilds so a sheet of its stays open. The microphone's mute switch is offered once a read-back
// found a default input whose mute can be read.
class AudioPageCards final : public WorkbenchPageCards {
public:
    AudioPageCards(audio::AudioWorkbenchArea& audio, const WorkbenchCardsContext& context);
    ~AudioPageCards() override;

    std::vector<QWidget*> above(UtilityWorkbenchCategory category) override;
    std::vector<QWidget*> below(UtilityWorkbenchCategory category) override;
    std::optional<std::string_view> notReadyReasonKey(UtilityBackendFeatureID row) const override;

    // None while the page has no audio category.
    UtilityOutputSampleRateCard* sampleRateCard() const { return sampleRateCard_; }

private:
    audio::AudioWorkbenchArea& audio_;
    QPointer<UtilityOutputSampleRateCard> sampleRateCard_;
    std::vector<base::Subscription> subscriptions_;
};

// The detail sheet's audio devices: the section over drafts that follow the model, kept as long
// as the sheet.
class AudioDevicesDetailSection final : public WorkbenchDetailSection {
public:
    explicit AudioDevicesDetailSection(const WorkbenchDetailContext& context);
    ~AudioDevicesDetailSection() override;

    void build(QVBoxLayout& column, QWidget& parent) override;

private:
    WorkbenchDetailContext context_;
    audio::AudioWorkbenchArea& audio_;
    presentation::UtilityAudioSectionState state_;
    std::vector<base::Subscription> subscriptions_;
};

class AudioWorkbenchViews final : public WorkbenchAreaViews {
public:
    std::unique_ptr<WorkbenchPageCards> makeCards(const WorkbenchCardsContext& context) const override;
    std::unique_ptr<WorkbenchDetailSection> makeDetailSection(const WorkbenchDetailContext& context) const override;
    // The stereo balance under its row.
    void addRowEditors(const WorkbenchRowEditorContext& context, const workbench::UtilityWorkbenchFeature& feature,
                       uikit::FeatureRowInputs& inputs) const override;
    std::vector<base::Subscription> followRowEditors(workbench::UtilityWorkbenchModel& model,
                                                     const std::function<void()>& redraw,
                                                     const std::function<void()>& relayout) const override;
    // The audio page reads the devices again each time it comes up.
    void pageShown(workbench::UtilityWorkbenchModel& model, UtilityWorkbenchCategory category) const override;
};

}  // namespace quillmar::utilities::views
