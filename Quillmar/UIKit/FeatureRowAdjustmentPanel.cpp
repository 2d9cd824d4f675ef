/*
 * Builds one widget for each section the adjustment model shows, fills them from the model and
 * sends user input back to it. Building and filling are separate: the build methods create and
 * connect the controls, while refresh() sets their state and the texts that can change, so a new
 * language or value needs no rebuild. An edit goes from the control to the model and, for changed
 * values, is followed by refresh(), which makes the controls show what the bindings really hold. A
 * section pointer is null when its section was not built, and refresh() relies on that. A change
 * in which sections show needs rebuild().
 */
#include "Quillmar/UIKit/FeatureRowAdjustmentPanel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QVBoxLayout>

#include "Quillmar/UIKit/CountStepper.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitSlider.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"
#include "Quillmar/UIKit/QtText.h"

namespace quillmar::uikit {
namespace {

constexpr int kPanelPadding = 14;
constexpr qreal kPanelCornerRadius = 9;
const FontToken kLineFont{.size = 12};
constexpr int kDistanceValueWidth = 40;
constexpr int kSpeedLabelWidth = 82;
constexpr int kSpeedValueWidth = 54;

// Created without a parent; the section takes ownership once the label is in its layout.
KitLabel* lineLabel(const QString& text = {}) {
    auto* label = new KitLabel(kLineFont, DS::textPri(), TextFit::oneLine());
    label->setPlainText(text);
    return label;
}

// The fixed width keeps the slider beside it from changing length as the text goes from "+0" to
// "+200" during a drag.
KitLabel* valueLabel(int width) {
    auto* label = new KitLabel(kLineFont, DS::textPri(), TextFit::oneLine());
    label->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    label->setFixedWidth(width);
    return label;
}

// Drops the layout's default margins, so that sections are set apart only by the panel's own
// padding and spacing.
QHBoxLayout* centredLine(QWidget* section, int spacing) {
    auto* line = new QHBoxLayout(section);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(spacing);
    return line;
}

}  // namespace

// Keeps a reference to the row's model, which must therefore stay alive for as long as the panel
// can refresh or take input.
FeatureRowAdjustmentPanel::FeatureRowAdjustmentPanel(FeatureRowModel& row, QWidget* parent)
    : QWidget(parent), model_(row) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPanelPadding, kPanelPadding, kPanelPadding, kPanelPadding);
    layout->setSpacing(14);
    // Has to come after the layout is installed, because clear() and rebuild() fetch it through
    // layout().
    rebuild();
}

void FeatureRowAdjustmentPanel::clear() {
    QLayout* sections = layout();
    // takeAt(0) hands over the first item and moves the rest up, and returns null once the layout
    // is empty, as it is on the first build.
    while (QLayoutItem* item = sections->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deleted later, as the request may come from one of the section's own controls.
            widget->hide();
            widget->deleteLater();
        }
        // The layout gives up ownership of an item it hands out. Deleting the item does not delete
        // its widget, which is dealt with above.
        delete item;
    }
    // The old controls live on until the event loop deletes them, so every pointer is dropped now;
    // otherwise refresh() would still reach them, and later find them gone.
    keyBoxes_.clear();
    keysTitle_ = nullptr;
    keysSection_ = distanceSection_ = balanceSection_ = speedsSection_ = countSection_ = nullptr;
    distanceLabel_ = distanceValue_ = balanceLeft_ = balanceRight_ = nullptr;
    pointerLabel_ = scrollLabel_ = pointerValue_ = scrollValue_ = countTitle_ = nullptr;
    distanceSlider_ = balanceSlider_ = pointerSlider_ = scrollSlider_ = nullptr;
    distanceReset_ = balanceReset_ = nullptr;
    countStepper_ = nullptr;
    countApply_ = nullptr;
}

void FeatureRowAdjustmentPanel::rebuild() {
    clear();
    QLayout* sections = layout();
    // The order of these calls is the order of the sections from top to bottom.
    if (model_.showsKeyAssignments()) buildKeys(sections);
    if (model_.showsDistance()) buildDistance(sections);
    if (model_.showsBalance()) buildBalance(sections);
    if (model_.showsSpeeds()) buildSpeeds(sections);
    if (model_.showsCount()) buildCount(sections);
    // The build methods leave most texts and all slider positions unset, so the panel is not ready
    // to show before this.
    refresh();
}

void FeatureRowAdjustmentPanel::buildKeys(QLayout* into) {
    keysSection_ = new QWidget;
    auto* column = new QVBoxLayout(keysSection_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const auto& assignments = model_.row().inputs().keyAssignments;
    // The title is optional; without it the row of boxes is the whole section and keysTitle_ stays
    // null.
    if (const auto& title = model_.row().inputs().keyAssignmentsTitle) {
        keysTitle_ = new KitLabel(FontToken{.size = 12}, DS::textSec());
        keysTitle_->setPlainText(*title);
        column->addWidget(keysTitle_);
    }
    auto* boxes = new QHBoxLayout;
    boxes->setSpacing(24);
    // This stretch and the one after the boxes share the spare width equally, which centres the
    // boxes.
    boxes->addStretch(1);
    for (std::size_t index = 0; index < assignments.size(); ++index) {
        auto* box = new QCheckBox;
        box->setFont(KitTheme::font(DS::body()));
        box->setText(buttonText(assignments[index].label));
        // The box is tied to its position in the list, so a list with other entries or another
        // order needs a rebuild. The refresh puts the box back to the bound value if the model did
        // not accept the change.
        connect(box, &QCheckBox::toggled, this, [this, index](bool checked) {
            model_.setKeyAssignment(index, checked);
            refresh();
        });
        keyBoxes_.push_back(box);
        boxes->addWidget(box);
    }
    boxes->addStretch(1);
    column->addLayout(boxes);
    into->addWidget(keysSection_);
}

void FeatureRowAdjustmentPanel::buildDistance(QLayout* into) {
    distanceSection_ = new QWidget;
    auto* line = centredLine(distanceSection_, 10);
    distanceLabel_ = lineLabel();
    // Runs in slider units from -1 to 1, not in stored units; the model converts in both
    // directions.
    distanceSlider_ = new KitSlider(FeatureRowAdjustmentModel::kDistanceSliderMin,
                                    FeatureRowAdjustmentModel::kDistanceSliderMax, true);
    // The title "0" is the same in every language, so this look is set once and refresh() leaves
    // it alone.
    distanceReset_ = new LookButton(FeatureRowAdjustmentModel::resetButtonLook("0"));
    distanceValue_ = valueLabel(kDistanceValueWidth);
    line->addWidget(distanceLabel_, 0, Qt::AlignVCenter);
    // The minus and plus signs never change, so no member keeps them and they go away with the
    // section.
    line->addWidget(lineLabel(QStringLiteral("−")), 0, Qt::AlignVCenter);
    line->addWidget(distanceSlider_, 1);
    line->addWidget(lineLabel(QStringLiteral("+")), 0, Qt::AlignVCenter);
    line->addWidget(distanceReset_, 0, Qt::AlignVCenter);
    line->addWidget(distanceValue_, 0, Qt::AlignVCenter);

    // Runs for each edit during a drag, so the number beside the slider follows the handle.
    connect(distanceSlider_, &KitSlider::valueEdited, this, [this](double position) {
        model_.setDistanceSliderPosition(position);
        refresh();
    });
    // Reports only the start and end of a drag; the values themselves travel through valueEdited.
    connect(distanceSlider_, &KitSlider::editingChanged, this,
            [this](bool editing) { model_.distanceEditingChanged(editing); });
    connect(distanceReset_, &QAbstractButton::clicked, this, [this] {
        model_.resetDistance();
        refresh();
    });
    into->addWidget(distanceSection_);
}

void FeatureRowAdjustmentPanel::buildBalance(QLayout* into) {
    balanceSection_ = new QWidget;
    auto* line = centredLine(balanceSection_, 10);
    balanceLeft_ = lineLabel();
    balanceSlider_ =
        new KitSlider(FeatureRowAdjustmentModel::kBalanceMin, FeatureRowAdjustmentModel::kBalanceMax, false);
    balanceRight_ = lineLabel();
    // Starts without a look, because its title is translated and refresh() sets it.
    balanceReset_ = new LookButton;
    line->addWidget(balanceLeft_, 0, Qt::AlignVCenter);
    line->addWidget(balanceSlider_, 1);
    line->addWidget(balanceRight_, 0, Qt::AlignVCenter);
    line->addWidget(balanceReset_, 0, Qt::AlignVCenter);

    connect(balanceSlider_, &KitSlider::valueEdited, this, [this](double value) {
        model_.setBalance(value);
        refresh();
    });
    // Balance has a callback of its own and does not report mouse editing, unlike the distance and
    // speed sliders.
    connect(balanceSlider_, &KitSlider::editingChanged, this,
            [this](bool editing) { model_.balanceEditingChanged(editing); });
    connect(balanceReset_, &QAbstractButton::clicked, this, [this] {
        model_.resetBalance();
        refresh();
    });
    into->addWidget(balanceSection_);
}

void FeatureRowAdjustmentPanel::buildSpeeds(QLayout* into) {
    speedsSection_ = new QWidget;
    auto* column = new QVBoxLayout(speedsSection_);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(10);
    // Takes the member pointers by reference and fills them in, so it must run for both lines
    // before the sliders are connected below.
    const auto addLine = [column](KitLabel*& label, KitSlider*& slider, KitLabel*& value, double minimum,
                                  double maximum) {
        auto* line = new QHBoxLayout;
        line->setSpacing(10);
        label = lineLabel();
        // Equal label and value widths make the two sliders start and end at the same places,
        // whatever the length of the translated names.
        label->setFixedWidth(kSpeedLabelWidth);
        slider = new KitSlider(minimum, maximum, true);
        value = valueLabel(kSpeedValueWidth);
        line->addWidget(label, 0, Qt::AlignVCenter);
        line->addWidget(lineLabel(QStringLiteral("−")), 0, Qt::AlignVCenter);
        line->addWidget(slider, 1);
        line->addWidget(lineLabel(QStringLiteral("+")), 0, Qt::AlignVCenter);
        line->addWidget(value, 0, Qt::AlignVCenter);
        column->addLayout(line);
    };
    addLine(pointerLabel_, pointerSlider_, pointerValue_, FeatureRowAdjustmentModel::kPointerSpeedMin,
            FeatureRowAdjustmentModel::kPointerSpeedMax);
    addLine(scrollLabel_, scrollSlider_, scrollValue_, FeatureRowAdjustmentModel::kScrollSpeedMin,
            FeatureRowAdjustmentModel::kScrollSpeedMax);

    connect(pointerSlider_, &KitSlider::valueEdited, this, [this](double value) {
        model_.setPointerSpeed(value);
        refresh();
    });
    connect(scrollSlider_, &KitSlider::valueEdited, this, [this](double value) {
        model_.setScrollSpeed(value);
        refresh();
    });
    // The page has one pair of callbacks for both speeds, so the two sliders share a handler.
    for (KitSlider* slider : {pointerSlider_, scrollSlider_}) {
        connect(slider, &KitSlider::editingChanged, this,
                [this](bool editing) { model_.speedEditingChanged(editing); });
    }
    into->addWidget(speedsSection_);
}

void FeatureRowAdjustmentPanel::buildCount(QLayout* into) {
    countSection_ = new QWidget;
    auto* line = centredLine(countSection_, 12);
    countTitle_ = new KitLabel(DS::body(), DS::textPri());
    countStepper_ = new CountStepper;
    line->addWidget(countTitle_, 1, Qt::AlignVCenter);
    line->addWidget(countStepper_, 0, Qt::AlignVCenter);
    // Decided at build time: if the page adds or removes the apply action later, the section has
    // to be built again. Until then countApply_ stays null and refresh() skips it.
    if (model_.showsCountApply()) {
        countApply_ = new LookButton(model_.countApplyLook());
        line->addWidget(countApply_, 0, Qt::AlignVCenter);
        connect(countApply_, &QAbstractButton::clicked, this, [this] { model_.applyCount(); });
    }
    // The model checks the range again before it writes. The refresh then updates the count and,
    // at a bound, turns off the step that would go past it.
    connect(countStepper_, &CountStepper::stepRequested, this, [this](int direction) {
        model_.stepCount(direction);
        refresh();
    });
    into->addWidget(countSection_);
}

void FeatureRowAdjustmentPanel::refresh() {
    const auto& inputs = model_.row().inputs();
    if (keysSection_) {
        // Disabling the section widget disables all controls inside it, so they need no calls of
        // their own.
        keysSection_->setEnabled(model_.areKeyAssignmentsEnabled());
        // Stops at the shorter of the two lists, so a box without an entry is left as it is
        // instead of reading past the end.
        for (std::size_t index = 0; index < keyBoxes_.size() && index < inputs.keyAssignments.size(); ++index) {
            // setChecked() emits toggled when the state changes. Unblocked, showing a value would
            // write it back to the page and enter refresh() again.
            const QSignalBlocker blocker(keyBoxes_[index]);
            keyBoxes_[index]->setChecked(inputs.keyAssignments[index].isOn.value());
        }
    }
    if (distanceSection_) {
        distanceSection_->setEnabled(model_.isDistanceEnabled());
        distanceLabel_->setPlainText(model_.distanceLabel());
        distanceSlider_->setAccessibleName(qt(model_.distanceAccessibleName()));
        // Gives assistive technology the text shown beside the slider, such as "+100" for a handle
        // at 0.5.
        distanceSlider_->setAccessibleDescription(qt(model_.distanceText()));
        // While the user holds the handle, its position is left alone, so that a refresh in the
        // middle of a drag does not pull it away; the text still follows the bound value.
        if (!distanceSlider_->isSliderDown()) distanceSlider_->setDoubleValue(model_.distanceSliderPosition());
        // Tool tips take rich text when a text looks like it; this one is always shown as written.
        distanceReset_->setToolTip(Qt::convertFromPlainText(qt(model_.distanceResetHelp())));
        distanceReset_->setAccessibleDescription(qt(model_.distanceResetHelp()));
        distanceValue_->setPlainText(model_.distanceText());
    }
    if (balanceSection_) {
        balanceSection_->setEnabled(model_.isBalanceEnabled());
        balanceLeft_->setPlainText(model_.balanceLeftLabel());
        balanceRight_->setPlainText(model_.balanceRightLabel());
        balanceSlider_->setAccessibleName(qt(model_.balanceAccessibleName()));
        if (!balanceSlider_->isSliderDown()) balanceSlider_->setDoubleValue(model_.balance());
        // The whole look is set again because the translated title is part of it.
        balanceReset_->setLook(FeatureRowAdjustmentModel::resetButtonLook(model_.balanceResetTitle()));
    }
    if (speedsSection_) {
        speedsSection_->setEnabled(model_.areSpeedsEnabled());
        pointerLabel_->setPlainText(model_.pointerSpeedLabel());
        scrollLabel_->setPlainText(model_.scrollSpeedLabel());
        pointerSlider_->setAccessibleName(qt(model_.pointerSpeedAccessibleName()));
        scrollSlider_->setAccessibleName(qt(model_.scrollSpeedAccessibleName()));
        scrollSlider_->setAccessibleDescription(qt(model_.scrollSpeedText()));
        if (!pointerSlider_->isSliderDown()) pointerSlider_->setDoubleValue(model_.pointerSpeed());
        if (!scrollSlider_->isSliderDown()) scrollSlider_->setDoubleValue(model_.scrollSpeed());
        pointerValue_->setPlainText(model_.pointerSpeedText());
        scrollValue_->setPlainText(model_.scrollSpeedText());
    }
    if (countSection_) {
        // Covers the stepper and the apply button together, as both need the feature to be on and
        // the row not blocked.
        countSection_->setEnabled(model_.isCountEnabled());
        countTitle_->setPlainText(inputs.countAdjustmentTitle.value_or(std::string()));
        countStepper_->setText(model_.countText());
        countStepper_->setStepsAllowed(model_.canDecrementCount(), model_.canIncrementCount());
        countStepper_->setAccessibleName(qt(inputs.countAdjustmentTitle.value_or(std::string())));
        countStepper_->setAccessibleDescription(qt(model_.countAccessibleValue()));
        if (countApply_) {
            // The apply button has a state of its own on top of the section's: the page can hold
            // it back while the count can still be stepped. Its colours depend on that state, so
            // the look is renewed too.
            countApply_->setLook(model_.countApplyLook());
            countApply_->setEnabled(model_.isCountApplyEnabled());
        }
    }
}

void FeatureRowAdjustmentPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A line one pixel wide is drawn half on each side of its path. Moved in by 0.5, the outline
    // of a panel 100 wide runs from 0.5 to 99.5 and covers the outermost pixels fully instead of
    // being cut at the edge.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kPanelCornerRadius, kPanelCornerRadius);
    painter.fillPath(path, KitTheme::color(DS::bg(), *this));
    // Drawn after the fill, which would otherwise cover the inner half of the line. Colours are
    // looked up on each paint, so none is stored that could go stale.
    painter.strokePath(path, QPen(KitTheme::color(DS::widgetBorder(), *this), 1));
}

}  // namespace quillmar::uikit
