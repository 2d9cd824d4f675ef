/*
 * Draws the card for the day's power: a header with average, peak and current watts, a plot with a
 * band below it, time captions and a legend. setSnapshot stores the figures and calls refresh,
 * which writes the texts and asks the plot row to repaint; a language change calls refresh too.
 * The plot row takes the snapshot from the chart and the time from the clock at each paint, so its
 * right edge is the moment of painting. The card's background is painted by the chart itself,
 * beneath its child widgets.
 */
#include "Quillmar/Power/OnlyPowerEnergyChart.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <chrono>

#include "Quillmar/Power/OnlyPowerEnergyChartModel.h"
#include "Quillmar/Power/PowerChartPainting.h"
#include "Quillmar/Power/PowerToneColor.h"
#include "Quillmar/UIKit/CardSurface.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/FollowLanguage.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::power {
namespace {

using EnergyChartRules = OnlyPowerEnergyChartModel;
using uikit::DS;
using uikit::KitLabel;
using uikit::KitTheme;

// The plot begins at 34 + 8 = 42. The captions and the legend below use the same sum as their left
// margin, which keeps them in line with it.
constexpr double kAxisWidth = 34;
constexpr double kAxisGap = 8;
constexpr double kBandGap = 6;
constexpr double kBandHeight = 5;

// Keeps fractions of a second, and as a plain number it can serve as an end of the time axis.
double epochSeconds(platform::Clock::WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// Scale labels, plot and source band.
class PlotRow : public QWidget {
public:
    // Takes its own copy of the day-start function, but only references to the chart and the
    // clock, which must be alive whenever this paints.
    PlotRow(const OnlyPowerEnergyChart& owner, const platform::Clock& clock, OnlyPowerEnergyChart::StartOfDay start)
        : owner_(owner), clock_(clock), startOfDay_(std::move(start)) {
        // Plot, gap and band together; the band is drawn below the plot and would be cut off if
        // its 6 + 5 were not counted.
        setFixedHeight(static_cast<int>(EnergyChartRules::plotHeight + kBandGap + kBandHeight));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setMinimumWidth(200);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& snapshot = owner_.snapshot();
        const auto samples = EnergyChartRules::chartSamples(snapshot);
        // One maximum serves the labels, the average line and the samples, so all three are on the
        // same scale.
        const double top = EnergyChartRules::chartMaximumPower(samples);
        // Read once for both ends of the axis. With two readings, a paint at midnight could pair
        // the start of one day with a time in the next.
        const auto now = clock_.now();
        const EnergyChartRules::TimeAxis axis{epochSeconds(startOfDay_(now)), epochSeconds(now)};
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);

        const auto labels = EnergyChartRules::yAxisLabels(top);
        painter.setFont(PowerChartPainting::font(10, QFont::Normal));
        painter.setPen(KitTheme::color(DS::textTer(), *this));
        const double h = EnergyChartRules::plotHeight;
        const double lineHeight = QFontMetricsF(painter.font()).height();
        PowerChartPainting::text(painter, QString::fromStdString(labels[0]), kAxisWidth, 0, Qt::AlignRight);
        PowerChartPainting::text(painter, QString::fromStdString(labels[1]), kAxisWidth, (h - lineHeight) / 2,
                                 Qt::AlignRight);
        PowerChartPainting::text(painter, QString::fromStdString(labels[2]), kAxisWidth, h - lineHeight,
                                 Qt::AlignRight);

        const double left = kAxisWidth + kAxisGap;
        // At the minimum width of 200 this leaves 158; the floor of 1 keeps the width positive.
        const double w = std::max(width() - left, 1.0);
        // The scale labels are drawn before this shift, in the row's own coordinates. Everything
        // after it, the band included, counts x from the plot's left edge.
        painter.translate(left, 0);
        painter.setPen(QPen(PowerChartPainting::withOpacity(KitTheme::color(DS::widgetBorder(), *this), 0.82), 1));
        for (double y : EnergyChartRules::gridLines(h)) painter.drawLine(QPointF(0, y), QPointF(w, y));
        for (double x : EnergyChartRules::gridLines(w)) painter.drawLine(QPointF(x, 0), QPointF(x, h));

        // One sample makes no line, so the message stands in until there are two. The grid above
        // and the band below are drawn either way.
        if (samples.size() < 2) {
            painter.setFont(PowerChartPainting::font(12, QFont::Normal));
            painter.setPen(KitTheme::color(DS::textTer(), *this));
            painter.drawText(QRectF(0, 0, w, h), Qt::AlignCenter | Qt::TextWordWrap, owner_.collectingText());
        } else {
            // The average is optional, and without one there is no dashed line. It is drawn before
            // the samples so that their line lies on top.
            if (snapshot.averagePowerWatts) {
                QPen average(PowerChartPainting::withOpacity(KitTheme::color(DS::blue(), *this), 0.48), 1);
                // Qt counts dashes in pen widths; at width 1 this is 4 pixels on and 4 off.
                average.setDashPattern({4, 4});
                painter.setPen(average);
                const double y = EnergyChartRules::powerY(snapshot.averagePowerWatts, top, h);
                painter.drawLine(QPointF(0, y), QPointF(w, y));
            }
            QPen line(PowerChartPainting::withOpacity(KitTheme::color(DS::green(), *this), 0.9), 2);
            line.setCapStyle(Qt::RoundCap);
            line.setJoinStyle(Qt::RoundJoin);
            painter.setPen(line);
            painter.setBrush(Qt::NoBrush);
            // Each stretch is a path of its own, so no line is drawn from the end of one to the
            // start of the next.
            for (const auto& stretch : EnergyChartRules::lineStretches(samples, axis, w, h, top))
                painter.drawPath(PowerChartPainting::polyline(stretch));
            // Placed by the sample's own time, so the dot marks the newest sample and not
            // necessarily the right edge. back() is valid here because there are at least two
            // samples.
            const auto last = EnergyChartRules::chartPoint(samples.back(), axis, w, h, top);
            painter.setPen(Qt::NoPen);
            painter.setBrush(KitTheme::color(DS::green(), *this));
            painter.drawEllipse(QPointF(last.x, last.y), 2.5, 2.5);
        }

        const QRectF band(0, h + kBandGap, w, kBandHeight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(PowerChartPainting::withOpacity(KitTheme::color(DS::widgetBorder(), *this), 0.65));
        // The pale band goes first over the full width and stays visible wherever no segment
        // covers it.
        painter.drawRoundedRect(band, kBandHeight / 2, kBandHeight / 2);
        for (const auto& segment : EnergyChartRules::bandSegments(samples, axis, w)) {
            QColor colour = KitTheme::color(PowerToneColor::color(segment.tone), *this);
            // Dimmed segments keep the hue of their tone and differ only in opacity.
            if (segment.dimmed) colour = PowerChartPainting::withOpacity(colour, 0.55);
            painter.setBrush(colour);
            painter.drawRoundedRect(QRectF(segment.x, band.top(), segment.width, kBandHeight), kBandHeight / 2,
                                    kBandHeight / 2);
        }
    }

private:
    const OnlyPowerEnergyChart& owner_;
    const platform::Clock& clock_;
    OnlyPowerEnergyChart::StartOfDay startOfDay_;
};

KitLabel* caption() {
    return new KitLabel(DS::caption(), DS::textTer(), uikit::TextFit::oneLine(0.8));
}

// Stacks a caption over its value, both right-aligned. The returned layout has no owner until the
// caller adds it to another one.
QVBoxLayout* summary(KitLabel* captionLabel, KitLabel* value) {
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    captionLabel->setTextAlignment(Qt::AlignRight);
    value->setTextAlignment(Qt::AlignRight);
    // Keeps a column from becoming very narrow when both caption and value are short.
    captionLabel->setMinimumWidth(52);
    column->addWidget(captionLabel);
    column->addWidget(value);
    return column;
}

}  // namespace

OnlyPowerEnergyChart::OnlyPowerEnergyChart(const uikit::KitEnvironment& kit, const platform::Clock& clock,
                                           StartOfDay startOfDay, QWidget* parent)
    : QWidget(parent), kit_(kit), clock_(clock), startOfDay_(std::move(startOfDay)) {
    title_ = new KitLabel(DS::cardTitle(), DS::textPri(), uikit::TextFit::lines(2));
    caption_ = new KitLabel(DS::caption(), DS::textTer(), uikit::TextFit::lines(2));
    averageCaption_ = caption();
    average_ = new KitLabel(DS::metric(), DS::textPri(), uikit::TextFit::oneLine());
    peakCaption_ = caption();
    peak_ = new KitLabel(DS::metric(), DS::textPri(), uikit::TextFit::oneLine());
    currentCaption_ = caption();
    current_ = new KitLabel({24, uikit::FontToken::Weight::bold}, DS::green(), uikit::TextFit::oneLine());
    // Made after the constructor's initialisers have run, since it copies startOfDay_ and refers
    // back to this chart.
    plotRow_ = new PlotRow(*this, clock_, startOfDay_);
    dayStart_ = caption();
    now_ = caption();
    legendAdapter_ = caption();
    legendBattery_ = caption();
    legendAverage_ = caption();

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(title_);
    texts->addWidget(caption_);
    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    // The stretch of 1 gives spare width to the title and subtitle, which keeps the three
    // summaries at the right.
    header->addLayout(texts, 1);
    header->addLayout(summary(averageCaption_, average_));
    header->addLayout(summary(peakCaption_, peak_));
    header->addLayout(summary(currentCaption_, current_));

    auto* times = new QHBoxLayout;
    times->setContentsMargins(static_cast<int>(kAxisWidth + kAxisGap), 0, 0, 0);
    times->addWidget(dayStart_);
    // Pushes the two captions apart, to the plot's left and right edges, where the time axis
    // begins and ends.
    times->addStretch(1);
    times->addWidget(now_);
    auto* legend = new QHBoxLayout;
    legend->setContentsMargins(static_cast<int>(kAxisWidth + kAxisGap), 0, 0, 0);
    legend->setSpacing(14);
    legend->addWidget(PowerChartPainting::legendEntry(legendAdapter_, DS::green(), 6, 5));
    legend->addWidget(PowerChartPainting::legendEntry(legendBattery_, DS::orange(), 6, 5));
    legend->addWidget(PowerChartPainting::legendEntry(legendAverage_, DS::blue().opacity(0.7), 6, 5));
    legend->addStretch(1);

    // Installed on the chart, so the widgets and layouts added below become its children and are
    // deleted with it.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    column->addLayout(header);
    column->addWidget(plotRow_);
    column->addLayout(times);
    column->addLayout(legend);
    // Comes last because refresh writes to every label and to the plot row, all of which must
    // exist by then.
    languageSubscription_ = uikit::followLanguage(kit_, [this] { refresh(); });
}

OnlyPowerEnergyChart::~OnlyPowerEnergyChart() = default;

// Snapshots are not compared with the one before: each call rewrites the texts and queues a
// repaint.
void OnlyPowerEnergyChart::setSnapshot(const OnlyPowerEnergySnapshot& snapshot) {
    snapshot_ = snapshot;
    refresh();
}

QString OnlyPowerEnergyChart::collectingText() const {
    return QString::fromStdString(kit_.tr("power.energy.collecting"));
}

void OnlyPowerEnergyChart::refresh() {
    // Built once for the subtitle and for the accessible description, so both give the same
    // percentage.
    const auto coverage =
        std::to_string(EnergyChartRules::coveragePercent(snapshot_.coveredHours, snapshot_.elapsedHours)) + "%";
    title_->setPlainText(kit_.tr("power.energy.chart.title"));
    caption_->setPlainText(kit_.tr("power.energy.chart.subtitle") + " \u00B7 " + kit_.tr("power.energy.coverage") +
                           " " + coverage);
    averageCaption_->setPlainText(kit_.tr("power.energy.average"));
    average_->setPlainText(EnergyChartRules::wattsText(snapshot_.averagePowerWatts));
    peakCaption_->setPlainText(kit_.tr("power.energy.peak"));
    peak_->setPlainText(EnergyChartRules::wattsText(snapshot_.peakPowerWatts));
    currentCaption_->setPlainText(kit_.tr("power.energy.current"));
    current_->setPlainText(EnergyChartRules::wattsText(snapshot_.currentPowerWatts));
    dayStart_->setPlainText(kit_.tr("power.energy.chart.day_start"));
    now_->setPlainText(kit_.tr("common.now"));
    legendAdapter_->setPlainText(kit_.tr("power.energy.adapter_state"));
    legendBattery_->setPlainText(kit_.tr("power.energy.battery_state"));
    legendAverage_->setPlainText(kit_.tr("power.energy.average"));
    plotRow_->setAccessibleName(QString::fromStdString(kit_.tr("power.energy.chart.title")));
    // The plot is only painted, so assistive tools are given the current power and the coverage as
    // text instead.
    plotRow_->setAccessibleDescription(QString::fromStdString(EnergyChartRules::wattsText(snapshot_.currentPowerWatts) +
                                                              ", " + kit_.tr("power.energy.coverage") + " " +
                                                              coverage));
    // The plot row keeps no figures and has to be told when the chart's snapshot or language has
    // changed. update() queues the paint, so several calls in a row can end in one.
    plotRow_->update();
}

// Qt paints a parent before its children, so the surface lies behind the labels and the plot.
void OnlyPowerEnergyChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    uikit::CardSurface::paint(painter, QRectF(rect()),
                              {.fill = DS::interactiveSurface(), .border = DS::widgetBorder(), .cornerRadius = 12},
                              *this);
}

}  // namespace quillmar::power
