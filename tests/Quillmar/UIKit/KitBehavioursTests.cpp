// Return and Enter act on the control the keyboard reached, as Space does: the kit's buttons
// and switches, and Qt's own buttons, check boxes and list boxes where a page uses them. A
// held key acts once; with a modifier the key is left alone. And a sheet larger than its screen
// is made to fit it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "Quillmar/UIKit/KeyboardActivation.h"
#include "Quillmar/UIKit/LookButton.h"
#include "Quillmar/UIKit/ToggleSwitch.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"

namespace quillmar::testing {
namespace {

struct Window {
    QWidget window;
    QVBoxLayout* column = new QVBoxLayout(&window);

    template <class Control>
    Control* add(Control* control) {
        column->addWidget(control);
        return control;
    }
    void show() {
        window.show();
        window.activateWindow();
        processEventsUntil([&] { return window.isActiveWindow(); });
    }
    // The control reached with Tab, as a keyboard user reaches it.
    void tabTo(QWidget* control) {
        for (int step = 0; step < 8 && QApplication::focusWidget() != control; ++step)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Tab);
    }
};

void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false) {
    QKeyEvent down(QEvent::KeyPress, key, modifiers, QString(), autoRepeat);
    QKeyEvent up(QEvent::KeyRelease, key, modifiers, QString(), autoRepeat);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    QApplication::sendEvent(focused, &down);
    QApplication::sendEvent(focused, &up);
}

TEST(KeyboardActivation, ReturnAndEnterActOnEveryFocusedControlAsSpaceDoes) {
    struct Case {
        std::string name;
        std::function<QWidget*(Window&, int&)> make;
    };
    const Case cases[] = {
        {"kit button",
         [](Window& w, int& acted) {
             auto* button = w.add(new uikit::LookButton({.title = "Next"}));
             QObject::connect(button, &QAbstractButton::clicked, [&acted] { ++acted; });
             return button;
         }},
        {"kit switch",
         [](Window& w, int& acted) {
             auto* toggle = w.add(new uikit::ToggleSwitch);
             QObject::connect(toggle, &uikit::ToggleSwitch::toggleRequested, [&acted] { ++acted; });
             return toggle;
         }},
        {"push button outside a dialog",
         [](Window& w, int& acted) {
             auto* button = w.add(new QPushButton("Save"));
             QObject::connect(button, &QAbstractButton::clicked, [&acted] { ++acted; });
             return button;
         }},
        {"check box",
         [](Window& w, int& acted) {
             auto* box = w.add(new QCheckBox("Remap"));
             QObject::connect(box, &QAbstractButton::toggled, [&acted] { ++acted; });
             return box;
         }},
    };
    for (const Case& c : cases) {
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            SCOPED_TRACE(c.name + (key == Qt::Key_Return ? " Return" : " Enter"));
            Window w;
            w.add(new QPushButton("before"));
            int acted = 0;
            QWidget* control = c.make(w, acted);
            w.show();
            w.tabTo(control);
            ASSERT_EQ(QApplication::focusWidget(), control);

            press(key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            EXPECT_EQ(acted, 1);
            press(key, Qt::NoModifier, true);
            EXPECT_EQ(acted, 1) << "a held key acts once";
            press(key, Qt::ControlModifier);
            EXPECT_EQ(acted, 1) << "Ctrl+Return is a shortcut of its own";
        }
    }
}

TEST(KeyboardActivation, ReturnOpensAFocusedListBox) {
    Window w;
    w.add(new QPushButton("before"));
    auto* box = w.add(new QComboBox);
    box->addItems({"Silent", "Balanced"});
    w.show();
    w.tabTo(box);
    ASSERT_EQ(QApplication::focusWidget(), box);
    press(Qt::Key_Return);
    EXPECT_TRUE(processEventsUntil([&] { return box->view()->isVisible(); }));
    box->hidePopup();
}

// A scroll area is no Tab stop, whether it has been named for assistive technology before it
// is first shown (a page naming itself as its texts arrive) or after; Tab goes from the control
// before it to the first control it holds. One kept as a Tab stop, a long text to scroll by
// keys, stays one.
TEST(KeyboardActivation, AScrollAreaIsATabStopOnlyWhenKeptOne) {
    for (const bool namedFirst : {true, false}) {
        SCOPED_TRACE(namedFirst ? "named before it is shown" : "named after");
        Window w;
        auto* before = w.add(new QPushButton("before"));
        auto* area = w.add(new QScrollArea);
        auto* inside = new QPushButton("inside");
        area->setWidget(inside);
        if (namedFirst) area->setAccessibleName("Power");
        w.show();
        if (!namedFirst) area->setAccessibleName("Power");
        before->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(processEventsUntil([&] { return before->hasFocus(); }));
        QTest::keyClick(before, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), inside);
    }
    Window w;
    auto* before = w.add(new QPushButton("before"));
    auto* area = w.add(new QScrollArea);
    area->setWidget(new QLabel("A long text"));
    uikit::KeyboardActivation::keepAsTabStop(*area);
    w.show();
    before->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(processEventsUntil([&] { return before->hasFocus(); }));
    QTest::keyClick(before, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), area);
}

// A sheet taller than the free area of its screen (whichever screen the entry runs on) opens
// fitted to it, its title bar included, its scrolling body taking the difference; one that fits
// keeps its size.
TEST(SheetFit, ASheetTallerThanTheScreenIsMadeToFitIt) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect free = screen->availableGeometry();
    QWidget presenter;
    presenter.resize(400, 300);
    presenter.show();

    QDialog tall(&presenter);
    auto* column = new QVBoxLayout(&tall);
    auto* body = new QScrollArea;
    body->setWidgetResizable(true);
    auto* content = new QWidget;
    content->setMinimumHeight(free.height() + 100);
    body->setWidget(content);
    column->addWidget(body);
    tall.setFixedSize(std::min(720, free.width()), free.height() + 40);
    tall.show();
    ASSERT_TRUE(processEventsUntil([&] { return tall.isVisible(); }));
    EXPECT_LE(tall.frameGeometry().height(), free.height());
    EXPECT_LT(tall.height(), free.height());
    EXPECT_TRUE(body->verticalScrollBar()->isVisible() || body->verticalScrollBar()->maximum() > 0)
        << "the body scrolls what no longer fits";

    QDialog small(&presenter);
    small.setFixedSize(300, 200);
    small.show();
    ASSERT_TRUE(processEventsUntil([&] { return small.isVisible(); }));
    EXPECT_EQ(small.size(), QSize(300, 200));
}

}  // namespace
}  // namespace quillmar::testing
