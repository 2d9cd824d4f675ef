/*
 * Assembles the whole sheet in its constructor: a header row, a note, three metrics, the chart and
 * an action row, stacked in the column that FanSheet provides. Closing is the one interaction
 * wired here, through QDialog::reject. The start, apply and badge widgets are placed but connected
 * to nothing in this code; the accessors hand them to callers.
 */
#include "Quillmar/FanCurve/CalibrationSheet.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "Quillmar/FanCurve/CalibrationPreviewChart.h"
#include "Quillmar/UIKit/ContractActionButton.h"
#include "Quillmar/UIKit/ContractBadge.h"
#include "Quillmar/UIKit/ContractMetric.h"
#include "Quillmar/UIKit/ContractNote.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/UIKit/KitLabel.h"

namespace quillmar::fanpage {

using uikit::DS;
using uikit::FontToken;

// The member widgets take the sheet as their parent, so Qt deletes them with it and the pointers
// from the accessors last as long as the sheet does. They exist before the body runs, which just
// arranges them.
CalibrationSheet::CalibrationSheet(const uikit::KitEnvironment& kit, QWidget* parent)
    : FanSheet(parent),
      start_(new uikit::ContractActionButton("fan.calibration.start", "play.fill", DS::grey(), true, {}, kit, this)),
      apply_(new uikit::ContractActionButton("fan.calibration.apply_recommended", "checkmark.circle", DS::grey(), true,
                                             {}, kit, this)),
      badge_(new uikit::ContractBadge("fan.calibration.result_contract_waiting", DS::grey(), kit, this)),
      chart_(new CalibrationPreviewChart(this)),
      close_(new QPushButton(QString::fromStdString(kit.tr("common.close")), this)) {
    setWindowTitle(QString::fromStdString(kit.tr("fan.calibration.mode")));

    QVBoxLayout* column = this->column();

    auto* header = new QHBoxLayout();
    auto* title = new uikit::KitLabel(FontToken{.size = 22, .weight = FontToken::Weight::bold}, DS::textPri(),
                                      uikit::TextFit::wrapping(), this);
    title->setPlainText(kit.tr("fan.calibration.mode"));
    // The stretch of 1 gives the title all the spare width, which pushes the close button to the
    // far edge and lets a long title wrap.
    header->addWidget(title, 1);
    // A push button inside a QDialog is auto-default unless told otherwise, and Return would then
    // press it and dismiss the sheet.
    close_->setAutoDefault(false);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(close_);
    column->addLayout(header);

    column->addWidget(new uikit::ContractNote("fan.calibration.note", kit, this));
    auto* metrics = new QHBoxLayout();
    metrics->setSpacing(12);
    metrics->addWidget(
        new uikit::ContractMetric("Step Response", "fan.calibration.step_response", DS::blue(), kit, this));
    metrics->addWidget(
        new uikit::ContractMetric("Thermal Resistance", "fan.calibration.thermal_resistance", DS::orange(), kit, this));
    metrics->addWidget(new uikit::ContractMetric("Result", "fan.calibration.result_curve", DS::green(), kit, this));
    column->addLayout(metrics);
    column->addWidget(chart_);

    auto* actions = new QHBoxLayout();
    actions->addWidget(start_);
    actions->addWidget(apply_);
    // The stretch takes up the free space, keeping the two buttons together at one end and the
    // badge at the other.
    actions->addStretch(1);
    actions->addWidget(badge_);
    column->addLayout(actions);
}

}  // namespace quillmar::fanpage
