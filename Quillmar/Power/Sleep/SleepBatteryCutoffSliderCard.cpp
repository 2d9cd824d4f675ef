/*
 * Draws the cut-off card and keeps its slider, percent label and tick row in step with one value,
 * which lives outside the card behind inputs_.value. Slider edits and tapped marks both go through
 * write(), which stores the value, reads it back and shows what was stored; commit() then settles
 * the knob and reports the finished change. refresh() goes the other way, from the binding to the
 * widgets. The tick row keeps a copy of the value for its highlight, and paints and hit-tests from
 * the same geometry.
 */
#include "Quillmar/Power/Sleep/SleepBatteryCutoffSliderCard.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "Quillmar/Power/Sleep/SleepBatteryCutoffSliderGeometry.h"
#include "Quillmar/UIKit/CardSurface.h"
#include "Quillmar/UIKit/CardSurfaceStyle.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitSlider.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::power {

using Geometry = SleepBatteryCutoffSliderGeometry;
using uikit::DS;
using uikit::KitLabel;
using uikit::TextFit;

namespace {

constexpr int kPadding = 14;
constexpr int kSpacing = 8;
constexpr int kMinimumHeight = 148;
// In percent; the constructor converts it to the slider's own integer scale.
constexpr double kStep = 10;

QString percentText(double value) {
    return QStringLiteral("%1%").arg(Geometry::roundedPercent(value));
}

}  // namespace

SleepBatteryCutoffSliderCard::SleepBatteryCutoffSliderCard(Inputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)) {
    setObjectName(QStringLiteral("sleep-battery-cutoff-card"));
    setMinimumHeight(kMinimumHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(kSpacing);

    auto* header = new QHBoxLayout;
    header->setSpacing(kSpacing);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    title_ = new KitLabel(uikit::FontToken{.size = 13}, DS::textPri(), TextFit::lines(2));
    subtitle_ = new KitLabel(uikit::FontToken{.size = 11}, DS::textSec(), TextFit::lines(2));
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    header->addLayout(texts, 1);
    percent_ = new KitLabel(inputs_.percentFont, DS::textPri(), TextFit::oneLine());
    percent_->setObjectName(QStringLiteral("sleep-battery-cutoff-percent"));
    percent_->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    header->addWidget(percent_, 0, Qt::AlignTop);
    layout->addLayout(header);

    // Without marks this is still 20 to 80, so the slider has a usable span even when the tick row
    // is empty.
    const auto range = Geometry::range(inputs_.marks);
    slider_ = new uikit::KitSlider(range.lower, range.upper, false);
    slider_->setObjectName(QStringLiteral("sleep-battery-cutoff-slider"));
    // One key press or page step moves one cut-off.
    const int step = range.upper > range.lower
                         ? static_cast<int>(std::lround(slider_->maximum() * kStep / (range.upper - range.lower)))
                         : 1;
    // The step is the share of the integer scale that 10 % covers: over 20 to 80 that is a sixth,
    // so a maximum of 600 would give 100. A single mark has no span to divide by and gets a step
    // of 1.
    slider_->setSingleStep(step);
    slider_->setPageStep(step);
    // Each edit is stored at once, but onCommit waits until editing ends, so a drag gives many
    // writes and one commit.
    connect(slider_, &uikit::KitSlider::valueEdited, this, [this](double value) { write(value); });
    connect(slider_, &uikit::KitSlider::editingChanged, this, [this](bool editing) {
        if (!editing) commit();
    });
    layout->addWidget(slider_);

    ticks_ = new SleepBatteryCutoffTickRow(inputs_.marks, inputs_.tickFont);
    connect(ticks_, &SleepBatteryCutoffTickRow::markTapped, this, [this](std::int64_t mark) {
        // A tap has no drag to end, so it commits itself. The write must come first, because
        // commit() reads the value from the binding.
        write(static_cast<double>(mark));
        commit();
    });
    layout->addWidget(ticks_);

    note_ = new KitLabel(uikit::FontToken{.size = 10}, DS::textTer(), TextFit::lines(2));
    layout->addWidget(note_);

    // Both calls use the labels, slider and tick row, so they come after all of them are made.
    setTexts(inputs_.title, inputs_.subtitle, inputs_.note);
    refresh();
}

void SleepBatteryCutoffSliderCard::setTexts(const std::string& title, const std::string& subtitle,
                                            const std::string& note) {
    // The constructor passes these same strings back in, so the assignments may be to themselves,
    // which std::string allows.
    inputs_.title = title;
    inputs_.subtitle = subtitle;
    inputs_.note = note;
    title_->setPlainText(title);
    subtitle_->setPlainText(subtitle);
    note_->setPlainText(note);
    slider_->setAccessibleName(QString::fromStdString(title));
    ticks_->setAccessibleName(QString::fromStdString(title));
}

void SleepBatteryCutoffSliderCard::refresh() {
    const double value = inputs_.value.value();
    percent_->setPlainText(percentText(value));
    // A refresh can arrive in the middle of a drag; moving the knob then would pull it away from
    // the pointer.
    if (!slider_->isSliderDown()) slider_->setDoubleValue(value);
    ticks_->setValue(value);
    slider_->setAccessibleDescription(percentText(value));
}

void SleepBatteryCutoffSliderCard::write(double value) {
    inputs_.value.write(value);
    // The binding may store something other than what was written. If a drag to 47 is stored as
    // 50, the label and ticks show 50 while the knob stays at 47 until commit().
    const double stored = inputs_.value.value();
    percent_->setPlainText(percentText(stored));
    ticks_->setValue(stored);
    if (!slider_->isSliderDown()) slider_->setDoubleValue(stored);
}

void SleepBatteryCutoffSliderCard::commit() {
    // The stored value is reported, not the knob's position, so onCommit gets the number that the
    // label shows.
    const double value = inputs_.value.value();
    slider_->setDoubleValue(value);  // the knob settles on the stored cut-off
    if (inputs_.onCommit) inputs_.onCommit(value);
}

void SleepBatteryCutoffSliderCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    uikit::CardSurface::paint(
        painter, rect(), uikit::CardSurfaceStyle{.fill = DS::bg(), .border = DS::widgetBorder(), .lineWidth = 1.25},
        *this);
}

SleepBatteryCutoffTickRow::SleepBatteryCutoffTickRow(std::vector<std::int64_t> marks, uikit::FontToken font,
                                                     QWidget* parent)
    : QWidget(parent), marks_(std::move(marks)), font_(font) {
    setObjectName(QStringLiteral("sleep-battery-cutoff-ticks"));
    setFixedHeight(static_cast<int>(Geometry::tickRowHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SleepBatteryCutoffTickRow::sizeHint() const {
    // Seven marks ask for 280 by 36; a row without marks still asks for the width of one label.
    return {static_cast<int>(Geometry::labelWidth * static_cast<double>(std::max<std::size_t>(marks_.size(), 1))),
            static_cast<int>(Geometry::tickRowHeight)};
}

QSize SleepBatteryCutoffTickRow::minimumSizeHint() const {
    // The row never asks for less than 40 per label: at 280 wide, seven even marks stand about
    // 42.7 apart, so neighbouring labels don't overlap.
    return sizeHint();
}

void SleepBatteryCutoffTickRow::setValue(double value) {
    value_ = value;
    update();
}

QPointF SleepBatteryCutoffTickRow::labelCentre(std::int64_t mark) const {
    // Worked out from the current width on each call, so tap targets follow the painted labels
    // after a resize.
    return {Geometry::tickX(mark, marks_, width()), Geometry::labelCentreY};
}

void SleepBatteryCutoffTickRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(uikit::KitTheme::font(font_));
    for (const std::int64_t mark : marks_) {
        const auto style = Geometry::tickStyle(mark, value_);
        const double x = Geometry::tickX(mark, marks_, width());
        // Ticks are centred on y = 5: one of height 10 runs from 0 to 10, one of height 6 from 2
        // to 8.
        painter.fillRect(QRectF(x - Geometry::tickWidth / 2, Geometry::tickCentreY - style.height / 2,
                                Geometry::tickWidth, style.height),
                         uikit::KitTheme::color(style.tick, *this));
        painter.setPen(uikit::KitTheme::color(style.label, *this));
        // The label box runs from y = 16 to 36, the bottom of the row; mousePressEvent accepts the
        // same 40 by 20 area.
        const QRectF label(x - Geometry::labelWidth / 2, Geometry::labelCentreY - 10, Geometry::labelWidth, 20);
        painter.drawText(label, Qt::AlignCenter, QStringLiteral("%1%").arg(mark));
    }
}

void SleepBatteryCutoffTickRow::mousePressEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    for (const std::int64_t mark : marks_) {
        const QPointF centre = labelCentre(mark);
        // Edges count as hits, and where two areas overlap the earlier mark wins. A press on the
        // tick lines above y = 16 picks nothing.
        if (std::abs(at.x() - centre.x()) <= Geometry::labelWidth / 2 && std::abs(at.y() - centre.y()) <= 10) {
            emit markTapped(mark);
            return;
        }
    }
    // The base class ignores the press, so Qt offers it to the parent widget.
    QWidget::mousePressEvent(event);
}

}  // namespace quillmar::power
