#include "Quillmar/FanCurve/FanSheet.h"

#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::fanpage {

namespace {
constexpr int kSheetWidth = 720;
}

FanSheet::FanSheet(QWidget* parent) : QDialog(parent), column_(new QVBoxLayout(this)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    setFixedWidth(kSheetWidth);
    column_->setContentsMargins(24, 24, 24, 24);
    column_->setSpacing(18);
}

void FanSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), uikit::KitTheme::color(uikit::DS::bg(), *this));
}

// Wrapped texts need their height at the sheet's width, which the dialog's own size hint
// does not ask for.
void FanSheet::showEvent(QShowEvent* event) {
    column_->activate();
    const int needed =
        column_->hasHeightForWidth() ? column_->totalHeightForWidth(width()) : column_->totalSizeHint().height();
    setMinimumHeight(std::max(needed, column_->totalMinimumSize().height()));
    QDialog::showEvent(event);
}

}  // namespace quillmar::fanpage
