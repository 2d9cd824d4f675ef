// The kit's slider under the wheel: a page scrolled over it scrolls on and changes nothing; once
// the slider has the keyboard focus the wheel moves it, and each step is reported as an edit with
// the value the knob shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <vector>

#include "Quillmar/UIKit/KitSlider.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"

namespace quillmar::testing {
namespace {

TEST(KitSlider, TheWheelScrollsThePageUntilTheSliderHasTheFocus) {
    QScrollArea page;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->addSpacing(600);
    auto* slider = new uikit::KitSlider(0, 100, false);
    slider->setDoubleValue(50);
    column->addWidget(slider);
    column->addSpacing(600);
    page.setWidget(content);
    page.setWidgetResizable(true);
    page.resize(320, 400);
    page.show();
    ASSERT_TRUE(processEventsUntil([&] { return page.isVisible(); }));
    page.verticalScrollBar()->setValue(400);
    ASSERT_TRUE(slider->isVisible());
    // The keyboard focus is elsewhere, as when the user reads the page.
    slider->clearFocus();
    ASSERT_FALSE(slider->hasFocus());

    std::vector<double> edits;
    QObject::connect(slider, &uikit::KitSlider::valueEdited, [&](double value) { edits.push_back(value); });
    turnWheel(*slider, -1);
    EXPECT_EQ(slider->doubleValue(), 50) << "the knob stays where it was";
    EXPECT_TRUE(edits.empty()) << "nothing is sent";
    EXPECT_GT(page.verticalScrollBar()->value(), 400) << "the page scrolls on";

    const int scrolled = page.verticalScrollBar()->value();
    slider->setFocus(Qt::TabFocusReason);
    turnWheel(*slider, 1);
    ASSERT_EQ(edits.size(), 1u) << "a focused slider takes the wheel as an edit";
    EXPECT_GT(edits[0], 50);
    EXPECT_EQ(edits[0], slider->doubleValue()) << "what is sent is what the knob shows";
    EXPECT_EQ(page.verticalScrollBar()->value(), scrolled);
}

}  // namespace
}  // namespace quillmar::testing
