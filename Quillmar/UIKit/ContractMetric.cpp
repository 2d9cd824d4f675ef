/*
 * Shows a titled value in a rounded tile. Setters change the model and then call refresh(), which
 * copies the display texts and the value colour into two labels; a language change takes the same
 * path. The tile behind them is painted from fixed tokens, so it does not depend on the model.
 */
#include "Quillmar/UIKit/ContractMetric.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/FollowLanguage.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::uikit {

ContractMetric::ContractMetric(std::string title, std::string value, DynamicColor color,
                               const KitEnvironment& environment, QWidget* parent)
    : QWidget(parent),
      model_(std::move(title), std::move(value), color, environment),
      title_(new KitLabel(FontToken{.size = 11}, DS::textTer())),
      value_(new KitLabel(DS::metric(), color, ContractMetricModel::valueFit())) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(5);
    // Adding the labels to the column makes this widget their parent, which then deletes them.
    column->addWidget(title_);
    column->addWidget(value_);
    languageSubscription_ = followLanguage(environment, [this] { refresh(); });
}

ContractMetric::~ContractMetric() = default;

void ContractMetric::setTitle(std::string title) {
    model_.setTitle(std::move(title));
    refresh();
}

void ContractMetric::setValue(std::string value, DynamicColor color) {
    model_.setValue(std::move(value));
    model_.setColor(color);
    refresh();
}

void ContractMetric::refresh() {
    title_->setPlainText(model_.title());
    value_->setPlainText(model_.value());
    value_->setColor(model_.valueColor());
    // Read back from the labels, so this has to follow the setPlainText() calls; earlier it would
    // announce the previous texts.
    setAccessibleName(title_->text());
    setAccessibleDescription(value_->text());
}

void ContractMetric::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset keeps the 1-wide outline inside the widget: at width 100 the path runs
    // from 0.5 to 99.5, and the stroke covers 0 to 1 and 99 to 100.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
    painter.fillPath(path, KitTheme::color(DS::bg(), *this));
    painter.strokePath(path, QPen(KitTheme::color(DS::widgetBorder().opacity(0.72), *this), 1));
}

}  // namespace quillmar::uikit
