/*
 * Holds the small pieces that display cards share: two hand-painted widgets, a button look, a
 * helper that empties a layout and one that reports screen changes. The painted widgets resolve
 * their colours against themselves at each paint, so they keep no colour of their own.
 */
#include "Quillmar/Utilities/Views/DisplayCardParts.h"

#include <QGuiApplication>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/SystemSymbol.h"

namespace quillmar::utilities::views {

using uikit::DS;
using uikit::KitTheme;

DisplaySymbol::DisplaySymbol(bool builtIn, QWidget* parent)
    : QWidget(parent), name_(builtIn ? "laptopcomputer" : "display") {
    setFixedSize(24, 20);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DisplaySymbol::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // 16 points, centred in the frame.
    const QRectF box((width() - 16) / 2.0, (height() - 16) / 2.0, 16, 16);
    // In the fixed 24 × 20 frame the box starts at (4, 2).
    uikit::SystemSymbol::paint(painter, box, name_, KitTheme::color(DS::textPri(), *this));
}

void RoundedInset::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(shape, KitTheme::color(DS::bg(), *this));
}

void watchScreenChanges(QObject& receiver, const std::function<void()>& changed) {
    // `changed` is captured by value because the connections outlive this call. With `receiver` as
    // their context, Qt drops them when it is destroyed.
    const auto watch = [&receiver, changed](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, &receiver, changed);
    };
    // A screen plugged in later needs its own geometry connection, or its moves and resizes would
    // go unnoticed.
    QObject::connect(qApp, &QGuiApplication::screenAdded, &receiver, [watch, changed](QScreen* screen) {
        watch(screen);
        changed();
    });
    QObject::connect(qApp, &QGuiApplication::screenRemoved, &receiver, changed);
    QObject::connect(qApp, &QGuiApplication::primaryScreenChanged, &receiver, changed);
    for (QScreen* screen : QGuiApplication::screens()) watch(screen);
}

void clearRows(QLayout& rows) {
    // takeAt() hands over the item and returns null once the layout is empty. Deleting an item
    // does not delete its widget, so the two are disposed of separately.
    while (QLayoutItem* item = rows.takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

uikit::ButtonLook displayCardButtonLook(std::string title, uikit::DynamicColor tint) {
    return uikit::ButtonLook{.title = std::move(title),
                             .titleFont = DS::body(),
                             .content = tint,
                             .fill = DS::interactiveSurface(),
                             .outline = DS::interactiveBorder(),
                             .cornerRadius = 6,
                             .horizontalPadding = 10,
                             .verticalPadding = 4,
                             .disabledOpacity = 0.45};
}

}  // namespace quillmar::utilities::views
