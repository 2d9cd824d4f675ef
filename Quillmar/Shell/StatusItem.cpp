/*
 * Builds the tray icon and its menu, and turns clicks and menu choices into calls on the
 * environment's callbacks. `installStatusItem` creates both once; before that the accessors return
 * null. Menu labels are refreshed each time the menu is about to open. The callbacks are called
 * without a check, so they must be set, and the localizer must outlive the item.
 */
#include "Quillmar/Shell/StatusItem.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

#include "Quillmar/Shell/QuillmarIcon.h"
#include "Quillmar/Shell/QuillmarRuntimeEnvironment.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/DesktopPalette.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/SystemSymbol.h"

namespace quillmar::shell {
namespace {

// The mark at one scale: the brand icon when it ships, else the "wind" symbol on a round
// face, so the item reads on light and dark panels alike.
QPixmap iconAt(qreal scale) {
    const qreal side = StatusItem::kIconPoints;
    QPixmap pixmap(static_cast<int>(side * scale), static_cast<int>(side * scale));
    // The pixmap has 18 × scale pixels a side, 36 at scale 2, but with the ratio set the painter
    // keeps working in 18 points, so the drawing below is the same for both scales.
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (const auto icon = QuillmarIcon::loadIcon()) {
        painter.drawPixmap(QRectF(0, 0, side, side), *icon, QRectF(icon->rect()));
        return pixmap;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(uikit::KitTheme::toQColor(uikit::DS::cyan().resolve(uikit::DesktopPalette{})));
    painter.drawEllipse(QRectF(0, 0, side, side));
    // The glyph is 18 × 0.62 = 11.16 points wide, which leaves 3.42 on each side within the
    // circle.
    const qreal glyph = side * 0.62;
    uikit::SystemSymbol::paint(painter, QRectF((side - glyph) / 2, (side - glyph) / 2, glyph, glyph), "wind",
                               Qt::white);
    return pixmap;
}

}  // namespace

StatusItem::StatusItem(Environment environment, QObject* parent) : QObject(parent), env_(std::move(environment)) {}

StatusItem::~StatusItem() = default;

// The channel is ignored: each channel gets the same mark, and only the tooltip tells them apart.
QIcon StatusItem::statusIconImage(QuillmarAppChannel) {
    QIcon icon;
    for (const qreal scale : {1.0, 2.0}) icon.addPixmap(iconAt(scale));
    return icon;
}

bool StatusItem::installStatusItem(bool statusAreaAvailable) {
    // A repeated call reports success without building a second icon or connecting the actions
    // twice, even if the status area has since gone.
    if (tray_) return true;
    if (!statusAreaAvailable) return false;

    menu_ = std::make_unique<QMenu>();
    show_ = menu_->addAction(QString());
    menu_->addSeparator();
    hide_ = menu_->addAction(QString());
    // A bare Q is bound to hiding the window, not to quitting.
    hide_->setShortcut(QKeySequence(Qt::Key_Q));
    menu_->addSeparator();
    quit_ = menu_->addAction(QString());
    connect(show_, &QAction::triggered, this, [this] { env_.showWindow(); });
    connect(hide_, &QAction::triggered, this, [this] { env_.hideWindow(); });
    connect(quit_, &QAction::triggered, this, [this] { env_.quit(); });
    // The language may have changed since the last time the menu opened.
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { retranslateMenu(); });
    // The actions were created with empty texts, so they are filled once before the tray receives
    // the menu.
    retranslateMenu();

    tray_ = std::make_unique<QSystemTrayIcon>();
    tray_->setIcon(statusIconImage(env_.channel));
    tray_->setToolTip(QString::fromStdString(QuillmarRuntimeEnvironment::productName(env_.channel)));
    // The tray icon does not take ownership of the menu. `menu_` is declared before `tray_`, so
    // the icon is destroyed first and never points at a deleted menu.
    tray_->setContextMenu(menu_.get());
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // The activation signal carries no modifiers, so the keyboard is asked at the time of the
        // click.
        statusItemClicked(reason, QGuiApplication::queryKeyboardModifiers());
    });
    tray_->show();
    return true;
}

void StatusItem::statusItemClicked(QSystemTrayIcon::ActivationReason reason, Qt::KeyboardModifiers modifiers) {
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            if (modifiers.testFlag(Qt::ControlModifier) && menu_) {
                menu_->popup(QCursor::pos());
                return;
            }
            env_.toggleWindow();
            return;
        case QSystemTrayIcon::Context:  // the desktop opens the menu itself
        case QSystemTrayIcon::DoubleClick:
        case QSystemTrayIcon::MiddleClick:
        case QSystemTrayIcon::Unknown:
            return;
    }
}

void StatusItem::retranslateMenu() {
    // Read once, so that the three labels share one language.
    const std::string language = env_.language();
    show_->setText(QString::fromStdString(env_.localizer.tr(kShowKey, language)));
    hide_->setText(QString::fromStdString(env_.localizer.tr(kHideKey, language)));
    quit_->setText(QString::fromStdString(env_.localizer.tr(kQuitKey, language)));
}

}  // namespace quillmar::shell
