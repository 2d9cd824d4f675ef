/*
 * Builds the sheet's controls once from the model's rules and then keeps them in step with the
 * model. A user's change goes into the model through its setters, and the observer runs refresh(),
 * which copies the model's state back into the controls. Rules are applied through the page, by
 * way of the callback handed to the model. The sheet holds references to the page and the kit
 * environment, so both must outlive it.
 */
#include "Quillmar/FanCurve/SmartAppPresetSheet.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Quillmar/FanCurve/FanPageModel.h"
#include "Quillmar/FanCurve/FanViewColors.h"
#include "Quillmar/UIKit/ContractActionButton.h"
#include "Quillmar/UIKit/ContractBadge.h"
#include "Quillmar/UIKit/ContractNote.h"
#include "Quillmar/UIKit/ContractStatusLine.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitComboBox.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/ToggleSwitch.h"

namespace quillmar::fanpage {
namespace {

using uikit::DS;
using uikit::FontToken;
using uikit::KitLabel;
using uikit::KitTheme;

constexpr int kPickerWidth = 190;

// A rule's card: the kit's card colour in a rounded outline.
class RuleCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The inset is just over half the 1.15 pen, which keeps the outline inside the widget.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6), 10, 10);
        painter.fillPath(shape, KitTheme::color(DS::card(), *this));
        painter.setPen(QPen(KitTheme::color(DS::widgetBorder(), *this), 1.15));
        painter.drawPath(shape);
    }
};

QComboBox* picker(const std::vector<std::string>& options, const std::string& current, QWidget* parent) {
    auto* box = new QComboBox(parent);
    uikit::adoptKitBehaviour(*box);
    for (const auto& option : options) box->addItem(QString::fromStdString(option));
    // In a combo box that is not editable this only selects an existing item: a value absent from
    // the options leaves the first one showing.
    box->setCurrentText(QString::fromStdString(current));
    box->setFixedWidth(kPickerWidth);
    return box;
}

}  // namespace

SmartAppPresetSheet::SmartAppPresetSheet(FanPageModel& page, const uikit::KitEnvironment& kit, QWidget* parent)
    : FanSheet(parent),
      kit_(kit),
      model_(page.localizer(), page.language(), [&page](std::int64_t presetID, auto answered) {
          // The page is captured by reference. The model's completion is moved on to it, and the
          // page's return value goes straight back to the model.
          return page.applySmartAppRule(presetID, std::move(answered));
      }) {
    setWindowTitle(QString::fromStdString(model_.tr("fan.smart_app_preset_cooling")));

    // The local variable hides the method of the same name, hence the explicit this.
    QVBoxLayout* column = this->column();

    auto* header = new QHBoxLayout();
    auto* title = new KitLabel(FontToken{.size = 22, .weight = FontToken::Weight::bold}, DS::textPri(),
                               uikit::TextFit::wrapping(), this);
    title->setPlainText(model_.tr("fan.smart_app_preset_cooling"));
    header->addWidget(title, 1);
    close_ = new QPushButton(QString::fromStdString(model_.tr("common.close")), this);
    // Push buttons in a dialog are auto-default, so without this the Return key could press Close
    // and dismiss the sheet.
    close_->setAutoDefault(false);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(close_);
    column->addLayout(header);

    column->addWidget(new uikit::ContractNote("fan.smart_app.note", kit_, this));
    // ruleRow() also appends to the picker lists, so this order decides which pickers refresh()
    // finds at the front.
    for (const auto& rule : model_.rules()) column->addWidget(ruleRow(rule));

    auto* preemptiveRow = new QHBoxLayout();
    auto* preemptiveLabel = new KitLabel(DS::body(), DS::textPri(), uikit::TextFit::wrapping(), this);
    preemptiveLabel->setPlainText(model_.tr("fan.smart_app.preemptive"));
    preemptive_ = new uikit::ToggleSwitch(this);
    preemptive_->setAccessibleName(QString::fromStdString(model_.tr("fan.smart_app.preemptive")));
    // The request goes to the model; refresh() sets the switch from what the model then holds.
    connect(preemptive_, &uikit::ToggleSwitch::toggleRequested, this,
            [this](bool on) { model_.setIncludePreemptive(on); });
    preemptiveRow->addWidget(preemptiveLabel, 1);
    preemptiveRow->addWidget(preemptive_);
    column->addLayout(preemptiveRow);

    auto* actions = new QHBoxLayout();
    addApp_ = new uikit::ContractActionButton(
        "fan.smart_app.add_app", "plus", DS::blue(), false, [this] { model_.addApp(); }, kit_, this);
    saveRule_ = new uikit::ContractActionButton(
        "fan.smart_app.save_rule", "tray.and.arrow.down", DS::green(), false, [this] { model_.saveRule(); }, kit_,
        this);
    actions->addWidget(addApp_);
    actions->addWidget(saveRule_);
    actions->addStretch(1);
    actions->addWidget(new uikit::ContractBadge("partial", DS::orange(), kit_, this));
    column->addLayout(actions);

    status_ = new uikit::ContractStatusLine({}, DS::grey(), kit_, this);
    column->addWidget(status_);

    // Observing starts last because refresh() uses the pickers, the switch, the save button and
    // the status line, which must exist by then. The direct call fills them in without waiting for
    // a change. The subscription is the last member declared, so it is destroyed before the model
    // it observes.
    observing_ = model_.observe([this] { refresh(); });
    refresh();
}

SmartAppPresetSheet::~SmartAppPresetSheet() = default;

QWidget* SmartAppPresetSheet::ruleRow(const SmartAppPresetSheetModel::Rule& rule) {
    auto* card = new RuleCard(this);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);

    auto* names = new QVBoxLayout();
    names->setSpacing(4);
    auto* application = new KitLabel(FontToken{.size = 14, .weight = FontToken::Weight::bold}, DS::textPri(),
                                     uikit::TextFit::oneLine(), card);
    application->setPlainText(rule.application);
    auto* bundle = new KitLabel(FontToken{.size = 11}, DS::textTer(), uikit::TextFit::oneLine(0.8), card);
    bundle->setPlainText(rule.bundleIdentifier);
    application->setFixedWidth(160);
    bundle->setFixedWidth(160);
    names->addWidget(application);
    names->addWidget(bundle);
    row->addLayout(names);

    // Stacks a small caption over a picker. The caption also becomes the picker's accessible name,
    // since the visible label is not tied to it. The layout has no parent until the row takes it
    // over.
    auto labelled = [card](const std::string& caption, QComboBox* box) {
        auto* holder = new QVBoxLayout();
        holder->setSpacing(4);
        auto* label = new KitLabel(FontToken{.size = 11}, DS::textSec(), uikit::TextFit::oneLine(0.8), card);
        label->setPlainText(caption);
        box->setAccessibleName(QString::fromStdString(caption));
        holder->addWidget(label);
        holder->addWidget(box);
        return holder;
    };
    auto* launch = picker(SmartAppPresetSheetModel::launchOptions(), rule.onLaunch, card);
    auto* exit = picker(SmartAppPresetSheetModel::exitOptions(), rule.onExit, card);
    // The fixed rules show their presets; a picker that would drop every choice is not offered.
    launch->setEnabled(rule.editable);
    exit->setEnabled(rule.editable);
    // Connected only after picker() has chosen the initial text, so building the row does not
    // write to the model. The setters take no rule, so a second editable rule would write to the
    // same two values as the first.
    if (rule.editable) {
        connect(launch, &QComboBox::currentTextChanged, this,
                [this](const QString& text) { model_.setSelectedPreset(text.toStdString()); });
        connect(exit, &QComboBox::currentTextChanged, this,
                [this](const QString& text) { model_.setRestorePreset(text.toStdString()); });
    }
    launchPickers_.push_back(launch);
    exitPickers_.push_back(exit);
    row->addLayout(labelled(model_.tr("fan.smart_app.on_launch"), launch));
    row->addLayout(labelled(model_.tr("fan.smart_app.on_exit"), exit));
    row->addStretch(1);
    // The card is the badge's parent, so it goes away with the row.
    row->addWidget(new uikit::ContractBadge("set_fan_config", DS::blue(), kit_, card), 0, Qt::AlignVCenter);
    return card;
}

void SmartAppPresetSheet::refresh() {
    // Without the blockers, setting the text below would emit currentTextChanged and call the
    // model's setters again from within its own notification. front() needs at least one rule, as
    // it is undefined on an empty list.
    const QSignalBlocker launch(launchPickers_.front());
    const QSignalBlocker exit(exitPickers_.front());
    launchPickers_.front()->setCurrentText(QString::fromStdString(model_.selectedPreset()));
    exitPickers_.front()->setCurrentText(QString::fromStdString(model_.restorePreset()));
    preemptive_->setChecked(model_.includePreemptive());
    // Keeps the button from starting another save while one is running; the refresh after
    // isSaving() turns false enables it again.
    saveRule_->setDisabled(model_.isSaving());
    status_->setStatus(model_.status().text, FanViewColors::of(model_.status().color));
}

}  // namespace quillmar::fanpage
