#include "Quillmar/UIKit/FocusRing.h"

#include <QFocusEvent>

namespace quillmar::uikit {

void FocusRing::focusChanged(const QFocusEvent& event) {
    if (!event.gotFocus()) {
        fromKeyboard_ = false;
        return;
    }
    const Qt::FocusReason reason = event.reason();
    fromKeyboard_ =
        reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

}  // namespace quillmar::uikit
