/*
 * Shows the battery temperature card: a title, value and subtitle, a plot, and a row of time
 * captions. New inputs enter through setInputs, which drops a set that would look the same and
 * otherwise stores it and calls refresh; a language change calls refresh too. refresh writes the
 * texts and the value's colour, then asks the plot to repaint. The plot keeps no data: while
 * painting it reads inputs, tone and texts back from the widget. Scale, grid and target line come
 * from a separate still pass, with samples, marker and badge painted over them.
 */
#include "Quillmar/Power/BatteryTemperatureWidget.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <string>

#include "Quillmar/L10n/L10n.h"
#include "Quillmar/Power/BatteryHourlyBarsModel.h"
#include "Quillmar/Power/BatteryTelemetryCard.h"
#include "Quillmar/Power/BatteryTemperatureChartModel.h"
#include "Quillmar/Power/PowerChartPainting.h"
#include "Quillmar/Power/PowerToneColor.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/FollowLanguage.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::power {
namespace {

using TemperatureChartRules = BatteryTemperatureChartModel;
using HourlyBarsRules = BatteryHourlyBarsModel;
using uikit::DS;
using uikit::KitTheme;

// Scale labels are right-aligned at x = 30 and the plot starts after the gap, at x = 38.
constexpr double kChartLabelColumn = 30;
constexpr double kChartColumnGap = 8;
constexpr double kHeatMarkerRadius = 4;
// The plot stops this far inside the chart's right edge: the newest sample's marker sits on the
// plot's right edge (its time is now) and is drawn whole there.
constexpr double kHeatPlotRightInset = 5;
// With 4 and 5 there is one pixel to spare for the marker's smoothed edge; a radius of 5 would
// stop the build.
static_assert(kHeatPlotRightInset > kHeatMarkerRadius);

// Both painting passes take the plot's width from here, so the samples and the target line end at
// the same x. A chart 160 wide leaves 160 - 30 - 8 - 5 = 117; the floor of 1 keeps the width
// positive in a very narrow widget.
double heatPlotWidth(const QWidget& chart) {
    return std::max(chart.width() - kChartLabelColumn - kChartColumnGap - kHeatPlotRightInset, 1.0);
}

// Compares all that reaches the screen and leaves out the sample ids. A field added to Inputs must
// be compared here as well, or a change in that field alone is never drawn.
bool drawsTheSame(const BatteryTemperatureWidget::Inputs& a, const BatteryTemperatureWidget::Inputs& b) {
    const auto samePoint = [](const BatteryTemperatureSample& x, const BatteryTemperatureSample& y) {
        return x.value == y.value && x.timestamp == y.timestamp;
    };
    // With both end iterators given, std::equal also answers false for lists of different length,
    // so one added sample counts as a change.
    return a.currentTemp == b.currentTemp && a.targetTemp == b.targetTemp && a.stale == b.stale &&
           a.answerAgeSeconds == b.answerAgeSeconds &&
           std::equal(a.samples.begin(), a.samples.end(), b.samples.begin(), b.samples.end(), samePoint);
}

// The plot area of the card. It holds a reference to the widget, not a copy of the inputs, so the
// widget must be alive whenever this paints.
class TemperatureChart : public QWidget {
public:
    explicit TemperatureChart(const BatteryTemperatureWidget& owner) : owner_(owner) {
        setFixedHeight(static_cast<int>(TemperatureChartRules::plotHeight));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setMinimumWidth(160);
        ChartStillLayer::makeOpaque(*this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& inputs = owner_.inputs();
        const QColor tone = KitTheme::color(PowerToneColor::color(owner_.valueTone()), *this);
        QPainter painter(this);
        // Of the inputs, paintStill uses only the target temperature, which is why the look is
        // built from that and the surface colour. Another input used there would belong in the
        // look too.
        still_.drawUnder(painter,
                         ChartStillLayer::lookOf(*this, {}, inputs.targetTemp,
                                                 KitTheme::color(BatteryTelemetryCard::surface(), *this)),
                         [this, &inputs](QPainter& still) { paintStill(still, inputs); });
        painter.setRenderHint(QPainter::Antialiasing);

        // Must be the font paintStill measures with: the inset and the plot height follow from its
        // line height, and a different font would shift the samples against the grid.
        const double lineHeight = QFontMetricsF(PowerChartPainting::font(9, QFont::Bold)).height();
        const double left = kChartLabelColumn + kChartColumnGap;
        const double w = heatPlotWidth(*this);
        const double inset = TemperatureChartRules::plotInset(lineHeight);
        const double h = TemperatureChartRules::plotHeight - 2 * inset;
        painter.translate(left, inset);
        // Without samples the message takes the place of line and marker; the scale, the target
        // line and the badge are still shown.
        if (inputs.samples.empty()) {
            painter.setFont(PowerChartPainting::font(11, QFont::DemiBold));
            painter.setPen(KitTheme::color(DS::textTer(), *this));
            painter.drawText(QRectF(0, 0, w, h), Qt::AlignCenter | Qt::TextWordWrap, owner_.emptyText());
        } else {
            const auto points = TemperatureChartRules::points(inputs.samples, w, h);
            // The point count decides on the line alone. The marker below is drawn in either case,
            // so a single reading is visible.
            if (TemperatureChartRules::drawsLine(points.size())) drawLine(painter, points, tone, w, h);
            painter.setPen(Qt::NoPen);
            painter.setBrush(tone);
            // Only the height comes from the newest sample, the last in the list; x is fixed at
            // the right edge. points() has to return at least one point for a non-empty list,
            // since back() on an empty vector is undefined.
            painter.drawEllipse(QPointF(w, points.back().y), kHeatMarkerRadius, kHeatMarkerRadius);
        }

        // The target badge, over the plot's top trailing corner.
        painter.setFont(PowerChartPainting::font(9, QFont::Black));
        const QString badge = owner_.badgeText();
        // Measures the font set just above; taken before setFont, the face would be sized for
        // other text.
        const QFontMetricsF metrics(painter.font());
        // The face is the text plus 7 on each side and 3 above and below, ending at the plot's
        // right edge. A text 30 wide gives a face 44 wide that starts at w - 44, with the text at
        // w - 37.
        const QRectF face(w - metrics.horizontalAdvance(badge) - 14, 0, metrics.horizontalAdvance(badge) + 14,
                          metrics.height() + 6);
        QPainterPath rounded;
        rounded.addRoundedRect(face, 6, 6);
        painter.setPen(QPen(PowerChartPainting::withOpacity(KitTheme::color(DS::orange(), *this), 0.55), 1));
        // Almost opaque, so that a sample line passing behind the badge does not make its text
        // hard to read.
        painter.setBrush(PowerChartPainting::withOpacity(KitTheme::color(DS::bg(), *this), 0.96));
        painter.drawPath(rounded);
        painter.setPen(KitTheme::color(DS::orange(), *this));
        PowerChartPainting::text(painter, badge, face.left() + 7, face.top() + 3, Qt::AlignLeft);
    }

private:
    // The temperature scale, the grid and the target line.
    void paintStill(QPainter& painter, const BatteryTemperatureWidget::Inputs& inputs) const {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setFont(PowerChartPainting::font(9, QFont::Bold));
        const double lineHeight = QFontMetricsF(painter.font()).height();
        const auto tops = TemperatureChartRules::labelTops(TemperatureChartRules::plotHeight, lineHeight);
        for (std::size_t index = 0; index < tops.size(); ++index) {
            // Labels and tops are paired by index, so there must be at least as many labels as
            // tops.
            const int label = TemperatureChartRules::temperatureLabels[index];
            const bool target = TemperatureChartRules::isTargetLabel(label, inputs.targetTemp);
            painter.setPen(KitTheme::color(target ? DS::orange() : DS::textTer(), *this));
            PowerChartPainting::text(painter, QString::number(label) + QStringLiteral("\u00B0"), kChartLabelColumn,
                                     tops[index], Qt::AlignRight);
        }

        const double left = kChartLabelColumn + kChartColumnGap;
        const double w = heatPlotWidth(*this);
        const double inset = TemperatureChartRules::plotInset(lineHeight);
        const double h = TemperatureChartRules::plotHeight - 2 * inset;
        // From here (0, 0) is the plot's top left corner. The labels above use the chart's own
        // coordinates and have to be drawn before this shift.
        painter.translate(left, inset);
        PowerChartPainting::grid(painter,
                                 PowerChartPainting::withOpacity(KitTheme::color(DS::widgetBorder(), *this), 0.9), 1.05,
                                 TemperatureChartRules::gridYs(h), TemperatureChartRules::gridXs(w), w, h);
        PowerChartPainting::targetLine(painter,
                                       PowerChartPainting::withOpacity(KitTheme::color(DS::orange(), *this), 0.9), 1.7,
                                       TemperatureChartRules::y(inputs.targetTemp, h), w);
    }

    // Fills the area below the samples and then strokes the line over it, so the fill does not
    // cover half of the stroke's width.
    static void drawLine(QPainter& painter, const std::vector<ChartPoint>& points, const QColor& tone, double w,
                         double h) {
        QPainterPath area = PowerChartPainting::polyline(points);
        area.lineTo(w, h);
        // The area's left side drops from the first sample, not from x = 0. With a first point at
        // x = 60 in a plot 200 wide, the part left of 60 stays unfilled.
        area.lineTo(points.front().x, h);
        area.closeSubpath();
        // The gradient spans the plot, not the area, so the tint depends on height alone: 0.24
        // opaque at the top, about 0.14 halfway down and 0.04 at the bottom.
        QLinearGradient fill(0, 0, 0, h);
        fill.setColorAt(0, PowerChartPainting::withOpacity(tone, 0.24));
        fill.setColorAt(1, PowerChartPainting::withOpacity(tone, 0.04));
        painter.setPen(Qt::NoPen);
        painter.fillPath(area, fill);
        QPen line(tone, 3.2);
        line.setCapStyle(Qt::RoundCap);
        line.setJoinStyle(Qt::RoundJoin);
        painter.setPen(line);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(PowerChartPainting::polyline(points));
    }

    const BatteryTemperatureWidget& owner_;
    ChartStillLayer still_;
};

}  // namespace

BatteryTemperatureWidget::BatteryTemperatureWidget(const uikit::KitEnvironment& kit, QWidget* parent)
    : QWidget(parent), kit_(kit) {
    plot_ = new TemperatureChart(*this);
    minutesAgo_ = new uikit::KitLabel({9, uikit::FontToken::Weight::bold}, DS::textTer(), uikit::TextFit::oneLine(0.8));
    now_ = new uikit::KitLabel({9, uikit::FontToken::Weight::bold}, DS::textTer(), uikit::TextFit::oneLine(0.8));
    auto* times = new QHBoxLayout;
    times->addWidget(minutesAgo_);
    times->addStretch(1);
    times->addWidget(now_);
    card_ = BatteryTelemetryCard::fill(*this, plot_, times, 8);
    // Subscribed last because refresh uses the plot, both captions and the card. The subscription
    // is also the last member declared, so it is destroyed before the other members.
    languageSubscription_ = uikit::followLanguage(kit_, [this] { refresh(); });
}

BatteryTemperatureWidget::~BatteryTemperatureWidget() = default;

// When a set is dropped, inputs() goes on returning the earlier samples with their earlier ids. A
// first set equal to the defaults is dropped as well.
void BatteryTemperatureWidget::setInputs(Inputs inputs) {
    // The panel hands the same figures again at every sensor pass (each sample under a new
    // id); only a change is drawn.
    if (drawsTheSame(inputs, inputs_)) return;
    // Stored before refresh, which reads everything from inputs_ and takes no arguments.
    inputs_ = std::move(inputs);
    refresh();
}

QString BatteryTemperatureWidget::badgeText() const {
    return QString::fromStdString(
        TemperatureChartRules::badgeText(inputs_.targetTemp, kit_.localizer, kit_.language()));
}

QString BatteryTemperatureWidget::emptyText() const {
    return QString::fromStdString(kit_.tr("power.temperature_chart.empty"));
}

// Used for the value's colour in refresh and for the line and marker in the plot, so the two
// agree.
PowerTone BatteryTemperatureWidget::valueTone() const {
    // A last reading is no reading of the battery now: never coloured as one.
    if (inputs_.stale) return PowerTone::grey;
    return TemperatureChartRules::tone(inputs_.currentTemp, inputs_.targetTemp);
}

void BatteryTemperatureWidget::refresh() {
    const std::string value = TemperatureChartRules::valueText(inputs_.currentTemp, kit_.localizer, kit_.language());
    // Staleness is decided first: a stale reading gets the subtitle for its age, with the seconds
    // filled in (90 gives "90", an undated answer "0"). Otherwise the text depends only on whether
    // there are samples.
    const std::string subtitle =
        inputs_.stale ? l10n::L10n::format(kit_.tr(HourlyBarsRules::staleSubtitleKey(inputs_.answerAgeSeconds)),
                                           {std::to_string(inputs_.answerAgeSeconds.value_or(0))})
                      : kit_.tr(TemperatureChartRules::subtitleKey(!inputs_.samples.empty()));
    card_->setTexts(kit_.tr("power.temperature_chart.title"), value, subtitle);
    card_->setValueColor(PowerToneColor::color(valueTone()));
    minutesAgo_->setPlainText(TemperatureChartRules::minutesAgoText(kit_.localizer, kit_.language()));
    now_->setPlainText(kit_.tr("common.now"));
    plot_->setAccessibleName(QString::fromStdString(kit_.tr("power.temperature_chart.title")));
    // The plot is painted, so assistive tools get its content as text. A stale value is followed
    // by the subtitle, so it is not announced as the current temperature.
    plot_->setAccessibleDescription(QString::fromStdString(inputs_.stale ? value + " · " + subtitle : value));
    // The plot reads the inputs only while painting and does not notice new ones without this
    // call.
    plot_->update();
}

}  // namespace quillmar::power
