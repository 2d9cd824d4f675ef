/*
 * Shows a frameless, topmost black window over a given rectangle without taking focus.
 */
#include "Quillmar/KeepAwake/ShieldPanel.h"

#include <QPainter>

namespace quillmar::power {

ShieldPanel::ShieldPanel(const QRect& frame)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::BypassWindowManagerHint | Qt::NoDropShadowWindowHint) {
    setObjectName(QStringLiteral("quillmar-safety-shield"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Qt does not clear the background first, so paintEvent() must go on filling the whole rect().
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Closing deletes the panel, so it must live on the heap and not be used after close().
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setGeometry(frame);
}

void ShieldPanel::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Qt::black);
}

}  // namespace quillmar::power
