#pragma once

#include <QObject>

class QCoreApplication;
class QWidget;

namespace quillmar::uikit {

// Every sheet opens whole on its screen, its title bar included: one made taller or wider than
// the screen's free area (a 720x640 sheet on a 960x600 screen) is made to fit it as it is shown,
// and its scrolling body takes the difference. Installed once on the application by each
// program's entry, so no sheet has to remember it.
class SheetFit : public QObject {
    Q_OBJECT

public:
    // Idempotent: a second call on the same application adds nothing.
    static void installOn(QCoreApplication& application);
    // Makes `sheet` no larger than the free area of the screen its presenter is on.
    static void fitToScreen(QWidget& sheet);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit SheetFit(QObject* parent) : QObject(parent) {}
};

// What every program of the product installs on its application before its first widget: Return
// and Enter acting as Space does, sheets that fit the screen, and the kit's font for the stock
// widgets (which reads the font database, if nothing has yet).
void installKitBehaviours(QCoreApplication& application);
// The same without the font: for a program that reads the font database on a thread of its own
// and gives the stock widgets the kit's font once it has (KitTheme::useForStockWidgets).
void installKitInputBehaviours(QCoreApplication& application);

}  // namespace quillmar::uikit
