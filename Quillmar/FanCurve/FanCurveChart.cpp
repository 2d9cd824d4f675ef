/*
 * Paints the fan curve and turns pointer and key input into requests to the page model. Curve
 * values are read from the model again for each paint and hit test; the only interaction state
 * kept here is the handle being dragged. Painting, dragging and knob placement share one
 * chartSize(), so a point is drawn where it can be grabbed. A press picks the handle, and later
 * moves send locations to the model until a release clears it. After the curve changes, refresh()
 * is needed: a plain update() repaints the points but leaves the knobs where they were.
 */
#include "Quillmar/FanCurve/FanCurveChart.h"

#include <QHelpEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QResizeEvent>
#include <QToolTip>
#include <cmath>

#include "Quillmar/FanCurve/CurveHandleKnob.h"
#include "Quillmar/FanCurve/FanCurveOverviewModel.h"
#include "Quillmar/FanCurve/FanPageModel.h"
#include "Quillmar/FanCurve/FanViewColors.h"
#include "Quillmar/L10n/L10n.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::fanpage {
namespace {

using uikit::DS;
using uikit::DynamicColor;
using uikit::FontToken;
using uikit::KitTheme;
using Weight = FontToken::Weight;

constexpr double kCornerRadius = 10;
// These diameters match the pointer's reach in FanCurveGeometry: half of 34 is kHandleHitRadius
// (17) and half of 19 is kAnchorHitRadius (9.5). Change them together, or points react outside
// what is drawn.
constexpr double kAnchorSide = 19;
constexpr double kHaloSide = 34;
constexpr double kCoreSide = 15;

QPointF qt(FanCurveGeometry::Point point) {
    return {point.x, point.y};
}

QFont kitFont(double size, Weight weight) {
    return KitTheme::font(FontToken{.size = size, .weight = weight});
}

QRectF centredRect(QPointF center, double side) {
    return {center.x() - side / 2, center.y() - side / 2, side, side};
}

// One line of text centred on a point.
void drawCentred(QPainter& painter, QPointF center, const QString& text) {
    // drawText takes the baseline, not the middle of the text. With an ascent of 9 and a descent
    // of 3 the baseline goes 3 below the centre, so the text reaches 6 above and 6 below it.
    const QFontMetricsF metrics(painter.font());
    const double width = metrics.horizontalAdvance(text);
    painter.drawText(QPointF(center.x() - width / 2, center.y() + (metrics.ascent() - metrics.descent()) / 2), text);
}

}  // namespace

FanCurveChart::FanCurveChart(FanPageModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    // Without tracking, moves arrive only while a button is held, and the open-hand cursor over a
    // handle would not appear.
    setMouseTracking(true);
    // The corners outside the rounded clip are left unpainted, so Qt must draw what lies behind
    // the widget first.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A new temperature moves only the marker, so a repaint is enough and the knobs stay in place.
    temperature_ = model_.observeTemperature([this] { update(); });
    for (const CurveHandle handle : {CurveHandle::current, CurveHandle::work, CurveHandle::high}) {
        knobs_.push_back(new CurveHandleKnob(
            handle,
            [this](CurveHandle moved, double temperatureStep, double fanPercentStep) {
                // Key steps go to the model just as drags do; the chart changes no value itself.
                model_.stepHandle(moved, temperatureStep, fanPercentStep);
            },
            this));
    }
    placeKnobs();
}

void FanCurveChart::refresh() {
    placeKnobs();
    update();
}

void FanCurveChart::resizeEvent(QResizeEvent* event) {
    // Point positions depend on the width, so every resize has to move the knobs along with the
    // painted points.
    QWidget::resizeEvent(event);
    placeKnobs();
}

// The handles exist only while the curve is drawn; in the macOS default mode, or where fan
// control is not offered, they are no Tab stops either.
void FanCurveChart::placeKnobs() {
    const bool shown = !model_.isMacOSDefault() && model_.fanControlsExecutable();
    const QString help = QString::fromStdString(model_.tr("fan.help.keyboard_point"));
    for (CurveHandleKnob* knob : knobs_) {
        if (!shown) {
            knob->setVisible(false);
            continue;
        }
        // The anchor is worked out afresh from the model's bands, so position, spoken name and
        // help text all describe the same current values.
        const CurveAnchor anchor = CurveHandleRules::anchorOf(model_.bands(), knob->handle());
        const QString name =
            QString::fromStdString(CurveHandleRules::accessibleName(anchor, model_.localizer(), model_.language()));
        knob->place(positionOf(anchor.temperature, anchor.fanPercent), name,
                    QString::fromStdString(l10n::L10n::format(help.toStdString(), {anchor.label})));
    }
}

QSize FanCurveChart::sizeHint() const {
    return {600, static_cast<int>(FanCurveGeometry::kChartHeight)};
}

QSize FanCurveChart::minimumSizeHint() const {
    // 218 is the narrowest chart whose plot still fits: less the 78 of side margins it leaves 140,
    // the least width plotRect gives. Keep it in step with those margins.
    return {218, static_cast<int>(FanCurveGeometry::kChartHeight)};
}

FanCurveGeometry::Size FanCurveChart::chartSize() const {
    // The height is the constant, not height(), so painting and hit testing stay in one coordinate
    // system even if a layout gives the widget another height.
    return {static_cast<double>(width()), FanCurveGeometry::kChartHeight};
}

QPointF FanCurveChart::positionOf(double temperature, double fanPercent) const {
    return qt(FanCurveGeometry::pointPosition(temperature, fanPercent, chartSize()));
}

void FanCurveChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool macOSDefault = model_.isMacOSDefault();

    QPainterPath frame;
    frame.addRoundedRect(QRectF(0, 0, width(), FanCurveGeometry::kChartHeight), kCornerRadius, kCornerRadius);
    // Set before anything is painted, so that the square background fill and the danger zone are
    // cut to the rounded corners.
    painter.setClipPath(frame);
    paintChartBackground(painter, macOSDefault);
    if (macOSDefault) {
        paintNotice(painter);
    } else {
        paintCurve(painter);
        paintPoints(painter);
        paintMarker(painter);
    }
    // The outline last, under the same clip, which cuts its outer half.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(KitTheme::color(DS::widgetBorder(), *this), 1.2));
    painter.drawPath(frame);
}

void FanCurveChart::paintChartBackground(QPainter& painter, bool macOSDefault) const {
    const auto size = chartSize();
    painter.fillRect(QRectF(0, 0, size.width, size.height), KitTheme::color(DS::bg(), *this));

    painter.setPen(QPen(KitTheme::color(DS::widgetBorder().opacity(0.9), *this), 1.05));
    for (const auto& line : FanCurveGeometry::grid(size)) painter.drawLine(qt(line.from), qt(line.to));

    const auto zone = FanCurveGeometry::dangerZone(size);
    // The zone is grey while macOS runs the fans and red when the curve is in use. Its low opacity
    // keeps the grid lines beneath it visible.
    const DynamicColor zoneColor = macOSDefault ? DS::grey().opacity(0.08) : DS::red().opacity(0.12);
    // Drops the grid's pen, which would otherwise outline the zone.
    painter.setPen(Qt::NoPen);
    painter.setBrush(KitTheme::color(zoneColor, *this));
    painter.drawRoundedRect(QRectF(zone.left, zone.top, zone.width, zone.height), 10, 10);

    painter.setFont(kitFont(9, Weight::regular));
    painter.setPen(KitTheme::color(DS::textTer(), *this));
    for (const auto& label : FanCurveGeometry::axisLabels(size))
        drawCentred(painter, qt(label.center), QString::fromStdString(label.text));
}

void FanCurveChart::paintNotice(QPainter& painter) const {
    const auto overview = model_.overview();
    QFont titleFont = kitFont(26, Weight::bold);
    titleFont.setWeight(QFont::Black);
    const QFont subtitleFont = kitFont(12, Weight::bold);
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF subtitleMetrics(subtitleFont);
    // Room for one title line, a gap of 6 and two subtitle lines: with line heights of 32 and 15
    // that is 32 + 6 + 30 = 68. The gap and the two lines appear again in subtitleBox below and
    // must match.
    const auto rect =
        FanCurveGeometry::noticeRect(chartSize(), titleMetrics.height() + 6 + subtitleMetrics.height() * 2);
    const QRectF box(rect.left, rect.top, rect.width, rect.height);

    painter.setFont(titleFont);
    painter.setPen(KitTheme::color(DS::textPri().opacity(0.92), *this));
    const QRectF titleBox(box.left(), box.top(), box.width(), titleMetrics.height());
    // The title stays on one line and is shortened with an ellipsis when a translation is wider
    // than the box; the subtitle wraps instead.
    painter.drawText(
        titleBox, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
        titleMetrics.elidedText(QString::fromStdString(overview.noticeTitle()), Qt::ElideRight, box.width()));
    painter.setFont(subtitleFont);
    painter.setPen(KitTheme::color(DS::textSec(), *this));
    const QRectF subtitleBox(box.left(), titleBox.bottom() + 6, box.width(), subtitleMetrics.height() * 2);
    painter.drawText(subtitleBox, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                     QString::fromStdString(overview.noticeSubtitle()));
}

void FanCurveChart::paintCurve(QPainter& painter) const {
    const auto overview = model_.overview();
    QPainterPath curve;
    bool first = true;
    for (const auto& point : overview.draftPoints()) {
        const QPointF at = positionOf(point.temperature, point.fanPercent);
        // The first point needs moveTo, since a QPainterPath otherwise starts at (0, 0) and the
        // curve would gain a line from the chart's corner. Without points the path stays empty and
        // nothing is drawn.
        if (first)
            curve.moveTo(at);
        else
            curve.lineTo(at);
        first = false;
    }
    // The gradient spans the whole widget rather than the curve, so a colour belongs to a place on
    // the temperature axis and does not shift when points move.
    QLinearGradient gradient(0, 0, width(), 0);
    gradient.setColorAt(0, KitTheme::color(DS::cyan(), *this));
    gradient.setColorAt(0.5, KitTheme::color(DS::blue(), *this));
    gradient.setColorAt(1, KitTheme::color(DS::orange(), *this));
    // The background left its zone brush set, and drawPath would fill the area under the curve
    // with it.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QBrush(gradient), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(curve);
}

void FanCurveChart::paintPoints(QPainter& painter) const {
    const QFont valueFont = kitFont(10, Weight::medium);
    const QFont labelFont = kitFont(9, Weight::medium);
    // Later anchors are painted over earlier ones. The hit tests walk the same list backwards to
    // match, so the order matters to both.
    for (const CurveAnchor& anchor : model_.curveAnchors()) {
        const QPointF center = positionOf(anchor.temperature, anchor.fanPercent);
        const DynamicColor& color = FanViewColors::of(anchor.color);
        painter.setPen(Qt::NoPen);
        if (anchor.handle) {
            painter.setBrush(KitTheme::color(color.opacity(0.22), *this));
            painter.drawEllipse(centredRect(center, kHaloSide));
            // The core's glow: its colour fading out over 8 points around it.
            QRadialGradient glow(center, kCoreSide / 2 + 8);
            glow.setColorAt(0, KitTheme::color(color.opacity(0.55), *this));
            glow.setColorAt(1, Qt::transparent);
            painter.setBrush(glow);
            painter.drawEllipse(centredRect(center, kCoreSide + 16));
            painter.setBrush(KitTheme::color(color, *this));
            painter.drawEllipse(centredRect(center, kCoreSide));
        } else {
            painter.setBrush(KitTheme::color(DS::bg().opacity(0.9), *this));
            painter.setPen(QPen(KitTheme::color(color.opacity(0.85), *this), 2));
            // The pen of 2 is centred on the outline and adds 1 on each side, so a circle of 17
            // comes out 19 wide.
            painter.drawEllipse(centredRect(center, kAnchorSide - 2));
        }
        if (!anchor.showsTexts) continue;
        painter.setFont(valueFont);
        painter.setPen(KitTheme::color(color, *this));
        drawCentred(painter, center - QPointF(0, anchor.valueTextLift),
                    QString::fromStdString(CurveHandleRules::valueText(anchor.temperature, anchor.fanPercent)));
        painter.setFont(labelFont);
        painter.setPen(KitTheme::color(DS::textSec(), *this));
        drawCentred(painter, center + QPointF(0, anchor.labelDrop), QString::fromStdString(anchor.label));
    }
}

void FanCurveChart::paintMarker(QPainter& painter) const {
    const auto marker = model_.overview().marker(chartSize());
    if (!marker) return;
    QPen guide(KitTheme::color(DS::green().opacity(0.42), *this), 1.2);
    // Qt counts dashes in pen widths, so dividing by the width of 1.2 gives dashes and gaps of 5
    // points. A new pen width must be changed here too.
    guide.setDashPattern({5 / 1.2, 5 / 1.2});
    painter.setPen(guide);
    painter.drawLine(qt(marker->guide.from), qt(marker->guide.to));

    const QFont textFont = kitFont(10, Weight::medium);
    const QFontMetricsF metrics(textFont);
    constexpr double kLineSpacing = 2;
    double textWidth = 0;
    for (const auto& line : marker->lines)
        textWidth = std::max(textWidth, metrics.horizontalAdvance(QString::fromStdString(line)));
    const double textHeight =
        metrics.height() * static_cast<double>(marker->lines.size()) + kLineSpacing * (marker->lines.size() - 1);
    const QRectF box(marker->boxCenter.x - textWidth / 2 - 8, marker->boxCenter.y - textHeight / 2 - 5, textWidth + 16,
                     textHeight + 10);
    painter.setBrush(KitTheme::color(DS::bg().opacity(0.92), *this));
    painter.setPen(QPen(KitTheme::color(DS::green().opacity(0.55), *this), 1));
    painter.drawRoundedRect(box, 7, 7);
    painter.setFont(textFont);
    painter.setPen(KitTheme::color(DS::green(), *this));
    // Text is placed by its baseline, hence the padding plus the ascent for the first line.
    double y = box.top() + 5 + metrics.ascent();
    for (const auto& line : marker->lines) {
        painter.drawText(QPointF(box.left() + 8, y), QString::fromStdString(line));
        y += metrics.height() + kLineSpacing;
    }
}

// Unlike FanCurveGeometry::handleAt, this returns fixed anchors as well, because they have
// tooltips too. It searches from the last drawn point, so the one on top wins.
std::optional<CurveAnchor> FanCurveChart::anchorAt(QPointF location) const {
    const auto anchors = model_.curveAnchors();
    for (auto anchor = anchors.rbegin(); anchor != anchors.rend(); ++anchor) {
        const QPointF center = positionOf(anchor->temperature, anchor->fanPercent);
        const double radius = anchor->handle ? FanCurveGeometry::kHandleHitRadius : FanCurveGeometry::kAnchorHitRadius;
        if (std::hypot(location.x() - center.x(), location.y() - center.y()) <= radius) return *anchor;
    }
    return std::nullopt;
}

bool FanCurveChart::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    auto* help = static_cast<QHelpEvent*>(event);
    // In the macOS default mode no points are painted, so none may answer with a tooltip.
    const auto anchor = model_.isMacOSDefault() ? std::nullopt : anchorAt(help->pos());
    if (!anchor) {
        QToolTip::hideText();
        // An ignored tooltip event goes on to the parent widget, which may have a tooltip of its
        // own.
        event->ignore();
        return true;
    }
    QToolTip::showText(help->globalPos(), QString::fromStdString(model_.overview().helpText(*anchor)), this);
    return true;
}

void FanCurveChart::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || model_.isMacOSDefault()) return QWidget::mousePressEvent(event);
    const QPointF at = event->position();
    dragging_ = FanCurveGeometry::handleAt({at.x(), at.y()}, model_.curveAnchors(), chartSize());
    // A press on empty plot or on a fixed anchor gives no handle and takes the default handling,
    // so a parent can still receive it.
    if (!dragging_) return QWidget::mousePressEvent(event);
    // The drag starts on the press itself: the handle follows the pointer from there.
    drag(at);
}

void FanCurveChart::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    // Both tests are needed: with tracking on, moves also arrive when no button is down, and a
    // left-button drag may have begun away from any handle.
    if (dragging_ && (event->buttons() & Qt::LeftButton)) return drag(at);
    const bool overHandle =
        !model_.isMacOSDefault() && FanCurveGeometry::handleAt({at.x(), at.y()}, model_.curveAnchors(), chartSize());
    setCursor(overHandle ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

void FanCurveChart::mouseReleaseEvent(QMouseEvent* event) {
    dragging_.reset();
    QWidget::mouseReleaseEvent(event);
}

void FanCurveChart::drag(QPointF location) {
    setCursor(Qt::ClosedHandCursor);
    // Callers must have set dragging_ first, as it is dereferenced unchecked. The chart size goes
    // along because the location means a temperature and a speed only relative to it.
    model_.dragHandle(*dragging_, {location.x(), location.y()}, chartSize());
}

}  // namespace quillmar::fanpage
