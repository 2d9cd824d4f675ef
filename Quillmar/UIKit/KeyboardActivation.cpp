#include "Quillmar/UIKit/KeyboardActivation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QScrollArea>

namespace quillmar::uikit {
namespace {

// Set on a scroll area that is to stay a Tab stop.
constexpr const char* kKeepsTabStop = "quillmarKeepsTabStop";

bool isActivationKey(const QKeyEvent& key) {
    if (key.key() != Qt::Key_Return && key.key() != Qt::Key_Enter) return false;
    // The keypad's Enter carries the keypad modifier; with Ctrl, Alt or Shift the key is a
    // shortcut of its own.
    return (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

}  // namespace

void KeyboardActivation::keepAsTabStop(QAbstractScrollArea& area) {
    area.setProperty(kKeepsTabStop, true);
    area.setFocusPolicy(Qt::StrongFocus);
}

void KeyboardActivation::installOn(QCoreApplication& application) {
    if (application.findChild<KeyboardActivation*>(QString(), Qt::FindDirectChildrenOnly)) return;
    application.installEventFilter(new KeyboardActivation(&application));
}

bool KeyboardActivation::eventFilter(QObject* watched, QEvent* event) {
    // A scroll area is a box around a page or a sheet's body: Qt makes it a Tab stop, where it
    // shows no focus and has no name of its own. Tab goes through what it holds instead, and
    // the area scrolls each control it reaches into view.
    if (event->type() == QEvent::Polish) {
        auto* area = qobject_cast<QScrollArea*>(watched);
        if (area && !area->property(kKeepsTabStop).toBool()) area->setFocusPolicy(Qt::NoFocus);
        return false;
    }
    if (event->type() != QEvent::KeyPress) return false;
    // A key the focused control ignored travels on to its parents: only the control itself
    // is activated, once.
    if (!watched->isWidgetType() || watched != QApplication::focusWidget()) return false;
    const auto& key = static_cast<const QKeyEvent&>(*event);
    if (!isActivationKey(key)) return false;
    if (auto* button = qobject_cast<QAbstractButton*>(watched)) {
        if (!button->isEnabled()) return false;
        // A held key presses once, as a held Space does.
        if (!key.isAutoRepeat()) button->click();
        return true;
    }
    if (auto* box = qobject_cast<QComboBox*>(watched); box && !box->isEditable() && box->isEnabled()) {
        if (!key.isAutoRepeat()) box->showPopup();
        return true;
    }
    return false;
}

}  // namespace quillmar::uikit
