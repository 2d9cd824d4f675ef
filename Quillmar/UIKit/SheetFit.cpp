/*
 * Shrinks dialogs to their screen's free area as they are shown. One filter, owned by the
 * application, watches for show events and passes top-level dialogs to fitToScreen. The install
 * functions below add it along with the kit's other application-wide behaviours.
 */
#include "Quillmar/UIKit/SheetFit.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QScreen>
#include <QWindow>
#include <algorithm>

#include "Quillmar/UIKit/KeyboardActivation.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::uikit {
namespace {

// Until a window manager has framed the sheet it has not said how tall its title bar is.
constexpr int kAssumedTitleBarHeight = 32;

}  // namespace

void SheetFit::installOn(QCoreApplication& application) {
    if (application.findChild<SheetFit*>(QString(), Qt::FindDirectChildrenOnly)) return;
    application.installEventFilter(new SheetFit(&application));
}

void SheetFit::fitToScreen(QWidget& sheet) {
    const QWidget* presenter = sheet.parentWidget() ? sheet.parentWidget()->window() : nullptr;
    QScreen* screen = presenter ? presenter->screen() : sheet.screen();
    if (!screen) return;
    QMargins frame = sheet.windowHandle() ? sheet.windowHandle()->frameMargins() : QMargins();
    if (frame.isNull()) frame.setTop(kAssumedTitleBarHeight);
    // On a free area of 960x600 with the assumed title bar the room is 960x568, so a 720x640 sheet
    // becomes 720x568.
    const QSize room = screen->availableGeometry().marginsRemoved(frame).size();
    if (sheet.width() <= room.width() && sheet.height() <= room.height()) return;
    const QSize fitted(std::min(sheet.width(), room.width()), std::min(sheet.height(), room.height()));
    // The minimum is lowered before the resize, since Qt would otherwise hold the sheet at its old
    // minimum size.
    sheet.setMinimumSize(std::min(sheet.minimumWidth(), fitted.width()),
                         std::min(sheet.minimumHeight(), fitted.height()));
    sheet.setMaximumSize(std::min(sheet.maximumWidth(), room.width()), std::min(sheet.maximumHeight(), room.height()));
    sheet.resize(fitted);
}

bool SheetFit::eventFilter(QObject* watched, QEvent* event) {
    // Shown, not yet mapped: the window manager places the sheet at the size it has now.
    if (event->type() != QEvent::Show) return false;
    // A dialog embedded in another widget is not a window and keeps its size.
    if (auto* sheet = qobject_cast<QDialog*>(watched); sheet && sheet->isWindow()) fitToScreen(*sheet);
    // The event goes on to the dialog, which still has to handle being shown.
    return false;
}

void installKitInputBehaviours(QCoreApplication& application) {
    KeyboardActivation::installOn(application);
    SheetFit::installOn(application);
}

void installKitBehaviours(QCoreApplication& application) {
    installKitInputBehaviours(application);
    KitTheme::useForStockWidgets();
}

}  // namespace quillmar::uikit
