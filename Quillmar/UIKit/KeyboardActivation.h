#pragma once

#include <QObject>

class QAbstractScrollArea;
class QCoreApplication;

namespace quillmar::uikit {

// Return and Enter act on the focused control as Space does: a button is pressed, a switch
// flips, a list box opens. Qt's own buttons take Space only (a push button takes Return only
// inside a dialog), so a keyboard user who reaches a button with Tab and presses Return would
// see nothing happen. And a scroll area, a box around a page, is no Tab stop. Installed once on
// the application by each program's entry; every kit control and every stock Qt control then
// behaves alike.
class KeyboardActivation : public QObject {
    Q_OBJECT

public:
    // Idempotent: a second call on the same application adds nothing.
    static void installOn(QCoreApplication& application);
    // Keeps `area` a Tab stop: a long text the keyboard scrolls, whose focus the area shows.
    // Said where the area is made, before it is first shown; a name, which pages and sheets
    // give their areas for assistive technology whenever their texts arrive, says nothing.
    static void keepAsTabStop(QAbstractScrollArea& area);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit KeyboardActivation(QObject* parent) : QObject(parent) {}
};

}  // namespace quillmar::uikit
