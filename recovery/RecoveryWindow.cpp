/*
 * Answers a close request by ignoring the event, so Qt does not close the window itself, then
 * hiding it if closeAllowed_ agrees.
 */
#include "recovery/RecoveryWindow.h"

#include <QCloseEvent>
#include <utility>

namespace quillmar::recovery {

RecoveryWindow::RecoveryWindow(std::function<bool()> closeAllowed, QWidget* parent)
    : QWidget(parent), closeAllowed_(std::move(closeAllowed)) {}

void RecoveryWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    if (closeAllowed_()) hide();
}

}  // namespace quillmar::recovery
