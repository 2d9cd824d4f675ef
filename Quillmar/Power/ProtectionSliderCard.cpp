/*
 * Draws a slider card and turns what the user does on it into value reports. The QSlider works in
 * whole step indexes while the card holds the real value; valueAt() converts one way, and edited()
 * and setValue() the other. Slider moves, the release of the knob and taps on a mark all go
 * through edited(), which brings label, slider and marks in line and then emits valueEdited.
 * Values from outside come in through setValue(), which blocks the slider's signals so that
 * showing a value is not reported as an edit.
 */
#include "Quillmar/Power/ProtectionSliderCard.h"

#include "Quillmar/UIKit/FocusedWheel.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "Quillmar/Power/PowerChartPainting.h"
#include "Quillmar/UIKit/CardSurface.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::power {
namespace {

using uikit::DS;
using uikit::KitTheme;

constexpr double kLabelWidth = 40;

// The marks under the slider: a tick and a label each; a tap on a label picks its value.
class MarksStrip : public QWidget {
public:
    MarksStrip(const PowerContractPanelModel::SliderCard& card, const ProtectionSliderCard& owner,
               std::function<void(double)> onTap)
        : card_(card), owner_(owner), onTap_(std::move(onTap)) {
        setFixedHeight(36);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }

    void setColor(const uikit::DynamicColor& color) {
        if (color == color_) return;
        color_ = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QString unit = QString::fromUtf8(card_.unit.data(), static_cast<int>(card_.unit.size()));
        // The marks are computed anew at each paint from the owner's value and the present width.
        // The strip holds no value of its own, so a changed value shows only after update().
        for (const auto& mark : PowerContractPanelModel::marks(card_, owner_.value(), width())) {
            QColor tick = KitTheme::color(mark.isCurrent ? color_ : DS::textTer(), *this);
            if (!mark.isCurrent) tick = PowerChartPainting::withOpacity(tick, mark.isEmphasized ? 0.85 : 0.45);
            painter.fillRect(QRectF(mark.x - 1, 5 - mark.tickHeight / 2, 2, mark.tickHeight), tick);
            const int weight = mark.isCurrent ? QFont::DemiBold : QFont::Normal;
            painter.setFont(PowerChartPainting::font(mark.isEmphasized ? 11 : 10, weight));
            const auto& text = mark.isCurrent ? DS::textPri() : mark.isEmphasized ? DS::textSec() : DS::textTer();
            painter.setPen(KitTheme::color(text, *this));
            // The label box is centred on the mark and runs from y 18 to 34: a mark at x 100 gets
            // x 80 to 120. mousePressEvent() tests the same box, so the two have to change
            // together.
            const QRectF box(mark.x - kLabelWidth / 2, 26 - 8, kLabelWidth, 16);
            painter.drawText(box, Qt::AlignCenter, QString::number(mark.value) + unit);
        }
    }

    void mousePressEvent(QMouseEvent* event) override {
        if (!isEnabled()) return;
        const QPointF at = event->position();
        for (const auto& mark : PowerContractPanelModel::marks(card_, owner_.value(), width())) {
            if (QRectF(mark.x - kLabelWidth / 2, 18, kLabelWidth, 16).contains(at)) {
                onTap_(mark.value);
                return;
            }
        }
    }

    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }

private:
    const PowerContractPanelModel::SliderCard& card_;
    const ProtectionSliderCard& owner_;
    std::function<void(double)> onTap_;
    uikit::DynamicColor color_;
};

}  // namespace

// Stands at the card's lower end until setValue() brings a reading. The card description and the
// kit are held by reference and have to outlive the widget.
ProtectionSliderCard::ProtectionSliderCard(const PowerContractPanelModel::SliderCard& card,
                                           const uikit::KitEnvironment& kit, QWidget* parent)
    : QWidget(parent),
      card_(card),
      kit_(kit),
      value_(card.lower),
      title_(new uikit::KitLabel({13, uikit::FontToken::Weight::semibold}, DS::textPri(), uikit::TextFit::lines(2))),
      subtitle_(new uikit::KitLabel({11}, DS::textSec(), uikit::TextFit::lines(2))),
      valueLabel_(
          new uikit::KitLabel({18, uikit::FontToken::Weight::semibold}, DS::textPri(), uikit::TextFit::oneLine())),
      slider_(new QSlider(Qt::Horizontal)) {
    setMinimumHeight(156);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The slider counts steps, not units: a range of 50 to 100 in steps of 5 gives indexes 0 to
    // 10, and index 3 stands for 65. Rounding keeps a fractional step from losing the last index
    // to floating-point error.
    const int steps = static_cast<int>(std::lround((card_.upper - card_.lower) / card_.step));
    slider_->setRange(0, steps);
    slider_->setSingleStep(1);
    slider_->setPageStep(1);
    slider_->setFocusPolicy(Qt::StrongFocus);
    uikit::takeWheelOnlyWhenFocused(*slider_);
    marks_ = new MarksStrip(card_, *this, [this](double value) { edited(value, Phase::released); });

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    auto* header = new QHBoxLayout;
    header->addLayout(texts, 1);
    header->addWidget(valueLabel_, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);
    column->addLayout(header);
    column->addWidget(slider_);
    column->addWidget(marks_);
    column->addStretch(1);

    // Every step the knob settles on is reported at once; the release says the drag is over.
    connect(slider_, &QSlider::valueChanged, this,
            [this](int index) { edited(valueAt(index), slider_->isSliderDown() ? Phase::dragging : Phase::released); });
    // A drag has already reported this value as dragging; the release reports it again so that the
    // receiver learns it is final. Key presses move the slider while it is not held down, so they
    // count as released at once.
    connect(slider_, &QSlider::sliderReleased, this, [this] { edited(valueAt(slider_->value()), Phase::released); });
    refreshTexts();
}

double ProtectionSliderCard::valueAt(int index) const {
    return card_.lower + card_.step * index;
}

void ProtectionSliderCard::edited(double value, Phase phase) {
    value_ = value;
    valueLabel_->setPlainText(PowerContractPanelModel::valueText(value_, card_.unit));
    {
        // After a tap on a mark the slider still has to move. Without the blocker that move would
        // run valueChanged and report the same edit twice.
        const QSignalBlocker blocker(slider_);
        slider_->setValue(static_cast<int>(std::lround((value - card_.lower) / card_.step)));
    }
    marks_->update();
    emit valueEdited(value, phase);
}

void ProtectionSliderCard::setValue(double value, const uikit::DynamicColor& color) {
    // The panel hands the same value again at every sensor pass: only a change is drawn (the
    // slider, its palette and the label ignore a value they already have).
    const bool sameValue = value == value_ || (std::isnan(value) && std::isnan(value_));
    value_ = value;
    color_ = color;
    const QSignalBlocker blocker(slider_);
    // A value that is not finite has no index and leaves the knob where it was. One outside the
    // range puts the knob at the nearest end, while value_ and the label keep the real figure:
    // with 50 to 100 in steps of 5, 40 gives -2, clamped to 0.
    if (std::isfinite(value))
        slider_->setValue(static_cast<int>(
            std::lround(std::clamp((value - card_.lower) / card_.step, 0.0, static_cast<double>(slider_->maximum())))));
    QPalette palette = slider_->palette();
    palette.setColor(QPalette::Highlight, KitTheme::color(color_, *this));
    slider_->setPalette(palette);
    // The header cannot name MarksStrip, so marks_ is a plain QWidget there; the constructor
    // stores nothing else in it, which makes the cast valid.
    static_cast<MarksStrip*>(marks_)->setColor(color_);
    if (!sameValue) marks_->update();
    valueLabel_->setPlainText(PowerContractPanelModel::valueText(value_, card_.unit));
}

// Looks the keys up afresh at each call. The card does not follow the language itself, so its
// owner has to call this after a change.
void ProtectionSliderCard::refreshTexts() {
    title_->setPlainText(kit_.tr(card_.titleKey));
    subtitle_->setPlainText(kit_.tr(card_.subtitleKey));
    valueLabel_->setPlainText(PowerContractPanelModel::valueText(value_, card_.unit));
    slider_->setAccessibleName(QString::fromStdString(kit_.tr(card_.titleKey)));
}

void ProtectionSliderCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    uikit::CardSurface::paint(painter, QRectF(rect()),
                              {.fill = DS::bg(), .border = DS::widgetBorder(), .cornerRadius = 12, .lineWidth = 1.25},
                              *this);
}

}  // namespace quillmar::power
