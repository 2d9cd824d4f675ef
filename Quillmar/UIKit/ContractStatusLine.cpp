/*
 * Draws a dot and a status text on a tint of the status colour. setStatus() updates the model, and
 * refresh() passes text and colour to the label and schedules repaints; a language change runs
 * refresh() as well. paintEvent() reads the tint from the model each time, so the model must be
 * changed before the repaint is requested.
 */
#include "Quillmar/UIKit/ContractStatusLine.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "Quillmar/UIKit/FollowLanguage.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/StatusDot.h"

namespace quillmar::uikit {

// The dot is built from model_.color(), so model_ must be initialised first; the order of
// declaration in the header ensures that, not the order of this list. The line limit goes to the
// label alone.
ContractStatusLine::ContractStatusLine(std::string text, DynamicColor color, const KitEnvironment& environment,
                                       QWidget* parent, int lines)
    : QWidget(parent),
      model_(std::move(text), color, environment),
      dot_(new StatusDot(model_.color())),
      text_(new KitLabel(FontToken{.size = 12}, color, TextFit::lines(lines))) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(10, 7, 10, 7);
    line->setSpacing(7);
    line->addWidget(dot_, 0, Qt::AlignVCenter);
    line->addWidget(text_, 1);
    languageSubscription_ = followLanguage(environment, [this] { refresh(); });
}

ContractStatusLine::~ContractStatusLine() = default;

void ContractStatusLine::setStatus(std::string text, DynamicColor color) {
    model_.setText(std::move(text));
    model_.setColor(color);
    refresh();
}

void ContractStatusLine::refresh() {
    text_->setPlainText(model_.text());
    text_->setColor(model_.color());
    dot_->update();
    // The background is derived from the model's colour, so without this the old tint would stay
    // after a colour change.
    update();
}

void ContractStatusLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(path, KitTheme::color(model_.fill(), *this));
}

}  // namespace quillmar::uikit
