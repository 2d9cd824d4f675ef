/*
 * Shows the equaliser's state and turns the user's actions into calls on the controller. The
 * widgets are built once with empty texts; a change of the controller's state or of the language
 * then runs refresh(), which rewrites texts, values, visibility and enabled flags, and ends in
 * arrange(), which stacks the rows that are too wide for the card. The gains stay with the
 * controller: a slider reports its value there, and the display follows from the state. A preset
 * is named in a separate sheet, whose text is held in presetName_ until the controller accepts it.
 */
#include "Quillmar/Utilities/Equaliser/Views/EqualizerWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cstdio>

#include "Quillmar/UIKit/BusySpinner.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/DSFeatureActionButton.h"
#include "Quillmar/UIKit/DSMoreButton.h"
#include "Quillmar/UIKit/DetailModal.h"
#include "Quillmar/UIKit/KitComboBox.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"
#include "Quillmar/UIKit/ToggleSwitch.h"
#include "Quillmar/UIKit/UtilityApprovedCopy.h"
#include "Quillmar/Utilities/Equaliser/Views/EqualizerBandSlider.h"
#include "Quillmar/Utilities/Views/DisplayCardParts.h"
#include "shared/Text/UnicodeText.h"

namespace quillmar::utilities::views {
namespace {

using equaliser::EqualizerController;
using uikit::DS;
using uikit::KitLabel;
using uikit::TextFit;

// These keys are looked up at each refresh() and when a naming sheet is opened, so the card
// follows a change of language without being rebuilt.
constexpr std::string_view kTitleKey = "utility.ui.5f7af73e4c";
constexpr std::string_view kSummaryKey = "utility.ui.4011e58cb0";
constexpr std::string_view kUnsupportedKey = "utility.ui.41cd70d618";
constexpr std::string_view kMoreKey = "utility.ui.7a24ee7be3";
constexpr std::string_view kCleanupKey = "utility.ui.d18277de0b";
constexpr std::string_view kCompareKey = "utility.ui.c686f0401c";
constexpr std::string_view kCompareBackKey = "utility.ui.e5ddc25772";
constexpr std::string_view kPickerLabelKey = "utility.ui.6654f8b110";
constexpr std::string_view kPickerTitleKey = "utility.ui.a8023b63d6";
constexpr std::string_view kCustomKey = "utility.ui.111072f322";
constexpr std::string_view kSaveKey = "utility.ui.5fb9262290";
constexpr std::string_view kSaveAsNewKey = "utility.ui.57950aff46";
constexpr std::string_view kRenameKey = "utility.ui.84042f84d5";
constexpr std::string_view kRenameTitleKey = "utility.ui.5452c78ad8";
constexpr std::string_view kDeleteKey = "utility.ui.6139b6c3ed";
constexpr std::string_view kUnsavedKey = "utility.ui.fa33879e92";
constexpr std::string_view kRememberKey = "utility.ui.fe7b0db965";
constexpr std::string_view kNamePlaceholderKey = "utility.ui.1d7b34dcac";
constexpr std::string_view kCancelKey = "utility.ui.be87643399";
constexpr std::string_view kOutputTipKey = "utility.ui.9db3725094";
constexpr std::string_view kOutputKey = "utility.ui.3e0a301d75";
constexpr std::string_view kClippingKey = "utility.ui.c35e77873f";
constexpr std::string_view kNoClippingKey = "utility.ui.b1458f4343";
constexpr std::string_view kClippingTipKey = "utility.ui.4cba5778d9";
constexpr std::string_view kOverloadedKey = "utility.ui.ab67b3f219";
constexpr std::string_view kNotOverloadedKey = "utility.ui.98d799bb6d";
constexpr std::string_view kBandTipKey = "utility.ui.87992c78c7";
constexpr std::string_view kLowGainKey = "utility.ui.13f620a898";
constexpr std::string_view kAutoClippingKey = "utility.ui.b35144d15f";
constexpr std::string_view kAutoClippingCaptionKey = "utility.ui.0e4b60bf96";
constexpr std::string_view kAutoClippingTipKey = "utility.ui.a6428a06f7";

// Without an owner the layout has no parent, and the caller has to add it to another layout or set
// it on a widget. The margins are zeroed because a style may give a widget's layout its own, which
// arrange() doesn't count when it adds up widths.
QBoxLayout* box(QBoxLayout::Direction direction, int spacing, QWidget* owner = nullptr) {
    auto* layout = new QBoxLayout(direction, owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

KitLabel* label(uikit::FontToken font, uikit::DynamicColor color, TextFit fit = TextFit::wrapping()) {
    return new KitLabel(font, color, fit);
}

// Made without a title; the first refresh() supplies it through retitle().
uikit::LookButton* bordered(uikit::DynamicColor tint = DS::textPri()) {
    return new uikit::LookButton(displayCardButtonLook({}, tint));
}

// Title and tint are replaced together, so the tint has to be passed each time. Left out for
// delete_, it would turn the red button to the primary text colour.
void retitle(uikit::LookButton& button, const std::string& title, uikit::DynamicColor tint = DS::textPri()) {
    button.setLook(displayCardButtonLook(title, tint));
    button.setAccessibleName(QString::fromStdString(title));
}

QCheckBox* checkbox() {
    auto* made = new QCheckBox;
    made->setFont(uikit::KitTheme::font(DS::body()));
    return made;
}

// The bands panel's ground: a faint tint of the secondary text in a rounded rectangle.
class BandsPanel final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        // The colour is looked up at each paint for this widget, so a palette change leaves no
        // stale copy behind.
        painter.fillPath(path, uikit::KitTheme::color(DS::textSec().opacity(0.045), *this));
    }
};

// A line one pixel wide, fixed in both directions so that the row can't stretch it. It parts the
// output column from the bands.
class Divider final : public QWidget {
public:
    Divider() { setFixedSize(1, 145); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), uikit::KitTheme::color(DS::textSec().opacity(0.18), *this));
    }
};

}  // namespace

// ---- the light ---------------------------------------------------------------------------------

EqualizerDot::EqualizerDot(QWidget* parent) : QWidget(parent) {
    setFixedSize(9, 9);
}

void EqualizerDot::setLit(bool lit) {
    // refresh() sets every light at each change of state; an unchanged one is not painted again.
    if (lit == lit_) return;
    lit_ = lit;
    QWidget::update();
}

void EqualizerDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(uikit::KitTheme::color(lit_ ? DS::red() : DS::textSec().opacity(0.28), *this));
    painter.drawEllipse(QRectF(rect()));
}

// ---- the naming sheet --------------------------------------------------------------------------

EqualizerNamingSheet::EqualizerNamingSheet(const std::string& title, const std::string& name,
                                           const uikit::KitEnvironment& environment, QWidget* parent)
    : QDialog(parent) {
    // The sheet only edits and announces. It emits nameEdited and finishRequested, and the card
    // calls the controller and closes it. Its texts are read once, here, so a sheet that is open
    // keeps the language it was opened in.
    setModal(true);
    setFixedWidth(340);
    setWindowTitle(QString::fromStdString(title));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    auto* heading = label(DS::cardTitle(), DS::textPri());
    heading->setPlainText(title);
    column->addWidget(heading);
    field_ = new QLineEdit(this);
    field_->setPlaceholderText(QString::fromStdString(environment.tr(kNamePlaceholderKey)));
    field_->setAccessibleName(field_->placeholderText());
    field_->setText(QString::fromStdString(name));
    column->addWidget(field_);
    error_ = label(DS::caption(), DS::red());
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error_->hide();
    column->addWidget(error_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(QString::fromStdString(environment.tr(kCancelKey)), this);
    confirm_ = new QPushButton(QString::fromStdString(environment.tr(kSaveKey)), this);
    confirm_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    column->addLayout(buttons);

    // Save needs a name with more in it than whitespace. The name is trimmed for the test only;
    // the field keeps what was typed.
    const auto follow = [this] {
        confirm_->setEnabled(!shared::UnicodeText::trimmingWhitespaceAndNewlines(field_->text().toStdString()).empty());
    };
    // Run once by hand, because the text was set before textChanged is connected. A sheet opened
    // with an empty name thus starts with Save disabled.
    follow();
    connect(field_, &QLineEdit::textChanged, this, [this, follow](const QString& text) {
        follow();
        emit nameEdited(text);
    });
    connect(field_, &QLineEdit::returnPressed, this, &EqualizerNamingSheet::finishRequested);
    connect(confirm_, &QPushButton::clicked, this, &EqualizerNamingSheet::finishRequested);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

// With no error the label is emptied and hidden, so the column leaves no room for it.
void EqualizerNamingSheet::setError(const std::optional<std::string>& error) {
    error_->setVisible(error.has_value());
    error_->setPlainText(error.value_or(""));
}

void EqualizerNamingSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards on each side, so that a one-pixel stroke centred on this edge would lie
    // wholly inside the sheet.
    uikit::CardSurface::paint(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), {}, *this);
}

// ---- the card ----------------------------------------------------------------------------------

EqualizerWidget::EqualizerWidget(EqualizerController& controller, const uikit::KitEnvironment& environment,
                                 QWidget* parent)
    : uikit::CardSurface(false, parent), controller_(controller), environment_(environment) {
    // The widgets have to exist before the subscriptions are made, since refresh() writes to them.
    // The call at the end fills the texts that build() leaves empty.
    build();
    subscriptions_.push_back(controller_.state().subscribe([this](const auto&) { refresh(); }));
    subscriptions_.push_back(environment_.selectedLanguage.subscribe([this](const auto&) { refresh(); }));
    refresh();
}

EqualizerWidget::~EqualizerWidget() {
    // A card destroyed while shown is hidden only in QWidget's destructor, when hideEvent() of
    // this class can no longer run, so the watch is ended here. The controller must therefore
    // outlive the card.
    controller_.setWatched(false);
    // The sheet's connections use the card's members. As a child it would otherwise be destroyed
    // by QWidget's destructor, after those members are gone.
    if (sheet_) delete sheet_.data();
}

// While autoClipping is on, the gain in force is not the one the user set. The output figure, its
// slider and the low-gain line all take their value from here, so they agree.
float EqualizerWidget::displayedOutputGain(const EqualizerController::State& state) {
    return state.autoClipping ? state.effectiveOutputGainDB : state.outputGainDB;
}

std::string EqualizerWidget::gainText(float gain) {
    char text[32];
    // Negative zero equals 0 but would print with a minus, so zero is replaced by 0.0 and reads
    // "+0.0 dB". A gain of 3.5 reads "+3.5 dB".
    std::snprintf(text, sizeof text, "%+.1f dB", gain == 0 ? 0.0 : static_cast<double>(gain));
    return text;
}

void EqualizerWidget::build() {
    auto* card = new QVBoxLayout(this);
    card->setContentsMargins(16, 16, 16, 16);
    card->setSpacing(16);
    card->addWidget(buildHeader());
    unsupported_ = label(DS::body(), DS::textSec());
    card->addWidget(unsupported_);
    card->addWidget(buildControls());
    card->addWidget(buildBands());
    error_ = label(DS::caption(), DS::red());
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    card->addWidget(error_);
    more_ = new uikit::DSMoreButton({}, [this] {
        // Raised before the modal is bound to it, so the binding reads true from the start.
        showsHelp_ = true;
        uikit::DetailModal::present(uikit::UtilityApprovedCopy::spec(copyNumber), uikit::Binding<bool>::to(showsHelp_),
                                    this, environment_);
    });
    card->addWidget(more_, 0, Qt::AlignLeft);
}

QWidget* EqualizerWidget::buildHeader() {
    auto* header = new QWidget;
    auto* row = box(QBoxLayout::LeftToRight, 16, header);
    auto* titles = box(QBoxLayout::TopToBottom, 8);
    title_ = label(DS::cardTitle(), DS::textPri());
    summary_ = label(DS::body(), DS::textSec());
    titles->addWidget(title_);
    titles->addWidget(summary_);
    row->addLayout(titles, 1);

    auto* deviceBlock = new QWidget;
    // A long device name can't push the buttons aside: the block stops at this width, and
    // refresh() repeats the full name in the tooltip.
    deviceBlock->setMaximumWidth(190);
    auto* deviceColumn = box(QBoxLayout::TopToBottom, 4, deviceBlock);
    device_ = label(DS::body(), DS::textPri(), TextFit::oneLine());
    device_->setTextAlignment(Qt::AlignRight);
    status_ = label(DS::caption(), DS::textSec());
    status_->setTextAlignment(Qt::AlignRight);
    deviceColumn->addWidget(device_);
    deviceColumn->addWidget(status_);
    row->addWidget(deviceBlock, 0, Qt::AlignVCenter);

    // The state is read at the click, so one button serves both directions; refresh() changes its
    // title to match.
    compare_ = new uikit::DSFeatureActionButton({}, "arrow.left.arrow.right", DS::blue(), uikit::DynamicColor::white(),
                                                [this] { controller_.setBypass(!controller_.state().value().bypass); });
    row->addWidget(compare_, 0, Qt::AlignVCenter);
    cleanup_ = bordered();
    // Cleanup has no call of its own. It asks for the equaliser to be turned off, as the main
    // switch does.
    connect(cleanup_, &QAbstractButton::clicked, this, [this] { controller_.setEnabled(false); });
    row->addWidget(cleanup_, 0, Qt::AlignVCenter);
    spinner_ = new uikit::BusySpinner;
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    mainSwitch_ = new uikit::ToggleSwitch;
    // The switch passes on a request. refresh() then sets it from state.running, so it shows what
    // runs and not what was asked for.
    connect(mainSwitch_, &uikit::ToggleSwitch::toggleRequested, this, [this](bool on) { controller_.setEnabled(on); });
    row->addWidget(mainSwitch_, 0, Qt::AlignVCenter);
    return header;
}

QWidget* EqualizerWidget::buildControls() {
    controls_ = new QWidget;
    // Kept as a member, like presetLayout_, because arrange() turns it from a row into a column on
    // a narrow card.
    controlsLayout_ = box(QBoxLayout::LeftToRight, 16, controls_);

    presetControls_ = new QWidget;
    auto* presetColumn = box(QBoxLayout::TopToBottom, 6, presetControls_);
    auto* pickerAndActions = new QWidget;
    presetLayout_ = box(QBoxLayout::LeftToRight, 8, pickerAndActions);

    auto* pickerRow = box(QBoxLayout::LeftToRight, 8);
    // Holds the label and the picker at their size hint, so the pair is not stretched and its
    // holder follows when the label's text changes length with the language.
    pickerRow->setSizeConstraint(QLayout::SetFixedSize);
    pickerLabel_ = label(DS::body(), DS::textSec(), TextFit::oneLine());
    picker_ = new QComboBox;
    uikit::adoptKitBehaviour(*picker_);
    picker_->setFixedWidth(150);
    picker_->setFont(uikit::KitTheme::font(DS::body()));
    // activated is emitted for a user's choice and not for setCurrentIndex(), so filling the list
    // can't select a preset. Each item carries its preset's id as data, which is what the
    // controller is given.
    connect(picker_, &QComboBox::activated, this,
            [this](int index) { controller_.selectPreset(picker_->itemData(index).toString().toStdString()); });
    pickerRow->addWidget(pickerLabel_, 0, Qt::AlignVCenter);
    pickerRow->addWidget(picker_, 0, Qt::AlignVCenter);
    auto* picker = new QWidget;
    picker->setLayout(pickerRow);
    presetLayout_->addWidget(picker, 0, Qt::AlignLeft | Qt::AlignVCenter);

    auto* actions = box(QBoxLayout::LeftToRight, 8);
    save_ = new uikit::DSFeatureActionButton({}, "checkmark", DS::blue(), uikit::DynamicColor::white(),
                                             [this] { controller_.saveCurrentPreset(); });
    saveAsNew_ = bordered();
    connect(saveAsNew_, &QAbstractButton::clicked, this, [this] {
        // Set before openNaming(), which hands presetName_ to the sheet as its first text. A new
        // preset starts with an empty name, a rename with the present one.
        presetName_.clear();
        openNaming(Naming::save);
    });
    rename_ = bordered();
    connect(rename_, &QAbstractButton::clicked, this, [this] {
        const auto* preset = controller_.state().value().selectedPreset();
        presetName_ = preset ? preset->name : std::string();
        openNaming(Naming::rename);
    });
    delete_ = bordered(DS::red());
    connect(delete_, &QAbstractButton::clicked, this, [this] { controller_.deletePreset(); });
    for (QWidget* action : std::initializer_list<QWidget*>{save_, saveAsNew_, rename_, delete_})
        actions->addWidget(action, 0, Qt::AlignVCenter);
    auto* actionRow = new QWidget;
    actionRow->setLayout(actions);
    presetLayout_->addWidget(actionRow, 0, Qt::AlignLeft | Qt::AlignVCenter);
    presetLayout_->addStretch(1);
    presetColumn->addWidget(pickerAndActions);
    unsaved_ = label(DS::caption(), DS::textSec());
    presetColumn->addWidget(unsaved_);

    controlsLayout_->addWidget(presetControls_, 0);
    // A widget and not a stretch, so that arrange() can hide it. In the stacked form it would
    // otherwise take up space between the presets and the check box.
    controlsSpacer_ = new QWidget;
    controlsSpacer_->setMinimumWidth(8);
    controlsLayout_->addWidget(controlsSpacer_, 1);
    remember_ = checkbox();
    // clicked comes from the user and not from setChecked(), so refresh() can write the state into
    // the box without blocking its signals.
    connect(remember_, &QCheckBox::clicked, this, [this](bool on) { controller_.setRememberDevice(on); });
    controlsLayout_->addWidget(remember_, 0, Qt::AlignVCenter);
    return controls_;
}

QWidget* EqualizerWidget::buildBands() {
    bands_ = new BandsPanel;
    auto* column = box(QBoxLayout::TopToBottom, 12, bands_);
    column->setContentsMargins(8, 14, 8, 14);
    auto* row = box(QBoxLayout::LeftToRight, 8);

    // Stacks figure, slider, caption and light in the owner, and hands the three widgets it makes
    // back through the reference parameters. The slider comes from the caller, because the output
    // and the bands differ in range and callback.
    const auto bandColumn = [](QWidget* owner, KitLabel*& value, EqualizerBandSlider* slider, KitLabel*& caption,
                               EqualizerDot*& dot) {
        auto* layout = box(QBoxLayout::TopToBottom, 8, owner);
        // Narrow columns shrink the figure before they cut it.
        value = label(DS::caption(), DS::textSec(), TextFit::oneLine(0.75));
        value->setTextAlignment(Qt::AlignHCenter);
        caption = label(DS::caption(), DS::textSec(), TextFit::oneLine(0.75));
        caption->setTextAlignment(Qt::AlignHCenter);
        dot = new EqualizerDot;
        layout->addWidget(value);
        layout->addWidget(slider, 0, Qt::AlignHCenter);
        layout->addWidget(caption);
        layout->addWidget(dot, 0, Qt::AlignHCenter);
    };

    outputColumn_ = new QWidget;
    // The value, label and callback given here last until the first refresh(), which replaces them
    // through update().
    outputSlider_ = new EqualizerBandSlider(
        0, {}, EqualizerBandSlider::outputMinimum, [this](float value) { controller_.setOutputGain(value); },
        environment_);
    outputSlider_->setFixedSize(28, 122);
    bandColumn(outputColumn_, outputValue_, outputSlider_, outputCaption_, clippingDot_);
    row->addWidget(outputColumn_, 1);
    row->addWidget(new Divider, 0, Qt::AlignVCenter);
    // The four vectors grow together, so index i in each of them belongs to frequencies[i] and to
    // the controller's band i; refresh() relies on this. The callback captures band by value,
    // since the loop's variable is gone by the time a slider moves.
    for (int band = 0; band < static_cast<int>(frequencies.size()); ++band) {
        auto* holder = new QWidget;
        auto* slider = new EqualizerBandSlider(
            0, {}, -12, [this, band](float value) { controller_.setBand(band, value); }, environment_);
        slider->setFixedSize(28, 122);
        KitLabel* value = nullptr;
        KitLabel* caption = nullptr;
        EqualizerDot* dot = nullptr;
        bandColumn(holder, value, slider, caption, dot);
        bandValues_.push_back(value);
        bandSliders_.push_back(slider);
        bandCaptions_.push_back(caption);
        bandDots_.push_back(dot);
        row->addWidget(holder, 1);
    }
    column->addLayout(row);

    lowGain_ = label(DS::caption(), DS::textSec());
    column->addWidget(lowGain_);
    auto* protection = box(QBoxLayout::LeftToRight, 6);
    // The box has no text of its own, because a QCheckBox doesn't render rich text. The words
    // stand in the label beside it, and refresh() gives the box its accessible name.
    autoClipping_ = checkbox();
    connect(autoClipping_, &QCheckBox::clicked, this, [this](bool on) { controller_.setAutoClipping(on); });
    // One paragraph in two sizes; both texts escaped, so a translation shows as written.
    autoClippingText_ = new QLabel;
    autoClippingText_->setTextFormat(Qt::RichText);
    autoClippingText_->setWordWrap(true);
    autoClippingText_->setFont(uikit::KitTheme::font(DS::body()));
    autoClippingText_->setBuddy(autoClipping_);
    protection->addWidget(autoClipping_, 0, Qt::AlignTop);
    protection->addWidget(autoClippingText_, 1);
    column->addLayout(protection);
    return bands_;
}

// Rebuilds the list from the state: built-in presets under their translated names, then a
// separator, the user's presets as they were named, and the custom entry while it is selected.
// With two built-in presets and one of the user's, the indexes are 0 and 1, 2 for the separator
// and 3.
void EqualizerWidget::refreshPicker(const EqualizerController::State& state) {
    // Clearing and refilling move the current index; blocked, the picker doesn't announce those
    // steps.
    const QSignalBlocker blocker(picker_);
    picker_->clear();
    bool anyUserPreset = false;
    for (const auto& preset : state.presets) {
        if (!preset.isBuiltIn) {
            anyUserPreset = true;
            continue;
        }
        picker_->addItem(QString::fromStdString(preset.displayName(environment_.localizer, environment_.language())),
                         QString::fromStdString(preset.id));
    }
    const bool custom = state.selectedPresetID == equaliser::kCustomPresetID;
    // Without a user preset or the custom entry nothing follows the built-in ones, and a separator
    // would end the list.
    if (anyUserPreset || custom) {
        picker_->insertSeparator(picker_->count());
        for (const auto& preset : state.presets) {
            if (preset.isBuiltIn) continue;
            picker_->addItem(QString::fromStdString(preset.name), QString::fromStdString(preset.id));
        }
        // The id is read from data() up to a terminating zero, so kCustomPresetID has to cover a
        // whole string and not a part of one.
        if (custom)
            picker_->addItem(QString::fromStdString(text(kCustomKey)), QString(equaliser::kCustomPresetID.data()));
    }
    // findData() gives −1 for an id that is not in the list, and the picker then shows no
    // selection.
    picker_->setCurrentIndex(picker_->findData(QString::fromStdString(state.selectedPresetID)));
}

// Nothing written here goes back to the controller: sliders, picker and switch are set with their
// signals blocked, and the check boxes and buttons listen to clicks. Otherwise a redraw could
// change the state it draws.
void EqualizerWidget::refresh() {
    const auto& state = controller_.state().value();
    const float output = displayedOutputGain(state);

    title_->setPlainText(uikit::UtilityApprovedCopy::text(copyNumber, "title", text(kTitleKey), environment_));
    summary_->setPlainText(uikit::UtilityApprovedCopy::text(copyNumber, "summary", text(kSummaryKey), environment_));
    device_->setPlainText(state.currentDeviceName);
    device_->setToolTip(QString::fromStdString(state.currentDeviceName));
    status_->setPlainText(state.status.value_or(""));
    // A status needs a reason to show: the equaliser is not running, is bypassed or has a cleanup
    // pending. In plain running the line stays hidden even if the state holds a text.
    status_->setVisible(state.status && (!state.running || state.bypass || state.cleanupPending));

    compare_->setModel({text(state.bypass ? kCompareBackKey : kCompareKey), "arrow.left.arrow.right", DS::blue(),
                        uikit::DynamicColor::white()});
    compare_->setAccessibleName(QString::fromStdString(compare_->model().title()));
    // While busy the button is disabled but keeps its full opacity; it is dimmed only when nothing
    // runs and there is nothing to compare.
    compare_->setEnabled(state.running && !state.busy);
    compare_->setOpacity(state.running ? 1.0 : 0.45);
    retitle(*cleanup_, text(kCleanupKey));
    cleanup_->setVisible(state.cleanupPending);
    spinner_->setVisible(state.busy);
    {
        const QSignalBlocker blocker(mainSwitch_);
        mainSwitch_->setChecked(state.running);
    }
    mainSwitch_->setAccessibleName(QString::fromStdString(text(kTitleKey)));
    mainSwitch_->setEnabled(!state.busy && state.supported);

    unsupported_->setPlainText(text(kUnsupportedKey));
    // With supported false this notice takes the place of the controls and the bands, and the
    // switch is disabled.
    unsupported_->setVisible(!state.supported);
    controls_->setVisible(state.supported);
    bands_->setVisible(state.supported);

    // The preset controls.
    const auto* selected = state.selectedPreset();
    // selectedPreset() may be null, so it is tested before it is read.
    const bool userPreset = selected && !selected->isBuiltIn;
    // Save is offered for a user preset with unsaved changes. Changes to a built-in preset can be
    // kept only under a new name, so that button does not depend on the selection.
    const bool updatable = userPreset && state.hasUnsavedChanges();
    presetControls_->setEnabled(!state.busy);
    pickerLabel_->setPlainText(text(kPickerLabelKey));
    picker_->setAccessibleName(QString::fromStdString(text(kPickerTitleKey)));
    refreshPicker(state);
    save_->setModel({text(kSaveKey), "checkmark", updatable ? DS::blue() : DS::textSec().opacity(0.1),
                     updatable ? uikit::DynamicColor::white() : DS::textSec()});
    save_->setAccessibleName(QString::fromStdString(text(kSaveKey)));
    save_->setEnabled(updatable);
    retitle(*saveAsNew_, text(kSaveAsNewKey));
    retitle(*rename_, text(kRenameKey));
    rename_->setEnabled(userPreset);
    retitle(*delete_, text(kDeleteKey), DS::red());
    delete_->setEnabled(userPreset);
    unsaved_->setPlainText(text(kUnsavedKey));
    unsaved_->setVisible(state.hasUnsavedChanges());
    remember_->setText(QString::fromStdString(text(kRememberKey)));
    remember_->setChecked(state.rememberDevice);

    // The bands.
    bands_->setEnabled(!state.busy);
    // The comparison is exact: zero takes the secondary colour, and half a decibel is already
    // blue.
    const auto valueColour = [](float gain) { return gain == 0 ? DS::textSec() : DS::blue(); };
    outputColumn_->setToolTip(QString::fromStdString(text(kOutputTipKey)));
    outputValue_->setPlainText(gainText(output));
    outputValue_->setColor(valueColour(output));
    outputSlider_->update(output, text(kOutputKey), EqualizerBandSlider::outputMinimum,
                          [this](float value) { controller_.setOutputGain(value); });
    // With autoClipping on, the slider only displays the effective gain. Enabling it here doesn't
    // undo the disabling of the whole panel while busy, because a child of a disabled widget stays
    // disabled.
    outputSlider_->setEnabled(!state.autoClipping);
    outputCaption_->setPlainText(text(kOutputKey));
    clippingDot_->setLit(state.clipping);
    clippingDot_->setAccessibleName(QString::fromStdString(text(state.clipping ? kClippingKey : kNoClippingKey)));
    clippingDot_->setToolTip(QString::fromStdString(text(kClippingTipKey)));
    for (int band = 0; band < static_cast<int>(frequencies.size()); ++band) {
        const auto i = static_cast<std::size_t>(band);
        // If the state holds fewer gains than there are bands, the remaining ones show 0 dB.
        const float gain = i < state.gains.size() ? state.gains[i] : 0.0f;
        const std::string hz = std::string(frequencies[i]) + " Hz";
        bandValues_[i]->setPlainText(gainText(gain));
        bandValues_[i]->setColor(valueColour(gain));
        bandSliders_[i]->update(gain, hz, -12, [this, band](float value) { controller_.setBand(band, value); });
        bandCaptions_[i]->setPlainText(hz);
        // overloadBands holds band indexes, the same numbers that setBand() takes, and not
        // frequencies.
        const bool overloaded = state.overloadBands.contains(band);
        bandDots_[i]->setLit(overloaded);
        bandDots_[i]->setAccessibleName(
            QString::fromStdString(hz + " " + text(overloaded ? kOverloadedKey : kNotOverloadedKey)));
        bandDots_[i]->setToolTip(QString::fromStdString(text(kBandTipKey)));
    }
    lowGain_->setPlainText(text(kLowGainKey));
    // The figure and the slider part below the slider's range: at −30 the figure reads "-30.0 dB"
    // while the knob stands at −24, and this line appears. At exactly −24 it stays hidden.
    lowGain_->setVisible(output < -24);
    autoClipping_->setChecked(state.autoClipping);
    autoClipping_->setAccessibleName(QString::fromStdString(text(kAutoClippingKey)));
    autoClipping_->setToolTip(QString::fromStdString(text(kAutoClippingTipKey)));
    autoClippingText_->setToolTip(autoClipping_->toolTip());
    writeAutoClippingText();

    error_->setPlainText(state.error.value_or(""));
    // An error with an empty text counts as none, so no blank line opens on the card.
    error_->setVisible(state.error && !state.error->empty());
    more_->setTitle(text(kMoreKey));
    // The sheet is modal and lies over the card, so an open one shows the error too.
    if (sheet_) sheet_->setError(state.error);
    // Last, because the new texts and visibilities change the size hints that arrange() measures.
    arrange();
}

// The layout's direction is itself the record of the form, so there is no separate flag to keep in
// step with it.
bool EqualizerWidget::controlsInRow() const {
    return controlsLayout_->direction() == QBoxLayout::LeftToRight;
}

bool EqualizerWidget::presetActionsInRow() const {
    return presetLayout_->direction() == QBoxLayout::LeftToRight;
}

// Decides for two nested rows whether they stand side by side or stacked: the picker with its
// actions, and the preset controls with the remember box. It works from size hints, so it runs
// after a refresh as well as when the card is resized or shown.
void EqualizerWidget::arrange() {
    // The 32 are the left and right margins of 16 set in build(): a contents width of 540 leaves
    // 508.
    const int available = contentsRect().width() - 32;
    // A card without a usable width yet keeps the form it has.
    if (available <= 0) return;
    // What each row needs side by side, measured in the row form.
    int pickerAndActions = 0;
    for (int i = 0; i < presetLayout_->count(); ++i) {
        QLayoutItem* item = presetLayout_->itemAt(i);
        // The closing stretch needs no width. Each other item counts with one spacing, which is 8
        // in a row and 10 when stacked. Widths of 200 and 290 thus need 506 in the row form and
        // 510 in the stacked one, so with 508 available the card keeps the form it is in.
        if (item->spacerItem()) continue;
        pickerAndActions += item->sizeHint().width() + presetLayout_->spacing();
    }
    const bool actionsFit = pickerAndActions <= available;
    // Both forms are read before setDirection() changes them. The comparison at the end then asks
    // for a new layout only when a form has changed, not at each resize.
    const bool wasInRow = controlsInRow();
    const bool actionsWereInRow = presetActionsInRow();
    presetLayout_->setDirection(actionsFit ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // The fixed numbers are the spacer's minimum width of 8 and a gap of 16 on each side of it.
    // With 506 for the presets and 180 for the check box, the row needs 506 + 40 + 180 = 726.
    const int controlsNeed = (actionsFit ? pickerAndActions : presetControls_->sizeHint().width()) + 16 + 8 + 16 +
                             remember_->sizeHint().width();
    // Stacked preset actions stack the outer row too, whatever the sum says.
    const bool controlsFit = actionsFit && controlsNeed <= available;
    controlsLayout_->setDirection(controlsFit ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    controlsLayout_->setSpacing(controlsFit ? 16 : 12);
    controlsSpacer_->setVisible(controlsFit);
    // In a column, left alignment keeps the check box at its own width and at the edge.
    controlsLayout_->setAlignment(remember_, controlsFit ? Qt::AlignVCenter : Qt::AlignLeft);
    presetLayout_->setSpacing(actionsFit ? 8 : 10);
    // A stacked card is taller: the page lays it out again.
    if (wasInRow != controlsFit || actionsWereInRow != actionsFit) updateGeometry();
}

void EqualizerWidget::resizeEvent(QResizeEvent* event) {
    uikit::CardSurface::resizeEvent(event);
    arrange();
}

void EqualizerWidget::showEvent(QShowEvent* event) {
    uikit::CardSurface::showEvent(event);
    // Matched by hideEvent() and the destructor, so the controller is told to watch only while the
    // card is shown.
    controller_.setWatched(true);
    arrange();
}

void EqualizerWidget::hideEvent(QHideEvent* event) {
    uikit::CardSurface::hideEvent(event);
    controller_.setWatched(false);
}

void EqualizerWidget::changeEvent(QEvent* event) {
    uikit::CardSurface::changeEvent(event);
    // The paragraph carries its two colours as written values, which don't follow the palette by
    // themselves, so it has to be written again.
    if (event->type() == QEvent::PaletteChange) writeAutoClippingText();
}

void EqualizerWidget::writeAutoClippingText() {
    // Until buildBands() has made the label, a palette change finds nothing to write.
    if (!autoClippingText_) return;
    // The card's palette: it changes before its children's, when the change reaches the card.
    const QColor primary = uikit::KitTheme::color(DS::textPri(), *this);
    const QColor secondary = uikit::KitTheme::color(DS::textSec(), *this);
    // Each arg() fills the lowest-numbered marker left, so the calls have to keep the order size,
    // colour, text, first for the body part and then for the caption. HexArgb puts the alpha
    // first, as Qt's colour names expect: white at half strength is "#80ffffff".
    autoClippingText_->setText(QStringLiteral("<span style=\"font-size:%1px; color:%2\">%3</span>"
                                              "<span style=\"font-size:%4px; color:%5\">%6</span>")
                                   .arg(DS::body().size)
                                   .arg(primary.name(QColor::HexArgb))
                                   .arg(QString::fromStdString(text(kAutoClippingKey)).toHtmlEscaped())
                                   .arg(DS::caption().size)
                                   .arg(secondary.name(QColor::HexArgb))
                                   .arg(QString::fromStdString(text(kAutoClippingCaptionKey)).toHtmlEscaped()));
}

// The caller sets presetName_ first. The call reaches the user through signals alone, as the sheet
// is opened without waiting for it to finish.
void EqualizerWidget::openNaming(Naming naming) {
    // Comes before naming_ is set, because it clears it. It also keeps a second sheet from
    // standing beside an open one.
    closeNaming();
    naming_ = naming;
    sheet_ = new EqualizerNamingSheet(text(naming == Naming::save ? kSaveAsNewKey : kRenameTitleKey), presetName_,
                                      environment_, this);
    // Shows an error the state already holds; later ones reach the sheet through refresh().
    sheet_->setError(controller_.state().value().error);
    // presetName_ follows the field as it is edited, so finishNaming() needs no access to the
    // sheet's widgets.
    connect(sheet_, &EqualizerNamingSheet::nameEdited, this,
            [this](const QString& name) { presetName_ = name.toStdString(); });
    connect(sheet_, &EqualizerNamingSheet::finishRequested, this, &EqualizerWidget::finishNaming);
    // Escape, cancel or dismissing: the sheet goes, the controller is not called.
    connect(sheet_, &QDialog::rejected, this, [this] { closeNaming(); });
    sheet_->open();
}

// Runs for a dismissed sheet, for an accepted name and before a new sheet opens; without a sheet
// it only clears naming_.
void EqualizerWidget::closeNaming() {
    naming_.reset();
    if (!sheet_) return;
    EqualizerNamingSheet* sheet = sheet_;
    // The pointer is cleared and the connections are cut before the sheet is hidden, so nothing it
    // emits while closing can lead back here.
    sheet_ = nullptr;
    sheet->disconnect(this);
    sheet->hide();
    // This may run inside a signal of the sheet itself, so it is deleted only once control is back
    // in the event loop.
    sheet->deleteLater();
}

void EqualizerWidget::finishNaming() {
    // A finish request that arrives after the sheet is closed does nothing; without this test the
    // empty optional would be read below.
    if (!naming_) return;
    const std::string name = shared::UnicodeText::trimmingWhitespaceAndNewlines(presetName_);
    // Return in the field leads here even while Save is disabled, so the empty name is tested
    // again.
    if (name.empty()) return;
    // The controller's answer decides. If it refuses the name, the sheet stays open with the text
    // as typed, ready for another try.
    const bool done = *naming_ == Naming::rename ? controller_.renamePreset(name) : controller_.savePreset(name);
    if (done) closeNaming();
}

}  // namespace quillmar::utilities::views
