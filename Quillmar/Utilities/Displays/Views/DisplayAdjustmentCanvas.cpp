/*
 * Shows the display adjustment walkthrough as a widget that paints its own test patterns. The
 * walkthrough object holds the current step and supplies texts, geometry and patches; clicks and
 * keys move it, and updateStep then brings the controls and the picture in line with it. Its
 * geometry has the origin at the bottom left, so everything is flipped vertically before Qt sees
 * it. Leaving, or advancing past the end, calls the close handler.
 */
#include "Quillmar/Utilities/Displays/Views/DisplayAdjustmentCanvas.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QWindow>
#include <cmath>
#include <utility>

#include "Quillmar/UIKit/QtText.h"

namespace quillmar::utilities::views {

namespace {

using displays::DisplayAdjustmentWalkthrough;

using uikit::qt;

// Takes 0 for black to 1 for white, the range QColor::fromRgbF accepts.
QColor gray(double value) {
    return QColor::fromRgbF(value, value, value);
}

QFont systemFont(double points, QFont::Weight weight = QFont::Normal) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

QFont digitsFont(double points, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

}  // namespace

DisplayAdjustmentCanvas::DisplayAdjustmentCanvas(DisplayAdjustmentWalkthrough::Translate translate, QWidget* parent)
    : QWidget(parent),
      walkthrough_(std::move(translate)),
      heading_(new QLabel(this)),
      explanation_(new QLabel(this)),
      subtitle_(new QLabel(this)),
      exit_(new QPushButton(this)),
      restart_(new QPushButton(this)),
      back_(new QPushButton(this)),
      next_(new QPushButton(this)) {
    // Qt no longer clears the background, so paintEvent must fill the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    heading_->setFont(systemFont(30, QFont::DemiBold));
    explanation_->setFont(systemFont(18));
    subtitle_->setFont(systemFont(14));
    for (QLabel* label : {heading_, explanation_, subtitle_}) {
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    explanation_->setWordWrap(true);
    subtitle_->setWordWrap(true);
    const std::array<std::pair<QPushButton*, const char*>, 4> buttons = {
        std::pair{exit_, "display.adjust.close"}, std::pair{restart_, "display.adjust.restart"},
        std::pair{back_, "display.adjust.back"}, std::pair{next_, "display.adjust.next"}};
    for (const auto& [button, key] : buttons) {
        button->setText(qt(walkthrough_.tr(key)));
        button->setFont(systemFont(15));
        // The buttons never take the focus, so the arrow keys and Escape keep reaching the canvas.
        button->setFocusPolicy(Qt::NoFocus);
    }
    connect(exit_, &QPushButton::clicked, this, [this] { leave(); });
    connect(restart_, &QPushButton::clicked, this, [this] { startOver(); });
    connect(back_, &QPushButton::clicked, this, [this] { previous(); });
    connect(next_, &QPushButton::clicked, this, [this] { advance(); });
    for (std::size_t i = 0; i < displays::DisplayAdjustmentPattern::gammaOptions.size(); ++i) {
        auto* radio =
            new QRadioButton(QString::number(displays::DisplayAdjustmentPattern::gammaOptions[i], 'f', 1), this);
        // Qt does not let the checked button of an exclusive group be unchecked, which startOver
        // has to do. selectGamma therefore keeps the choice single by hand.
        radio->setAutoExclusive(false);
        radio->setFocusPolicy(Qt::NoFocus);
        QPalette white = radio->palette();
        white.setColor(QPalette::WindowText, Qt::white);
        radio->setPalette(white);
        const int tag = static_cast<int>(i);
        connect(radio, &QRadioButton::clicked, this, [this, tag] { selectGamma(tag); });
        gammaButtons_.push_back(radio);
    }
    // Must come last, as it touches the labels, the buttons and the filled gammaButtons_.
    updateStep();
}

void DisplayAdjustmentCanvas::updateStep() {
    const bool light = walkthrough_.lightStep();
    heading_->setText(qt(walkthrough_.heading()));
    explanation_->setText(qt(walkthrough_.explanation()));
    subtitle_->setText(qt(walkthrough_.subtitle()));
    back_->setEnabled(walkthrough_.backEnabled());
    next_->setText(qt(walkthrough_.nextTitle()));
    for (QRadioButton* radio : gammaButtons_) radio->setVisible(walkthrough_.gammaButtonsVisible());
    for (QLabel* label : {heading_, explanation_, subtitle_}) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, light ? Qt::black : Qt::white);
        label->setPalette(palette);
    }
    // Comes after the texts are set, because the button widths are measured from them and the
    // title of next_ can change between steps.
    layoutControls();
    update();
}

// Flips from bottom-left to top-left origin: in a widget 1000 high, a rectangle at y 100 with
// height 50 gets its top at 850. Fractional edges are rounded outward, so a control is never
// smaller than its computed rectangle.
QRect DisplayAdjustmentCanvas::toQt(const displays::PatternRect& rect) const {
    return QRectF(rect.x, height() - rect.y - rect.height, rect.width, rect.height).toAlignedRect();
}

void DisplayAdjustmentCanvas::layoutControls() {
    std::array<double, 4> fitted{};
    const std::array<QPushButton*, 4> buttons = {exit_, restart_, back_, next_};
    // The order of this array is the order in which the layout returns the button rectangles, so
    // both loops must keep it.
    for (std::size_t i = 0; i < buttons.size(); ++i) fitted[i] = buttons[i]->sizeHint().width();
    const auto layout = DisplayAdjustmentWalkthrough::layout(width(), height(), fitted);
    heading_->setGeometry(toQt(layout.heading));
    explanation_->setGeometry(toQt(layout.explanation));
    subtitle_->setGeometry(toQt(layout.subtitle));
    for (std::size_t i = 0; i < buttons.size(); ++i) buttons[i]->setGeometry(toQt(layout.buttons[i]));
    for (std::size_t i = 0; i < gammaButtons_.size(); ++i) gammaButtons_[i]->setGeometry(toQt(layout.gammaButtons[i]));
}

void DisplayAdjustmentCanvas::resizeEvent(QResizeEvent*) {
    layoutControls();
}

void DisplayAdjustmentCanvas::paintEvent(QPaintEvent*) {
    const double w = width();
    const double h = height();
    QPainter painter(this);
    // Smoothing would blend patch edges and thin lines into in-between grays and spoil the
    // comparison by eye.
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int step = walkthrough_.step();
    // Step 2 is drawn on white and the others on black; the pen below is the opposite so that
    // labels stay readable.
    painter.fillRect(rect(), gray(step == 2 ? 1.0 : 0.0));
    if (step != 3) {
        painter.setFont(digitsFont(15, QFont::Normal));
        painter.setPen(step == 2 ? Qt::black : Qt::white);
        for (const auto& patch : DisplayAdjustmentWalkthrough::patches(step, w, h)) {
            const QRectF r(patch.rect.x, h - patch.rect.y - patch.rect.height, patch.rect.width, patch.rect.height);
            painter.fillRect(r, gray(patch.gray));
            if (patch.label) painter.drawText(QPointF(patch.labelX, h - patch.labelY), qt(*patch.label));
        }
        return;
    }
    // A child widget usually has no native window of its own, so the top-level window's handle is
    // used. Before either exists the pixel ratio falls back to 1.
    const QWindow* window =
        windowHandle() != nullptr ? windowHandle() : (this->window() ? this->window()->windowHandle() : nullptr);
    const double f = window != nullptr ? window->devicePixelRatio() : 1.0;
    painter.setFont(digitsFont(16, QFont::Medium));
    painter.setPen(Qt::white);
    for (const auto& patch : DisplayAdjustmentWalkthrough::gammaPatches(w, h, f)) {
        const double top = h - patch.rect.y - patch.rect.height;
        // The solid gray goes down first; the lines then cover a strip of halfWidth from the left
        // edge, and the gray beside it is what they are compared with.
        painter.fillRect(QRectF(patch.rect.x, top, patch.rect.width, patch.rect.height), gray(patch.gray));
        // Rows counted from the bottom, as the patch's own coordinates run.
        for (int row = 0; row < patch.lineRows; ++row) {
            // Gives the top edge of the row, hence row + 1: with h 1000, a patch y of 100 and rows
            // 2 high, row 0 starts at 898 and row 1 at 896. Even rows are black, so the lowest one
            // is.
            const double y = h - patch.rect.y - (row + 1) * patch.rowHeight;
            painter.fillRect(QRectF(patch.rect.x, y, patch.halfWidth, patch.rowHeight),
                             row % 2 == 0 ? Qt::black : Qt::white);
        }
        painter.drawText(QPointF(patch.labelX, h - patch.labelY), qt(patch.label));
    }
}

// A press of any mouse button that reaches the canvas counts as next.
void DisplayAdjustmentCanvas::mousePressEvent(QMouseEvent* event) {
    event->accept();
    advance();
}

void DisplayAdjustmentCanvas::keyPressEvent(QKeyEvent* event) {
    // Control with the period key cancels just as Escape does. Keys not handled here go to the
    // base class, so a parent widget may still receive them.
    const bool cancel = event->key() == Qt::Key_Period && (event->modifiers() & Qt::ControlModifier);
    if (event->key() == Qt::Key_Right) return advance();
    if (event->key() == Qt::Key_Left) return previous();
    if (event->key() == Qt::Key_Escape || cancel) return leave();
    QWidget::keyPressEvent(event);
}

void DisplayAdjustmentCanvas::leave() {
    // Runs a local copy, because the handler may destroy the canvas and its member along with it.
    // Nothing after the call may touch this object.
    if (const auto onClose = onClose_) onClose();
}

void DisplayAdjustmentCanvas::startOver() {
    walkthrough_.startOver();
    // The walkthrough's reset does not reach the radio buttons, so their marks are cleared here.
    for (QRadioButton* radio : gammaButtons_) radio->setChecked(false);
    updateStep();
}

void DisplayAdjustmentCanvas::previous() {
    walkthrough_.previous();
    updateStep();
}

void DisplayAdjustmentCanvas::advance() {
    // False means there is no further step. Returning at once matters, since the canvas may be
    // gone after leave.
    if (!walkthrough_.advance()) return leave();
    updateStep();
}

void DisplayAdjustmentCanvas::selectGamma(int tag) {
    // Tags are indexes into the gamma options, and anything outside 0 to 4 is ignored.
    if (tag < 0 || tag > 4) return;
    walkthrough_.selectGamma(tag);
    // Also checks the chosen button again, since clicking a checked one would otherwise switch it
    // off. setChecked does not emit clicked, so this does not call itself.
    for (std::size_t i = 0; i < gammaButtons_.size(); ++i) gammaButtons_[i]->setChecked(static_cast<int>(i) == tag);
    update();
}

}  // namespace quillmar::utilities::views
