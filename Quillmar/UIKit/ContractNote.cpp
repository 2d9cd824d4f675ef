/*
 * Shows one explanatory text on a rounded tile. The raw text lives in the model, and refresh()
 * copies its display form into the label after setText() or a language change. The environment is
 * held by reference and must outlive the note.
 */
#include "Quillmar/UIKit/ContractNote.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/FollowLanguage.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::uikit {

ContractNote::ContractNote(std::string text, const KitEnvironment& environment, QWidget* parent)
    : QWidget(parent), model_(std::move(text), environment), text_(new KitLabel(DS::body(), DS::textSec())) {
    text_->setLineSpacing(3);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->addWidget(text_);
    // Subscribed last, so the callback finds the label and layout already built.
    languageSubscription_ = followLanguage(environment, [this] { refresh(); });
}

ContractNote::~ContractNote() = default;

void ContractNote::setText(std::string text) {
    model_.setText(std::move(text));
    refresh();
}

void ContractNote::refresh() {
    text_->setPlainText(model_.text());
}

void ContractNote::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // No outline is stroked here, so the path uses the full rectangle without a half-pixel inset.
    path.addRoundedRect(QRectF(rect()), 9, 9);
    painter.fillPath(path, KitTheme::color(DS::bg(), *this));
}

}  // namespace quillmar::uikit
