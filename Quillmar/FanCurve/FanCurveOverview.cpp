/*
 * Builds the curve card's parts once and afterwards only copies the page model's state into them.
 * The constructor stacks the parts in one column and ends with refresh(), which the fan page calls
 * again from its own refresh. A refresh takes one overview from the model for the texts, the
 * dimming and the status line, while the chart and the preset bar hold the page model and are
 * asked to refresh themselves.
 */
#include "Quillmar/FanCurve/FanCurveOverview.h"

#include <QGraphicsOpacityEffect>
#include <QVBoxLayout>

#include "Quillmar/FanCurve/FanCurveChart.h"
#include "Quillmar/FanCurve/FanPageModel.h"
#include "Quillmar/FanCurve/FanPresetBarView.h"
#include "Quillmar/FanCurve/FanViewColors.h"
#include "Quillmar/UIKit/ContractStatusLine.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"

namespace quillmar::fanpage {

using uikit::DS;
using uikit::FontToken;
using uikit::KitLabel;
using uikit::TextFit;

FanCurveOverview::FanCurveOverview(FanPageModel& model, const uikit::KitEnvironment& kit, QWidget* parent)
    : CardSurface(false, parent),
      model_(model),
      title_(new KitLabel(FontToken{.size = 20, .weight = FontToken::Weight::bold}, DS::textPri(), TextFit::oneLine(),
                          this)),
      description_(new KitLabel(FontToken{.size = 12}, DS::textSec(), TextFit::oneLine(0.86), this)),
      chart_(new FanCurveChart(model, this)),
      presetBar_(new FanPresetBarView(model, this)),
      presetBarOpacity_(new QGraphicsOpacityEffect(presetBar_)),
      // Room for a refusal and the driver's reason beneath it.
      status_(new uikit::ContractStatusLine({}, DS::grey(), kit, this, 4)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 8, 14, 10);
    column->setSpacing(12);
    auto* header = new QVBoxLayout();
    header->setSpacing(6);
    header->addWidget(title_);
    header->addWidget(description_);
    column->addLayout(header);
    column->addWidget(chart_);
    // The effect is a child of the bar, so the raw pointer stays valid for as long as the bar
    // does.
    presetBar_->setGraphicsEffect(presetBarOpacity_);
    column->addWidget(presetBar_);
    column->addWidget(status_);
    // The labels were made without text; this first pass fills them before the card is shown.
    refresh();
}

void FanCurveOverview::refresh() {
    const auto overview = model_.overview();
    title_->setPlainText(overview.title());
    description_->setPlainText(overview.description());
    chart_->setAccessibleName(QString::fromStdString(overview.title()));
    chart_->refresh();
    presetBar_->refresh();
    // The effect changes only how the bar is drawn; it does not disable the bar's controls.
    presetBarOpacity_->setOpacity(overview.presetBarOpacity());
    // The status line shows the outcome as it was composed, in the language of that moment.
    const FanPageStatus status = overview.status();
    status_->setStatus(status.text, FanViewColors::of(status.color));
}

}  // namespace quillmar::fanpage
