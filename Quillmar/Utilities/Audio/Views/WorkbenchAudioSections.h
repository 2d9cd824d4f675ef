#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/UIKit/CardSurface.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Utilities/Audio/AudioWorkbenchArea.h"
#include "Quillmar/Utilities/Audio/Views/WorkbenchAudioPresentation.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

class QComboBox;
class QMimeData;
class QVBoxLayout;

namespace quillmar::uikit {
class BusySpinner;
class DSFeatureActionButton;
class DSMoreButton;
class DetailModal;
class KitLabel;
class KitSlider;
class LookButton;
class ToggleSwitch;
}  // namespace quillmar::uikit

namespace quillmar::utilities::views {

// One device of the audio section's list. It can be dragged by its device's UID as plain text
// and takes such a drop: `dropped` gets the dragged UID.
class UtilityAudioDeviceRow : public QWidget {
    Q_OBJECT

public:
    UtilityAudioDeviceRow(presentation::AudioDevice device, std::function<void(const std::string&)> dropped,
                          QWidget* parent = nullptr);

    const presentation::AudioDevice& device() const { return device_; }
    // What a drag of this row carries.
    QMimeData* dragData() const;

    // The parts, for the section's tests.
    uikit::ToggleSwitch* includeSwitch = nullptr;
    uikit::KitLabel* nameLabel = nullptr;
    uikit::KitLabel* statusLabel = nullptr;
    uikit::LookButton* defaultButton = nullptr;
    uikit::KitLabel* volumeNote = nullptr;
    uikit::KitSlider* volumeSlider = nullptr;
    uikit::KitLabel* percentLabel = nullptr;
    uikit::LookButton* applyVolumeButton = nullptr;
    uikit::LookButton* forgetButton = nullptr;

signals:
    void dragStarted();
    void dragFinished();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    presentation::AudioDevice device_;
    std::function<void(const std::string&)> dropped_;
    QPoint pressedAt_;
    bool pressed_ = false;
};

// The audio devices of one direction, as the priority and volume features show them: the
// direction switch and the list the user reorders by dragging, with each device's switch,
// status, default or volume control and the way to forget it. The rows and pending volumes
// are the sheet's drafts; every change goes to the model.
class UtilityAudioDevicesSection : public QWidget {
    Q_OBJECT

public:
    UtilityAudioDevicesSection(UtilityBackendFeatureID feature, utilities::audio::AudioWorkbenchArea& model,
                               presentation::UtilityAudioSectionState& state, const uikit::KitEnvironment& kit,
                               QWidget* parent = nullptr);

    // Draws the rows again from the drafts (once no drag or held slider is under way).
    void refill();
    void selectDirection(presentation::AudioDirection direction);

    const std::vector<UtilityAudioDeviceRow*>& rows() const { return rows_; }
    uikit::LookButton* directionButton(presentation::AudioDirection direction) const;

protected:
    // A row dropped below the last one goes to the end of the list.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    std::string text(std::string_view key) const { return kit_.tr(key); }
    void refreshDirectionButtons();
    UtilityAudioDeviceRow* makeRow(const presentation::AudioDevice& device);
    void drop(const std::string& source, const std::string& target);
    void hold(bool held);

    UtilityBackendFeatureID feature_;
    utilities::audio::AudioWorkbenchArea& model_;
    presentation::UtilityAudioSectionState& state_;
    const uikit::KitEnvironment& kit_;
    uikit::LookButton* output_ = nullptr;
    uikit::LookButton* input_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listColumn_ = nullptr;
    std::vector<UtilityAudioDeviceRow*> rows_;
    // Drags and held sliders under way: the rows are drawn again once none is.
    int holds_ = 0;
    bool refillPending_ = false;
};

// The default output's sample rate on the audio category: the device and its rate, the rates it
// supports, applying one, the outcome, and the explanation. All of it is the model's state.
class UtilityOutputSampleRateCard : public uikit::CardSurface {
    Q_OBJECT

public:
    UtilityOutputSampleRateCard(utilities::audio::AudioWorkbenchArea& model, const uikit::KitEnvironment& kit,
                                QWidget* parent = nullptr);
    ~UtilityOutputSampleRateCard() override;

    QComboBox* picker() const { return picker_; }
    uikit::DSFeatureActionButton* applyButton() const { return apply_; }
    uikit::BusySpinner* spinner() const { return spinner_; }
    uikit::KitLabel* deviceLine() const { return device_; }
    uikit::KitLabel* message() const { return message_; }
    uikit::DSMoreButton* moreButton() const { return more_; }
    bool showsSampleRateHelp() const { return showsHelp_; }
    uikit::DetailModal* helpSheet() const;

private:
    std::string text(std::string_view key) const { return kit_.tr(key); }
    void build();
    void refresh();
    void scheduleRefresh();

    utilities::audio::AudioWorkbenchArea& model_;
    const uikit::KitEnvironment& kit_;
    bool showsHelp_ = false;
    bool refreshScheduled_ = false;
    uikit::KitLabel* title_ = nullptr;
    uikit::KitLabel* summary_ = nullptr;
    uikit::KitLabel* device_ = nullptr;
    uikit::BusySpinner* spinner_ = nullptr;
    uikit::KitLabel* message_ = nullptr;
    QComboBox* picker_ = nullptr;
    uikit::DSFeatureActionButton* apply_ = nullptr;
    uikit::DSMoreButton* more_ = nullptr;
    QPointer<uikit::DetailModal> help_;
    std::vector<base::Subscription> subscriptions_;
};

}  // namespace quillmar::utilities::views
