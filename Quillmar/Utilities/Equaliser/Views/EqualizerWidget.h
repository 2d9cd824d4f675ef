#pragma once

#include <QDialog>
#include <QPointer>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/UIKit/CardSurface.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Utilities/Equaliser/EqualizerController.h"

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quillmar::uikit {
class BusySpinner;
class DSFeatureActionButton;
class DSMoreButton;
class KitLabel;
class LookButton;
class ToggleSwitch;
}  // namespace quillmar::uikit

namespace quillmar::utilities::views {

class EqualizerBandSlider;
class EqualizerDot;
class EqualizerNamingSheet;

// The equaliser's card: on and off, the comparison with the unprocessed sound, the presets,
// per-device memory, the output gain and ten band sliders, automatic clipping protection, the
// output device, the engine's status, the clipping and overload lights, errors and the help.
// Everything it shows is the controller's published state; it calls the controller's
// operations from each control and keeps only which sheet is open and the name being typed.
class EqualizerWidget final : public uikit::CardSurface {
    Q_OBJECT

public:
    enum class Naming { save, rename };

    static constexpr std::array<const char*, 10> frequencies{"31", "62", "125", "250", "500",
                                                             "1k", "2k", "4k",  "8k",  "16k"};
    static constexpr int copyNumber = 6;

    EqualizerWidget(equaliser::EqualizerController& controller, const uikit::KitEnvironment& environment,
                    QWidget* parent = nullptr);
    ~EqualizerWidget() override;

    // The gain the output column shows: the engine's while protection is on.
    static float displayedOutputGain(const equaliser::EqualizerController::State& state);
    // "%+.1f dB".
    static std::string gainText(float gain);

    // Parts, for the card's tests.
    uikit::ToggleSwitch* mainSwitch() const { return mainSwitch_; }
    uikit::DSFeatureActionButton* compareButton() const { return compare_; }
    uikit::LookButton* cleanupButton() const { return cleanup_; }
    uikit::BusySpinner* spinner() const { return spinner_; }
    uikit::KitLabel* deviceLabel() const { return device_; }
    uikit::KitLabel* statusLabel() const { return status_; }
    uikit::KitLabel* errorLabel() const { return error_; }
    uikit::KitLabel* unsupportedNote() const { return unsupported_; }
    QWidget* presetControls() const { return presetControls_; }
    QComboBox* presetPicker() const { return picker_; }
    uikit::DSFeatureActionButton* saveButton() const { return save_; }
    uikit::LookButton* saveAsNewButton() const { return saveAsNew_; }
    uikit::LookButton* renameButton() const { return rename_; }
    uikit::LookButton* deleteButton() const { return delete_; }
    uikit::KitLabel* unsavedNote() const { return unsaved_; }
    QCheckBox* rememberDeviceBox() const { return remember_; }
    QWidget* bandsPanel() const { return bands_; }
    EqualizerBandSlider* outputSlider() const { return outputSlider_; }
    EqualizerBandSlider* bandSlider(int band) const { return bandSliders_.at(static_cast<std::size_t>(band)); }
    uikit::KitLabel* outputValue() const { return outputValue_; }
    uikit::KitLabel* bandValue(int band) const { return bandValues_.at(static_cast<std::size_t>(band)); }
    EqualizerDot* clippingDot() const { return clippingDot_; }
    EqualizerDot* bandDot(int band) const { return bandDots_.at(static_cast<std::size_t>(band)); }
    uikit::KitLabel* lowGainNote() const { return lowGain_; }
    QCheckBox* autoClippingBox() const { return autoClipping_; }
    QLabel* autoClippingLabel() const { return autoClippingText_; }
    uikit::DSMoreButton* moreButton() const { return more_; }
    EqualizerNamingSheet* namingSheet() const { return sheet_; }
    const std::optional<Naming>& naming() const { return naming_; }
    // The controls stand in a row (else stacked), and the preset actions beside the picker.
    bool controlsInRow() const;
    bool presetActionsInRow() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    QWidget* buildHeader();
    QWidget* buildControls();
    QWidget* buildBands();
    void refresh();
    void refreshPicker(const equaliser::EqualizerController::State& state);
    // The paragraph's two runs carry their colours, so they are written again from the kit's
    // tokens whenever the palette (light or dark) changes.
    void writeAutoClippingText();
    void arrange();
    void openNaming(Naming naming);
    void closeNaming();
    void finishNaming();
    std::string text(std::string_view key) const { return environment_.tr(key); }

    equaliser::EqualizerController& controller_;
    const uikit::KitEnvironment& environment_;
    std::optional<Naming> naming_;
    std::string presetName_;
    bool showsHelp_ = false;

    uikit::KitLabel* title_ = nullptr;
    uikit::KitLabel* summary_ = nullptr;
    uikit::KitLabel* device_ = nullptr;
    uikit::KitLabel* status_ = nullptr;
    uikit::DSFeatureActionButton* compare_ = nullptr;
    uikit::LookButton* cleanup_ = nullptr;
    uikit::BusySpinner* spinner_ = nullptr;
    uikit::ToggleSwitch* mainSwitch_ = nullptr;
    uikit::KitLabel* unsupported_ = nullptr;
    QWidget* controls_ = nullptr;
    QBoxLayout* controlsLayout_ = nullptr;
    QWidget* controlsSpacer_ = nullptr;
    QWidget* presetControls_ = nullptr;
    QBoxLayout* presetLayout_ = nullptr;
    uikit::KitLabel* pickerLabel_ = nullptr;
    QComboBox* picker_ = nullptr;
    uikit::DSFeatureActionButton* save_ = nullptr;
    uikit::LookButton* saveAsNew_ = nullptr;
    uikit::LookButton* rename_ = nullptr;
    uikit::LookButton* delete_ = nullptr;
    uikit::KitLabel* unsaved_ = nullptr;
    QCheckBox* remember_ = nullptr;
    QWidget* bands_ = nullptr;
    QWidget* outputColumn_ = nullptr;
    uikit::KitLabel* outputValue_ = nullptr;
    EqualizerBandSlider* outputSlider_ = nullptr;
    uikit::KitLabel* outputCaption_ = nullptr;
    EqualizerDot* clippingDot_ = nullptr;
    std::vector<uikit::KitLabel*> bandValues_;
    std::vector<EqualizerBandSlider*> bandSliders_;
    std::vector<uikit::KitLabel*> bandCaptions_;
    std::vector<EqualizerDot*> bandDots_;
    uikit::KitLabel* lowGain_ = nullptr;
    QCheckBox* autoClipping_ = nullptr;
    QLabel* autoClippingText_ = nullptr;
    uikit::KitLabel* error_ = nullptr;
    uikit::DSMoreButton* more_ = nullptr;
    QPointer<EqualizerNamingSheet> sheet_;
    std::vector<base::Subscription> subscriptions_;
};

// A 9-point light: red while lit, faint grey otherwise.
class EqualizerDot final : public QWidget {
    Q_OBJECT

public:
    explicit EqualizerDot(QWidget* parent = nullptr);
    void setLit(bool lit);
    bool lit() const { return lit_; }
    QSize sizeHint() const override { return {9, 9}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool lit_ = false;
};

// The sheet that names a new preset or renames the selected one. Return and the confirm
// button finish the name; Escape and cancel only close it.
class EqualizerNamingSheet final : public QDialog {
    Q_OBJECT

public:
    EqualizerNamingSheet(const std::string& title, const std::string& name, const uikit::KitEnvironment& environment,
                         QWidget* parent);

    void setError(const std::optional<std::string>& error);
    QLineEdit* field() const { return field_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }
    uikit::KitLabel* errorLabel() const { return error_; }

signals:
    void nameEdited(const QString& name);
    void finishRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLineEdit* field_;
    uikit::KitLabel* error_;
    QPushButton* cancel_;
    QPushButton* confirm_;
};

}  // namespace quillmar::utilities::views
