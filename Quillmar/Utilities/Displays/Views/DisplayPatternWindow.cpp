/*
 * Shows test images and the adjustment walkthrough full screen on one chosen display. A
 * presentation closes the window already up, looks up the screen, builds the canvas for the
 * requested content and hands it to a new window, which owns it from then on. Input goes to the
 * canvas, which steps through its patterns and asks to close through a callback. Closing hides the
 * window at once and deletes it later, since the request can come from inside the canvas's own
 * event handler.
 */
#include "Quillmar/Utilities/Displays/Views/DisplayPatternWindow.h"

#include "Quillmar/Utilities/Displays/Views/DisplayAdjustmentCanvas.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <utility>

namespace quillmar::utilities::views {

namespace {

using displays::DisplayTestPattern;

QColor srgb(double red, double green, double blue) {
    return QColor::fromRgbF(red, green, blue);
}

// The canvas's coordinates have their origin at the bottom left; Qt's at the top left.
QRectF flipped(const displays::PatternRect& rect, double height) {
    // On a canvas 1080 high, a rect at y 0 with height 100 gets the top edge 1080 - 0 - 100 = 980,
    // so it rests on the bottom.
    return {rect.x, height - rect.y - rect.height, rect.width, rect.height};
}

}  // namespace

PatternCanvas::PatternCanvas(QWidget* parent) : QWidget(parent) {
    // Qt erases nothing before an opaque paint, so paintEvent has to cover the whole area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
}

void PatternCanvas::setPattern(DisplayTestPattern pattern) {
    pattern_ = pattern;
    update();
}

void PatternCanvas::paintEvent(QPaintEvent*) {
    const double w = width();
    const double h = height();
    if (w <= 0 || h <= 0) return;
    QPainter painter(this);
    // A solid pattern is one fill and needs none of the drawing below.
    if (const auto solid = displays::solidColor(pattern_)) {
        painter.fillRect(rect(), srgb(solid->red, solid->green, solid->blue));
        return;
    }
    // The black base covers whatever the bands or lines leave open, and is the whole image for a
    // pattern without a case.
    painter.fillRect(rect(), Qt::black);
    switch (pattern_) {
        case DisplayTestPattern::graySteps:
            for (const auto& band : displays::grayStepBands(w, h))
                painter.fillRect(flipped(band.rect, h), srgb(band.gray, band.gray, band.gray));
            break;
        case DisplayTestPattern::gradient: {
            QLinearGradient gradient(0, 0, w, 0);
            gradient.setColorAt(0, Qt::black);
            gradient.setColorAt(1, Qt::white);
            painter.fillRect(rect(), gradient);
            break;
        }
        case DisplayTestPattern::grid: {
            // A one-pixel line on the far edge would fall just outside the last pixel column
            // or row; it is drawn on that column or row instead, so every edge shows its line.
            const auto px = [w](double x) { return std::min(x, w - 1); };
            const auto py = [h](double y) { return std::min(h - y, h - 1); };
            QPainterPath path;
            for (const auto& line : displays::gridLines(w, h)) {
                path.moveTo(px(line.x1), py(line.y1));
                path.lineTo(px(line.x2), py(line.y2));
            }
            painter.strokePath(path, QPen(Qt::white, 1));
            break;
        }
        default:
            break;
    }
}

void PatternCanvas::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) advance();
}

void PatternCanvas::keyPressEvent(QKeyEvent* event) {
    // Accepted even when the key does nothing, so it does not travel on to the parent window.
    event->accept();
    const bool cancel = event->key() == Qt::Key_Period && (event->modifiers() & Qt::ControlModifier);
    if (event->key() == Qt::Key_Escape || cancel) requestClose();
}

// The last pattern has no successor, and advancing from it closes instead of wrapping round.
void PatternCanvas::advance() {
    if (const auto next = displays::nextPattern(pattern_)) {
        setPattern(*next);
        return;
    }
    requestClose();
}

void PatternCanvas::requestClose() {
    // The handler may delete this canvas's window; nothing here is touched after it.
    if (const auto onClose = onClose_) onClose();
}

PatternWindow::PatternWindow(QScreen& screen, std::unique_ptr<QWidget> content) : content_(content.release()) {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
    // Parenting passes ownership to the window; the pointer released above had no owner until
    // here.
    content_->setParent(this);
    // The native window must exist first, as windowHandle() is null before it. The screen is set
    // before the geometry so that the window opens on the right display.
    create();
    windowHandle()->setScreen(&screen);
    setGeometry(screen.geometry());
    content_->setGeometry(0, 0, width(), height());
}

void PatternWindow::resizeEvent(QResizeEvent*) {
    content_->setGeometry(0, 0, width(), height());
}

DisplayPatternWindows::DisplayPatternWindows(DisplayToolQtScreens& screens, PatternCanvasFactory adjustment)
    : screens_(screens), adjustment_(std::move(adjustment)) {}

DisplayPatternWindows::~DisplayPatternWindows() {
    closeWindow();
}

void DisplayPatternWindows::presentWindow(std::uint32_t displayID, const displays::PatternContent& content,
                                          std::function<void()> closeRequested) {
    // The old window goes even when the display is not found; in that case nothing is shown and
    // closeRequested is never called.
    closeWindow();
    QScreen* screen = screens_.screen(displayID);
    if (screen == nullptr) return;
    std::unique_ptr<QWidget> canvas;
    if (content.kind == displays::PatternContent::Kind::adjustment) {
        if (adjustment_) {
            canvas = adjustment_(content, std::move(closeRequested));
        } else {
            auto walkthrough = std::make_unique<DisplayAdjustmentCanvas>(content.translate);
            walkthrough->setOnClose(std::move(closeRequested));
            canvas = std::move(walkthrough);
        }
    } else {
        auto patternCanvas = std::make_unique<PatternCanvas>();
        patternCanvas->setPattern(content.firstPattern);
        patternCanvas->setOnClose(std::move(closeRequested));
        canvas = std::move(patternCanvas);
    }
    // Taken before the canvas is moved into the window, because the focus call below still needs
    // it. Without focus the canvas would get no key presses.
    QWidget* view = canvas.get();
    window_ = new PatternWindow(*screen, std::move(canvas));
    window_->show();
    window_->raise();
    window_->activateWindow();
    view->setFocus();
}

void DisplayPatternWindows::closeWindow() {
    if (window_ == nullptr) return;
    // The close may come from the window's own canvas, inside its event handler.
    window_->hide();
    window_->deleteLater();
    // Cleared at once, so a second close does nothing and a new window can be presented before the
    // old one is deleted.
    window_ = nullptr;
}

}  // namespace quillmar::utilities::views
