/*
 * Builds a dialog of fixed size whose one column holds the header, a divider and then whatever a
 * derived sheet adds, and paints the card colour behind them.
 */
#include "Quillmar/Dashboard/DashboardSheet.h"

#include <QPainter>
#include <QVBoxLayout>

#include "Quillmar/Dashboard/DashboardSheetHeader.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/DividerLine.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::dashboard {

DashboardSheet::DashboardSheet(int width, int height, QWidget* parent)
    : QDialog(parent), header_(new DashboardSheetHeader), column_(new QVBoxLayout(this)) {
    setFixedSize(width, height);
    setSizeGripEnabled(false);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    column_->addWidget(header_);
    column_->addWidget(new uikit::DividerLine);
    // The button takes QDialog's reject path, so the sheet ends with the Rejected result, as
    // Escape does.
    connect(header_, &DashboardSheetHeader::closeRequested, this, &QDialog::reject);
}

void DashboardSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), uikit::KitTheme::color(uikit::DS::card(), *this));
}

}  // namespace quillmar::dashboard
