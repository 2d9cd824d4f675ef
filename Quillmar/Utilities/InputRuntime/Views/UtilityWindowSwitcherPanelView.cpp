/*
 * Draws the window switcher as a frameless panel with a row of icon tiles in a scroll area. show
 * rebuilds the tiles for a session and centres the panel on the pointer's screen, select moves one
 * shared highlight and scrolls its tile into view, and close fades the panel out and then drops
 * the tiles. Fading, gliding and scrolling are separate animations kept for the panel's lifetime,
 * so a method stops those it would clash with before it sets a value directly. A click on a tile
 * goes back as its index through the callback given to show.
 */
#include "Quillmar/Utilities/InputRuntime/Views/UtilityWindowSwitcherPanelView.h"

#include <QAccessible>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/SystemSymbol.h"

namespace quillmar::utilities::views {

namespace {

constexpr double panelRadius = 26;
constexpr double verticalPadding = 18;
constexpr double horizontalPadding = 20;
constexpr double captionHeight = 36;
constexpr double highlightRadius = 15;
constexpr int fadeInMilliseconds = 120;
constexpr int fadeOutMilliseconds = 100;
constexpr int selectionMilliseconds = 140;

// Used for both measuring and painting, so captions break to the font they are drawn in.
const uikit::FontToken& captionFont() {
    static const uikit::FontToken font{.size = 14, .weight = uikit::FontToken::Weight::medium};
    return font;
}

// The selected tile's highlight: its own widget under the tiles, so a change of selection can move
// it from tile to tile instead of switching it off in one and on in the next.
class SelectionHighlight final : public QWidget {
public:
    explicit SelectionHighlight(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = uikit::KitTheme::appearance(*this) == uikit::Appearance::dark;
        const QColor primary = uikit::KitTheme::color(uikit::DS::textPri(), *this);
        QColor fill = primary;
        fill.setAlphaF(dark ? 0.25 : 0.18);
        QColor border = primary;
        border.setAlphaF(0.45);
        QPainterPath path;
        // Inset by half the 1.5-point border: the stroke is centred on the path, and its outer
        // half would be clipped at the widget's edge.
        path.addRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), highlightRadius, highlightRadius);
        painter.fillPath(path, fill);
        painter.setPen(QPen(border, 1.5));
        painter.drawPath(path);
    }
};

// The animation is returned stopped and belongs to `parent`; callers set its start and end values
// before each run.
QPropertyAnimation* easeOut(QObject* target, const QByteArray& property, int milliseconds, QObject* parent) {
    auto* animation = new QPropertyAnimation(target, property, parent);
    animation->setDuration(milliseconds);
    animation->setEasingCurve(QEasingCurve::OutQuad);
    return animation;
}

}  // namespace

UtilityWindowSwitcherTile::UtilityWindowSwitcherTile(const input::UtilityWindowSnapshot& window, QString caption,
                                                     double itemWidth, QWidget* parent)
    : QWidget(parent), caption_(std::move(caption)), itemWidth_(itemWidth) {
    // A missing or undecodable PNG leaves icon_ null, and paintEvent then draws the generic window
    // symbol.
    if (window.iconData) icon_.loadFromData(window.iconData->data(), static_cast<int>(window.iconData->size()), "PNG");
    const int width = static_cast<int>(std::lround(itemWidth));
    // Padding 4 above and below, the icon square with its 8-point margin, 7 apart, the caption.
    setFixedSize(width, static_cast<int>(std::lround(4 + (itemWidth - 14) + 7 + captionHeight + 4)));
    const QString title = QString::fromStdString(window.title);
    // The caption shows either the application or the title, so the accessible name gives both,
    // and the tooltip has the title in full when the caption is shortened.
    setAccessibleName(QString::fromStdString(window.applicationName) + ", " + title);
    setToolTip(title);
    setCursor(Qt::PointingHandCursor);
}

void UtilityWindowSwitcherTile::setSelected(bool selected) {
    // applySelection calls this on every tile; the early return limits the accessibility events to
    // tiles whose state really changes.
    if (selected_ == selected) return;
    selected_ = selected;
    QAccessible::State state;
    // This flags which state changed, not its new value, so it is true for deselection as well.
    state.selected = true;
    QAccessibleStateChangeEvent event(this, state);
    QAccessible::updateAccessibility(&event);
    update();
}

// For a tile of 120 this is a square of 106 at x 7, y 4. paintEvent draws the icon inside it, and
// the panel's highlight covers the same square.
QRectF UtilityWindowSwitcherTile::iconBox() const {
    const double side = itemWidth_ - 14;  // the icon's square of itemWidth - 30, padded by 8
    return QRectF((width() - side) / 2, 4, side, side);
}

// Gives at most two lines. The layout finds where the first one breaks, at a word boundary if
// possible and inside a word otherwise.
QStringList UtilityWindowSwitcherTile::captionLines() const {
    const QFont font = uikit::KitTheme::font(captionFont());
    // Leaves 5 points on each side, matching the rectangle paintEvent draws the lines in.
    const double lineWidth = itemWidth_ - 10;
    QTextLayout layout(caption_, font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lineWidth);
        if (lines.size() == 1) {
            // The second line takes the rest, shortened with an ellipsis when it does not fit.
            const QString rest = caption_.mid(line.textStart()).simplified();
            // simplified() turns line breaks inside a title into spaces, so the rest can be elided
            // as a single line.
            lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, static_cast<int>(lineWidth));
            break;
        }
        lines << caption_.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

void UtilityWindowSwitcherTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = iconBox();
    const QRectF iconRect = box.adjusted(8, 8, -8, -8);
    if (!icon_.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(iconRect, icon_);
    } else {
        uikit::SystemSymbol::paint(painter, iconRect, "macwindow", uikit::KitTheme::color(uikit::DS::textSec(), *this));
    }

    painter.setFont(uikit::KitTheme::font(captionFont()));
    painter.setPen(uikit::KitTheme::color(uikit::DS::textPri(), *this));
    const QFontMetricsF metrics(painter.font());
    // For a tile of 120 the captions start at 4 + 106 + 7 = 117, which leaves 36 for them and 4
    // below.
    double y = box.bottom() + 7;
    for (const QString& line : captionLines()) {
        painter.drawText(QRectF(5, y, width() - 10, metrics.height()), Qt::AlignHCenter | Qt::AlignTop, line);
        y += metrics.lineSpacing();
    }
}

void UtilityWindowSwitcherTile::mouseReleaseEvent(QMouseEvent* event) {
    // A press that slides off the tile before the button is released does not count as a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

UtilityWindowSwitcherPanelView::UtilityWindowSwitcherPanelView(bool reduceMotion, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      reduceMotion_(reduceMotion),
      row_(new QScrollArea(this)),
      strip_(new QWidget),
      highlight_(new SelectionHighlight(strip_)),
      fadeIn_(new QPropertyAnimation(this, "windowOpacity", this)),
      fadeOut_(new QPropertyAnimation(this, "windowOpacity", this)),
      scroll_(nullptr),
      glide_(easeOut(highlight_, "geometry", selectionMilliseconds, this)) {
    // The window itself is transparent, so only the rounded shape drawn in paintEvent shows and
    // the corners stay clear.
    setAttribute(Qt::WA_TranslucentBackground);
    // Together with the window flags this lets the panel appear without taking activation from the
    // application in use.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    row_->setFrameShape(QFrame::NoFrame);
    row_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    row_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    row_->setFocusPolicy(Qt::NoFocus);
    row_->viewport()->setAutoFillBackground(false);
    strip_->setAutoFillBackground(false);
    auto* layout = new QHBoxLayout(strip_);
    layout->setSpacing(0);
    layout->setContentsMargins(static_cast<int>(horizontalPadding), 0, static_cast<int>(horizontalPadding), 0);
    row_->setWidget(strip_);
    // The strip keeps its own width instead of being squeezed into the viewport; the excess is
    // what the hidden scroll bar scrolls through.
    row_->setWidgetResizable(false);
    scroll_ = easeOut(row_->horizontalScrollBar(), "value", selectionMilliseconds, this);

    fadeIn_->setDuration(fadeInMilliseconds);
    fadeIn_->setEndValue(1.0);
    fadeOut_->setDuration(fadeOutMilliseconds);
    fadeOut_->setEndValue(0.0);
    connect(fadeOut_, &QPropertyAnimation::finished, this, [this] {
        // Hidden first, because removeContent sets the opacity back to 1 and the faded panel would
        // flash up again.
        hide();
        removeContent();
    });
}

UtilityWindowSwitcherPanelView::~UtilityWindowSwitcherPanelView() = default;

// Takes effect at the next show, select or close; an animation already running is not cut short
// here.
void UtilityWindowSwitcherPanelView::setReduceMotion(bool reduceMotion) {
    reduceMotion_ = reduceMotion;
}

void UtilityWindowSwitcherPanelView::show(const std::vector<input::UtilityWindowSnapshot>& windows, int selected,
                                          std::function<void(int)> select) {
    // A panel still fading out from the last session makes way at once.
    fadeIn_->stop();
    // Stopping a fade midway does not emit finished, so its cleanup does not run and is done by
    // hand below.
    fadeOut_->stop();
    scroll_->stop();
    glide_->stop();
    hide();
    removeContent();
    // Undoes what a fading close set; otherwise the reused panel would ignore clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    click_ = std::move(select);
    // The panel opens on the screen that holds the pointer, then falls back to the primary one,
    // and to a fixed area when there is no screen at all.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect visible = screen ? screen->availableGeometry() : QRect(0, 0, 1000, 700);
    const auto layout = input::UtilityWindowSwitcherLayout::forScreen(visible.width(), windows.size());

    for (std::size_t index = 0; index < windows.size(); ++index) {
        auto* tile = new UtilityWindowSwitcherTile(
            windows[index], QString::fromStdString(input::switcherHeader(windows, index)), layout.itemWidth, strip_);
        strip_->layout()->addWidget(tile);
        connect(tile, &UtilityWindowSwitcherTile::clicked, this, [this, index] {
            if (click_) click_(static_cast<int>(index));
        });
        tiles_.push_back(tile);
    }
    // Sizes the strip to all its tiles, which sets the scroll range: thirty tiles of 68 plus the
    // two margins of 20 make 2080.
    strip_->adjustSize();
    const QSize size(static_cast<int>(std::lround(layout.panelWidth)),
                     static_cast<int>(std::lround(layout.panelHeight)));
    resize(size);
    // With tiles of 120 the panel is 196 high, so the row gets 160, enough for the tile's 157.
    row_->setGeometry(0, static_cast<int>(verticalPadding), size.width(),
                      size.height() - static_cast<int>(2 * verticalPadding));
    move(visible.center() - QPoint(size.width() / 2, size.height() / 2));
    // The first selection shows in place: nothing glides while the panel appears.
    applySelection(selected, false);
    // Set before the window is shown, so a panel that is to fade in does not appear opaque for a
    // moment.
    setWindowOpacity(reduceMotion_ ? 1.0 : 0.0);
    QWidget::show();
    raise();
    // The tiles take their places only once the panel is shown.
    highlight_->setGeometry(highlightRect(selected_));
    scrollToSelected(false);
    if (!reduceMotion_) {
        fadeIn_->setStartValue(0.0);
        fadeIn_->start();
    }
}

void UtilityWindowSwitcherPanelView::select(int index) {
    applySelection(index, isVisible() && !reduceMotion_);
}

// Tiles and highlight share the strip as parent, so adding the tile's position is enough: a tile
// at (140, 0) with its box at (7, 4) gives (147, 4). An index out of range gives an empty
// rectangle.
QRect UtilityWindowSwitcherPanelView::highlightRect(int index) const {
    if (index < 0 || index >= static_cast<int>(tiles_.size())) return {};
    const auto* tile = tiles_[static_cast<std::size_t>(index)];
    return tile->iconBox().toAlignedRect().translated(tile->pos());
}

void UtilityWindowSwitcherPanelView::applySelection(int index, bool animated) {
    if (tiles_.empty()) return;
    const int count = static_cast<int>(tiles_.size());
    // Wraps in both directions, so -1 among five tiles selects the last, number 4.
    selected_ = ((index % count) + count) % count;
    for (int tile = 0; tile < count; ++tile) tiles_[static_cast<std::size_t>(tile)]->setSelected(tile == selected_);
    const QRect target = highlightRect(selected_);
    glide_->stop();
    if (animated && highlight_->isVisible()) {
        // Starts from where the highlight is now, so a selection changed in mid-glide carries on
        // from there without a jump.
        glide_->setStartValue(highlight_->geometry());
        glide_->setEndValue(target);
        glide_->start();
    } else {
        highlight_->setGeometry(target);
        highlight_->show();
        // Kept at the bottom of the stack, or it would cover the icon it marks.
        highlight_->lower();
    }
    scrollToSelected(animated);
}

void UtilityWindowSwitcherPanelView::scrollToSelected(bool animated) {
    if (tiles_.empty()) return;
    const auto* tile = tiles_[static_cast<std::size_t>(selected_)];
    QScrollBar* bar = row_->horizontalScrollBar();
    // Centres the tile, within the bar's range. In a viewport of 1376 over a strip of 2080, tile
    // 15 has its centre at 1073 and scrolls to 385; tile 0 would give a negative value and stays
    // at 0, and late tiles stop at 704.
    const int target =
        std::clamp(tile->geometry().center().x() - row_->viewport()->width() / 2, bar->minimum(), bar->maximum());
    scroll_->stop();
    if (animated && target != bar->value()) {
        scroll_->setStartValue(bar->value());
        scroll_->setEndValue(target);
        scroll_->start();
    } else {
        bar->setValue(target);
    }
}

void UtilityWindowSwitcherPanelView::close() {
    click_ = nullptr;
    fadeIn_->stop();
    scroll_->stop();
    glide_->stop();
    // Nothing is left to fade on a hidden panel, and reduced motion skips the fade, so the cleanup
    // happens right here instead of in the finished handler.
    if (!isVisible() || reduceMotion_) {
        fadeOut_->stop();
        hide();
        removeContent();
        return;
    }
    // The fading panel no longer answers the pointer; it leaves the screen and drops its tiles
    // when the fade ends.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    for (auto* tile : tiles_) tile->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // A second close lets the running fade go on instead of starting it over.
    if (fadeOut_->state() == QAbstractAnimation::Running) return;
    // Closing during the fade-in starts from the opacity reached so far, not from 1.
    fadeOut_->setStartValue(windowOpacity());
    fadeOut_->start();
}

void UtilityWindowSwitcherPanelView::removeContent() {
    // Restores full opacity for the next session, so callers hide the panel before calling this.
    setWindowOpacity(1.0);
    highlight_->hide();
    // Out of the row at once; deleted later, since a tile's own click may have closed the panel.
    for (auto* tile : tiles_) {
        tile->hide();
        strip_->layout()->removeWidget(tile);
        tile->deleteLater();
    }
    tiles_.clear();
    selected_ = 0;
}

void UtilityWindowSwitcherPanelView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Half a point of inset keeps the 1-point border inside the window.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), panelRadius, panelRadius);
    painter.fillPath(path, uikit::KitTheme::color(uikit::DS::bg(), *this));
    painter.setPen(QPen(uikit::KitTheme::color(uikit::DS::widgetBorder(), *this), 1));
    painter.drawPath(path);
}

}  // namespace quillmar::utilities::views
