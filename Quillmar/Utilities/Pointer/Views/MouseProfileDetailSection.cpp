/*
 * Builds the mouse profile editor of the detail sheet and decides when the sheet gets one. Slider
 * and field edits go through a binding into drafts_, keyed by mouse id, and reach the model only
 * when the save button is clicked. In the other direction, changes of devices or saved profiles
 * first bring the drafts up to date and then ask for a rebuild, which creates the widgets anew
 * from the drafts. A rebuild asked for while a slider is held is put off until the release,
 * through two flags shared by both sliders.
 */
#include "Quillmar/Utilities/Pointer/Views/MouseProfileDetailSection.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "Quillmar/UIKit/ContractStatusLine.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitSlider.h"
#include "Quillmar/Utilities/Pointer/PointerWorkbenchArea.h"
#include "Quillmar/Utilities/Pointer/Views/MouseProfileDrafts.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchActionButton.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPresentation.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchWidgets.h"
#include "Quillmar/Utilities/Views/WorkbenchSectionFrame.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::utilities::views {
namespace {

namespace p = presentation;
using input::UtilityMouseDevice;
using input::UtilityMouseProfile;
using uikit::DS;
using uikit::KitLabel;
using uikit::TextFit;

constexpr std::string_view kSaveApply = "save-apply";
// Minimum height of the scroll area around the card; a taller card scrolls inside it.
constexpr int kEditorHeight = 340;

// Uses the default locale, as the parsing in speedRow does, so a decimal comma shown here is also
// understood when it is read back.
QString fieldText(double value, int decimals) {
    return QLocale().toString(value, 'f', decimals);
}

// One speed: its label, the slider over the binding and the number field beside it, which
// shows the binding through `shown` and writes what is typed through `typed`.
struct SpeedRow {
    QHBoxLayout* line;
    uikit::KitSlider* slider;
    QLineEdit* field;
};

// The widgets become children of `card` at once, but the returned layout has no parent until the
// caller adds it to the card's own layout. The slider works in the stored unit from 0 to
// `maximum`, while the field shows the converted value, so `shown` and `typed` must be inverses
// within that range.
SpeedRow speedRow(QWidget* card, const std::string& label, const std::string& fieldTitle,
                  const std::string& accessibleName, double maximum, int fieldWidth, int decimals,
                  uikit::Binding<double> binding, double (*shown)(double), double (*typed)(double)) {
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    auto* title = new KitLabel(DS::body(), DS::textPri(), TextFit::oneLine(0.8), card);
    title->setPlainText(label);
    title->setFixedWidth(82);
    line->addWidget(title);
    auto* slider = new uikit::KitSlider(0, maximum, false, card);
    slider->setDoubleValue(binding.value());
    line->addWidget(slider, 1);
    auto* field = new QLineEdit(card);
    field->setPlaceholderText(QString::fromStdString(fieldTitle));
    field->setAccessibleName(QString::fromStdString(accessibleName));
    field->setAlignment(Qt::AlignRight);
    field->setFixedWidth(fieldWidth);
    field->setText(fieldText(shown(binding.value()), decimals));
    line->addWidget(field);
    // Everything is captured by value because the signals fire long after this function has
    // returned. The field is refreshed from the binding, not from `value`, so it shows what was
    // really stored. Setting the text in code does not emit editingFinished, so this does not come
    // back through the handler below.
    QObject::connect(slider, &uikit::KitSlider::valueEdited, field, [=](double value) {
        binding.write(value);
        field->setText(fieldText(shown(binding.value()), decimals));
    });
    // Text that is not a number writes nothing, and the last two lines then put the stored value
    // back in the field. A number is clamped by `typed` first: 9 typed in the pointer field is
    // stored as 3.0 and shown again as 1.50.
    QObject::connect(field, &QLineEdit::editingFinished, slider, [=] {
        bool ok = false;
        const double value = QLocale().toDouble(field->text().trimmed(), &ok);
        if (ok) binding.write(typed(value));
        slider->setDoubleValue(binding.value());
        field->setText(fieldText(shown(binding.value()), decimals));
    });
    return {line, slider, field};
}

}  // namespace

// The callbacks capture `this`; subscriptions_ is the last member declared and so is destroyed
// before the drafts they use. pointer_ refers into the model, which must outlive the section.
MouseProfileDetailSection::MouseProfileDetailSection(const WorkbenchDetailContext& context)
    : context_(context), pointer_(context.model.pointer()) {
    // The drafts are updated before the redraw, since a rebuild takes its numbers from them.
    const auto synchronizeAndRedraw = [this](const auto&) {
        synchronizeDrafts();
        redraw();
    };
    subscriptions_.push_back(pointer_.mouseDevices().subscribe(synchronizeAndRedraw));
    subscriptions_.push_back(pointer_.mouseProfiles().subscribe(synchronizeAndRedraw));
    // Selection, active mouse and aliases change only what is drawn, so the drafts are left alone.
    const auto follow = [this](const auto&) { redraw(); };
    subscriptions_.push_back(pointer_.selectedMouseID().subscribe(follow));
    subscriptions_.push_back(pointer_.activeMouseID().subscribe(follow));
    subscriptions_.push_back(context_.model.peripheralAliasRevision().subscribe(follow));
    // Fills the drafts for the mice already known, without waiting for a first change.
    synchronizeDrafts();
}

MouseProfileDetailSection::~MouseProfileDetailSection() = default;

std::string MouseProfileDetailSection::text(std::string_view key) const {
    return context_.kit.tr(key);
}

// However many requests arrive during a drag, they leave one flag and so lead to one rebuild on
// release.
void MouseProfileDetailSection::redraw() {
    if (sliderHeld_) {
        rebuildWaiting_ = true;
        return;
    }
    context_.rebuild();
}

void MouseProfileDetailSection::synchronizeDrafts() {
    p::synchronizeMouseProfileDrafts(
        drafts_, profilesSeen_, pointer_.mouseDevices().value(), pointer_.mouseProfiles().value(),
        [this](const UtilityMouseDevice& device) { return pointer_.mouseProfile(device); });
}

// Returns a copy, so changing the result does not change the stored draft.
UtilityMouseProfile MouseProfileDetailSection::draft(const UtilityMouseDevice& device) const {
    const auto found = drafts_.find(device.id);
    return found != drafts_.end() ? found->second : pointer_.mouseProfile(device);
}

// Both closures keep their own copy of the device but also `this`, so the binding must not outlive
// the section. Reading looks the draft up each time and therefore sees later edits.
uikit::Binding<double> MouseProfileDetailSection::speedBinding(const UtilityMouseDevice& device,
                                                               double UtilityMouseProfile::*speed) {
    return {[this, device, speed] { return draft(device).*speed; },
            [this, device, speed](double value) {
                // The whole profile is copied, changed and stored, so a mouse without a draft gets
                // one that starts from the model's profile with only this speed altered. Nothing
                // here asks for a redraw, which is why speedRow refreshes its slider and field
                // itself.
                auto edited = draft(device);
                edited.*speed = value;
                drafts_[device.id] = edited;
            }};
}

uikit::Binding<double> MouseProfileDetailSection::mousePointerBinding(const UtilityMouseDevice& device) {
    return speedBinding(device, &UtilityMouseProfile::pointerSpeed);
}

uikit::Binding<double> MouseProfileDetailSection::mouseScrollBinding(const UtilityMouseDevice& device) {
    return speedBinding(device, &UtilityMouseProfile::scrollSpeed);
}

void MouseProfileDetailSection::build(QVBoxLayout& column, QWidget& parent) {
    const auto& selected = pointer_.selectedMouseID().value();
    const UtilityMouseDevice* device = nullptr;
    for (const auto& mouse : pointer_.mouseDevices().value())
        if (selected && mouse.id == *selected) {
            device = &mouse;
            break;
        }
    // Covers both an empty selection and a selected id that is no longer in the device list, for
    // instance after the mouse was unplugged.
    if (!device) {
        auto* none = new uikit::ContractStatusLine(text("utility.ui.760a093139"), DS::orange(), context_.kit, &parent);
        none->setObjectName("noMouseSelected");
        column.addWidget(none);
        return;
    }
    auto* scroll = plainScrollArea(&parent);
    scroll->setObjectName("mouseProfileScroll");
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* body = new QWidget(scroll);
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    stack->addWidget(editor(*device, *body));
    stack->addStretch(1);
    // The body already has its layout at this point, as QScrollArea requires; the scroll area then
    // owns the body.
    scroll->setWidget(body);
    // The sheet gives its spare height to the space under the section: the card asks for its own.
    scroll->setMinimumHeight(kEditorHeight);
    column.addWidget(scroll);
}

QWidget* MouseProfileDetailSection::editor(const UtilityMouseDevice& device, QWidget& parent) {
    auto& model = context_.model;
    auto* card = new WorkbenchSectionFrame(10, &parent);
    card->setObjectName("mouseProfileEditor");
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* title = new KitLabel(uikit::FontToken{.size = 14, .weight = uikit::FontToken::Weight::semibold},
                               DS::textPri(), TextFit::oneLine(0.8), card);
    title->setObjectName("mouseTitle");
    // An alias replaces the device's name in the title, and the tooltip keeps the real name within
    // reach.
    title->setPlainText(model.alias(input::UtilityPeripheralAliasKind::mouse, device.id).value_or(device.name));
    title->setToolTip(QString::fromStdString(device.name));
    names->addWidget(title);
    auto* transport = new KitLabel(DS::caption(), DS::textSec(), TextFit::oneLine(), card);
    transport->setPlainText(device.transport);
    names->addWidget(transport);
    header->addLayout(names, 1);
    // The selected mouse need not be the active one, so the label appears only when the two ids
    // match.
    if (pointer_.activeMouseID().value() == device.id) {
        auto* inUse = new KitLabel(DS::caption(), DS::green(), TextFit::oneLine(), card);
        inUse->setObjectName("mouseInUse");
        inUse->setPlainText(text("utility.ui.bcd530f208"));
        header->addWidget(inUse, 0, Qt::AlignTop);
    }
    stack->addLayout(header);

    const std::string fieldTitle = text("utility.ui.c03f7e871a");
    // sliderHeld_ is cleared first, so that a redraw asked for from here on is no longer put off.
    // rebuildWaiting_ is cleared before the rebuild, so that the next release does not repeat it.
    const auto held = [this](bool editing) {
        sliderHeld_ = editing;
        if (!editing && rebuildWaiting_) {
            rebuildWaiting_ = false;
            context_.rebuild();
        }
    };
    // The slider runs from 0 to 3 and the field from -1.50 to 1.50: a stored speed of 2.0 shows as
    // 0.50.
    auto pointer = speedRow(card, text("utility.ui.67fa71ea6e"), fieldTitle, text("utility.ui.e5c214e3a4"), 3, 80, 2,
                            mousePointerBinding(device), &p::pointerFieldValue, &p::pointerSpeedFromField);
    pointer.slider->setObjectName("mousePointerSlider");
    pointer.field->setObjectName("mousePointerField");
    QObject::connect(pointer.slider, &uikit::KitSlider::editingChanged, &context_.sheet, held);
    stack->addLayout(pointer.line);
    // The slider runs from 0 to 1 and the field shows whole percent: a stored speed of 0.25 shows
    // as 25, with the sign in a label of its own after the field.
    auto scroll = speedRow(card, text("utility.ui.d23d5a9242"), fieldTitle, text("utility.ui.1ec29f146a"), 1, 64, 0,
                           mouseScrollBinding(device), &p::scrollFieldValue, &p::scrollSpeedFromField);
    scroll.slider->setObjectName("mouseScrollSlider");
    scroll.field->setObjectName("mouseScrollField");
    QObject::connect(scroll.slider, &uikit::KitSlider::editingChanged, &context_.sheet, held);
    auto* percent = new KitLabel(DS::body(), DS::textPri(), TextFit::oneLine(), card);
    percent->setPlainText(std::string("%"));
    scroll.line->addWidget(percent);
    stack->addLayout(scroll.line);

    auto* caption = new KitLabel(DS::caption(), DS::textSec(), TextFit::wrapping(), card);
    caption->setPlainText(text("utility.ui.01f42ef64c"));
    stack->addWidget(caption);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* save = new UtilityWorkbenchActionButton(text("utility.ui.7440650b21"), "checkmark", card);
    save->setObjectName("mouseSaveApply");
    // The device is captured by value because the parameter is a reference and the click comes
    // after this method has returned.
    QObject::connect(save, &QAbstractButton::clicked, &context_.sheet, [this, device] {
        // Looked up at the click, so the latest edits are sent. `this->` is needed because the
        // local variable of the same name is already in scope within its own initialiser.
        const auto draft = this->draft(device);
        // The switches go as they stand now, not as the draft remembered them.
        UtilityMouseProfile profile{.pointerSpeed = draft.pointerSpeed,
                                    .scrollSpeed = draft.scrollSpeed,
                                    .featureToggles = pointer_.currentMouseToggles(),
                                    .smoothDistanceOffset = pointer_.smoothDistanceOffset().value()};
        pointer_.applyMouseProfile(std::move(profile), device, true, std::string(kSaveApply));
    });
    footer->addWidget(save);
    stack->addLayout(footer);
    return card;
}

// Only the pointer category is ever held back, and only while the mousePointer feature is busy.
bool PointerWorkbenchViews::deviceChoiceBusy(const workbench::UtilityWorkbenchModel& model,
                                             UtilityWorkbenchCategory category) const {
    return category == UtilityWorkbenchCategory::pointer && model.isBusy(UtilityBackendFeatureID::mousePointer);
}

std::unique_ptr<WorkbenchDetailSection> PointerWorkbenchViews::makeDetailSection(
    const WorkbenchDetailContext& context) const {
    // A null result means that this area has no section for that kind of detail.
    if (context.feature.detail != workbench::WorkbenchDetailKind::mouseProfile) return nullptr;
    return std::make_unique<MouseProfileDetailSection>(context);
}

}  // namespace quillmar::utilities::views
