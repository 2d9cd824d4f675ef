/*
 * Draws the battery charge card and decides when it needs drawing again. New inputs, a new minute
 * or a language change lead to refresh(), which picks the records, sets the texts and colours, and
 * then lets the chart check whether its picture has changed. The chart paints a still layer with
 * scale, grid and labels, and above it the line with its marker. It reads the inputs and picked
 * records back from the owning widget, so those have to be in place before it is asked to redraw.
 */
#include "Quillmar/Power/BatteryHourlyBarsWidget.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "Quillmar/L10n/L10n.h"
#include "Quillmar/Power/BatteryHourlyBarsModel.h"
#include "Quillmar/Power/BatteryTelemetryCard.h"
#include "Quillmar/Power/PowerChartPainting.h"
#include "Quillmar/Power/PowerToneColor.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/FollowLanguage.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::power {
namespace {

using HourlyBarsRules = BatteryHourlyBarsModel;
using uikit::DS;
using uikit::KitTheme;

constexpr double kBarsLabelColumn = 34;
constexpr double kBarsColumnGap = 10;
constexpr double kTimeGap = 6;
constexpr double kTimeHeight = 12;
constexpr double kChargeMarkerRadius = 4.5;
// The plot stops this far inside the chart's right and top edges (a whole number of pixels, so
// the grid stays sharp): the newest point's marker sits on the plot's right edge (its time is
// now) and on its top edge at a full charge, and is drawn whole there.
constexpr double kPlotInset = 6;
static_assert(kPlotInset > kChargeMarkerRadius);

// The chart row: percent labels, the plot, and the time labels under it.
class ChargeChart : public QWidget {
public:
    ChargeChart(const BatteryHourlyBarsWidget& owner, const uikit::KitEnvironment& kit, const platform::Clock& clock)
        : owner_(owner), kit_(kit), clock_(clock) {
        setFixedHeight(static_cast<int>(kPlotInset + HourlyBarsRules::plotHeight + kTimeGap + kTimeHeight));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setMinimumWidth(160);
        ChartStillLayer::makeOpaque(*this);
    }

    // Asks for a repaint only when one would draw another picture: the history is handed on at
    // each reading, and the line it draws mostly stays where it was to the pixel.
    void redrawIfChanged() {
        // The still layer is compared first, so the line is laid out here only when that layer has
        // not changed.
        if (still_.holds(stillLook()) && line_.shows(lineLook(), line())) return;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        still_.drawUnder(painter, stillLook(), [this](QPainter& still) { paintStill(still, owner_.inputs()); });
        line_.drawOver(
            painter, lineLook(), line(),
            [this](QPainter& layer, const ChartLineLayer::Stretches& stretches) { paintLine(layer, stretches); });
    }

private:
    double plotLeft() const { return kBarsLabelColumn + kBarsColumnGap; }
    // At 300 pixels wide the plot gets 300 - 44 - 6 = 250. The floor of 1 keeps the width positive
    // when the chart is narrower than its margins.
    double plotWidth() const { return std::max(width() - plotLeft() - kPlotInset, 1.0); }

    ChartStillLayer::Look stillLook() const {
        // Whatever else paintStill comes to depend on has to go into this look too, or
        // redrawIfChanged would take an outdated picture for a current one.
        return ChartStillLayer::lookOf(*this, kit_.language(), static_cast<double>(owner_.inputs().targetLimit),
                                       KitTheme::color(BatteryTelemetryCard::surface(), *this));
    }
    ChartLineLayer::Look lineLook() const {
        return {.size = size(), .pixelRatio = devicePixelRatioF(), .color = KitTheme::color(DS::blue(), *this).rgba()};
    }
    // The line's stretches in the plot, where the clock puts them now.
    ChartLineLayer::Stretches line() const {
        // The clock is read at each call, so the same records move left as time passes; one that
        // has aged out of the window since it was picked is clamped to the plot's edge.
        return HourlyBarsRules::lineStretches(owner_.drawnRecords(), clock_.now(), plotWidth(),
                                              HourlyBarsRules::plotHeight);
    }

    // The line and, at its newest point, the marker.
    void paintLine(QPainter& painter, const ChartLineLayer::Stretches& stretches) const {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(plotLeft(), kPlotInset);
        const QColor color = KitTheme::color(DS::blue(), *this);
        QPen line(color, 3);
        line.setCapStyle(Qt::RoundCap);
        line.setJoinStyle(Qt::RoundJoin);
        painter.setPen(line);
        painter.setBrush(Qt::NoBrush);
        for (const auto& stretch : stretches) painter.drawPath(PowerChartPainting::polyline(stretch));
        // With no point there is nothing to mark. The records run oldest first, so the last point
        // of the last stretch is the newest.
        if (stretches.empty() || stretches.back().empty()) return;
        const ChartPoint newest = stretches.back().back();
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(newest.x, newest.y), kChargeMarkerRadius, kChargeMarkerRadius);
    }

    // The percent scale, the grid, the limit line and the time labels under the plot.
    void paintStill(QPainter& painter, const BatteryHourlyBarsWidget::Inputs& inputs) const {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setFont(PowerChartPainting::font(9, QFont::Bold));
        const double h = HourlyBarsRules::plotHeight;
        for (const int label : HourlyBarsRules::percentLabels) {
            painter.setPen(KitTheme::color(
                PowerToneColor::color(HourlyBarsRules::percentLabelTone(label, inputs.targetLimit)), *this));
            // Each label sits level with its value on the plot's scale.
            const double lineHeight = QFontMetricsF(painter.font()).height();
            // Half the line height centres the label on its value, and the clamp keeps the outer
            // ones whole: at a line height of 14, the label for 100 would start at 6 + 0 - 7 = -1
            // and is moved to 0.
            const double top = std::clamp(kPlotInset + HourlyBarsRules::y(label, h) - lineHeight / 2, 0.0,
                                          kPlotInset + h - lineHeight);
            PowerChartPainting::text(painter, QString::number(label) + "%", kBarsLabelColumn, top, Qt::AlignRight);
        }

        const double w = plotWidth();
        // The percent labels above are placed in the chart's own coordinates with the inset added
        // by hand; moving the origin before them would shift them twice.
        painter.translate(plotLeft(), kPlotInset);
        PowerChartPainting::grid(painter,
                                 PowerChartPainting::withOpacity(KitTheme::color(DS::widgetBorder(), *this), 0.85), 1,
                                 HourlyBarsRules::gridYs(h), HourlyBarsRules::gridXs(w), w, h);
        PowerChartPainting::targetLine(painter,
                                       PowerChartPainting::withOpacity(KitTheme::color(DS::green(), *this), 0.7), 1.5,
                                       HourlyBarsRules::y(static_cast<double>(inputs.targetLimit), h), w);

        painter.setFont(PowerChartPainting::font(8, QFont::Bold));
        painter.setPen(KitTheme::color(DS::textTer(), *this));
        const QStringList labels{tr("12h"), tr("9h"), tr("6h"), tr("3h"),
                                 QString::fromStdString(kit_.tr("common.now"))};
        const QFontMetricsF metrics(painter.font());
        double total = 0;
        for (const auto& label : labels) total += metrics.horizontalAdvance(label);
        // The space left over is shared among the four gaps, so the last label ends at the plot's
        // right edge: 300 wide with 100 of text gives gaps of 50. A plot too narrow for the text
        // gets gaps of 0, not negative ones that would overlap the labels.
        const double gap = std::max((w - total) / (labels.size() - 1), 0.0);
        double x = 0;
        for (const auto& label : labels) {
            PowerChartPainting::text(painter, label, x, h + kTimeGap, Qt::AlignLeft);
            x += metrics.horizontalAdvance(label) + gap;
        }
    }

    const BatteryHourlyBarsWidget& owner_;
    const uikit::KitEnvironment& kit_;
    const platform::Clock& clock_;
    ChartStillLayer still_;
    ChartLineLayer line_;
};

uikit::KitLabel* legendLabel() {
    return new uikit::KitLabel({9, uikit::FontToken::Weight::bold}, DS::textSec(), uikit::TextFit::oneLine(0.8));
}

}  // namespace

BatteryHourlyBarsWidget::BatteryHourlyBarsWidget(const uikit::KitEnvironment& kit, const platform::Clock& clock,
                                                 QWidget* parent)
    : QWidget(parent), kit_(kit), clock_(clock) {
    plot_ = new ChargeChart(*this, kit_, clock_);
    legendPercent_ = legendLabel();
    legendLimit_ = legendLabel();
    legendStatus_ =
        new uikit::KitLabel({9, uikit::FontToken::Weight::semibold}, DS::textTer(), uikit::TextFit::oneLine(0.8));
    auto* legend = new QHBoxLayout;
    legend->setSpacing(10);
    legend->addWidget(PowerChartPainting::legendEntry(legendPercent_, DS::blue(), 7, 4));
    legend->addWidget(PowerChartPainting::legendEntry(legendLimit_, DS::green(), 7, 4));
    legend->addStretch(1);
    legend->addWidget(legendStatus_);
    card_ = BatteryTelemetryCard::fill(*this, plot_, legend, 10);
    // Subscribed last, since refresh() uses the plot, the labels and the card, which all have to
    // exist before the callback can run.
    languageSubscription_ = uikit::followLanguage(kit_, [this] { refresh(); });
}

BatteryHourlyBarsWidget::~BatteryHourlyBarsWidget() = default;

void BatteryHourlyBarsWidget::setInputs(Inputs inputs) {
    // Whole minutes since the epoch: the same inputs at 10:00:05 and 10:00:50 are drawn once, and
    // at 10:01:02 again because the window has moved. drawnMinute_ starts empty, so the first call
    // gets through even with inputs equal to the defaults.
    const auto minute = std::chrono::duration_cast<std::chrono::minutes>(clock_.now().time_since_epoch()).count();
    // The panel hands the same figures again at every sensor pass; only a change is drawn.
    if (inputs == inputs_ && drawnMinute_ == minute) return;
    inputs_ = std::move(inputs);
    drawnMinute_ = minute;
    refresh();
}

void BatteryHourlyBarsWidget::refresh() {
    const std::string value = HourlyBarsRules::valueText(inputs_.currentPercent);
    // The key is chosen from the age itself, empty or not; the 0 merely gives the format an
    // argument when the age is unknown.
    const std::string subtitle =
        inputs_.stale ? l10n::L10n::format(kit_.tr(HourlyBarsRules::staleSubtitleKey(inputs_.answerAgeSeconds)),
                                           {std::to_string(inputs_.answerAgeSeconds.value_or(0))})
                      : kit_.tr(HourlyBarsRules::subtitleKey(inputs_.hasPersistentLog));
    card_->setTexts(kit_.tr("power.battery_chart.title"), value, subtitle);
    card_->setValueColor(PowerToneColor::color(HourlyBarsRules::valueTone(inputs_.currentPercent, inputs_.stale)));
    legendPercent_->setPlainText(kit_.tr("power.battery_chart.legend_percent"));
    legendLimit_->setPlainText(kit_.tr("power.battery_chart.legend_limit"));
    // Picked before redrawIfChanged(), which lays the line out from these records. The legend's
    // status goes by this count, not by the length of the history.
    drawn_ =
        HourlyBarsRules::chartRecords(inputs_.records.get(), clock_.now(), inputs_.currentPercent, inputs_.isCharging);
    legendStatus_->setPlainText(kit_.tr(HourlyBarsRules::legendStatusKey(drawn_.size())));
    plot_->setAccessibleName(QString::fromStdString(kit_.tr("power.battery_chart.title")));
    plot_->setAccessibleDescription(QString::fromStdString(value));
    // The chart's type is local to this source, so plot_ is declared as a plain QWidget; the
    // constructor stores a ChargeChart in it, which is what makes the cast valid.
    static_cast<ChargeChart*>(plot_)->redrawIfChanged();
}

}  // namespace quillmar::power
