/*
 * Drives a feature row the way a user, a screen reader or its page would, and checks what arrives
 * in the page's own variables and callbacks. The fixture hosts a row on a page of a chosen width;
 * bindings tie the row to plain variables, so a value the test changes itself is shown only once
 * refresh() reads it again. Other changes go in by copying inputs(), editing the copy and handing
 * it to setInputs(). Language and hardware profile changes come through the shared environment
 * instead, with no call on the row.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

#include "Quillmar/UIKit/BusySpinner.h"
#include "Quillmar/UIKit/CountStepper.h"
#include "Quillmar/UIKit/DSFeatureActionButton.h"
#include "Quillmar/UIKit/DSMoreButton.h"
#include "Quillmar/UIKit/DetailModal.h"
#include "Quillmar/UIKit/FeatureRow.h"
#include "Quillmar/UIKit/FeatureRowAdjustmentPanel.h"
#include "Quillmar/UIKit/KitBadge.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitSlider.h"
#include "Quillmar/UIKit/LookButton.h"
#include "Quillmar/UIKit/ToggleSwitch.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"

namespace quillmar::testing {
namespace {

using namespace uikit;
using gallery::GallerySamples;

// Holds what a row's inputs refer to, so that bindings and callbacks have something to write to
// during a test. The page is a member here while kit is inherited, so the page and its row are
// destroyed before the environment the row was built with.
class FeatureRowView : public KitViewTest {
protected:
    // Shows a row on a page and returns it; the page is deleted with the test.
    FeatureRow* show(FeatureRowInputs inputs, int width = 640) {
        auto* row = new FeatureRow(std::move(inputs), kit.environment);
        // A second call in one test replaces the page and deletes the earlier one, so a row
        // pointer from a previous call must not be used afterwards.
        page.reset(hostAtWidth(row, width));
        return row;
    }

    std::unique_ptr<QWidget> page;
    // Stands for the page's stored value. It is a plain bool, so writing to it notifies nobody.
    bool isOn = false;
    // Callback reports in the order they came, which lets a test check both their count and their
    // sequence.
    std::vector<std::string> heard;
};

// The same row goes through three states: idle, busy, and idle with a value changed from outside.
// The heard list is not cleared between them, so a single "on" at the end proves that neither the
// busy taps nor the refresh reported anything.
TEST_F(FeatureRowView, SwitchReachesThePageOnlyWhenTheRowAllowsIt) {
    auto* row =
        show({.spec = GallerySamples::quietHours(), .isOn = Binding<bool>::to(isOn), .onToggle = [this](bool value) {
                  heard.push_back(value ? "on" : "off");
              }});
    QTest::mouseClick(row->toggleSwitch(), Qt::LeftButton);
    EXPECT_TRUE(isOn);
    EXPECT_TRUE(row->toggleSwitch()->isChecked());
    EXPECT_EQ(heard, std::vector<std::string>{"on"});

    // Busy: the switch still looks usable, but a tap changes nothing.
    FeatureRowInputs busy = row->inputs();
    // Only the copy is busy so far; the row changes when setInputs() takes it. The copy keeps the
    // binding and the callback, so a tap that got through would still show up in isOn and heard.
    busy.isBusy = true;
    row->setInputs(busy);
    EXPECT_TRUE(row->toggleSwitch()->isEnabled());
    EXPECT_TRUE(row->busySpinner()->isVisible());
    // Mouse and keyboard are both tried, because a row that ignored just one of them would still
    // let a busy switch change.
    QTest::mouseClick(row->toggleSwitch(), Qt::LeftButton);
    QTest::keyClick(row->toggleSwitch(), Qt::Key_Space);
    EXPECT_TRUE(isOn);
    EXPECT_TRUE(row->toggleSwitch()->isChecked());
    EXPECT_EQ(heard, std::vector<std::string>{"on"});

    // The page changes its value itself: the row shows it on refresh, without a toggle report.
    busy.isBusy = false;
    // The row is made idle while isOn is still true, and only then is the value changed. That way
    // the unchecked switch below can come only from refresh(), not from setInputs().
    row->setInputs(busy);
    isOn = false;
    row->refresh();
    EXPECT_FALSE(row->toggleSwitch()->isChecked());
    EXPECT_EQ(heard.size(), 1u);
}

// A screen reader toggles or presses the switch through its actions: both reach the row, as a
// click does, and the switch shows what the row has.
TEST_F(FeatureRowView, AScreenReadersToggleAndPressReachTheRowAsAClickDoes) {
    auto* row =
        show({.spec = GallerySamples::quietHours(), .isOn = Binding<bool>::to(isOn), .onToggle = [this](bool value) {
                  heard.push_back(value ? "on" : "off");
              }});
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(row->toggleSwitch());
    ASSERT_NE(accessible, nullptr);
    ASSERT_NE(accessible->actionInterface(), nullptr);
    const QStringList actions = accessible->actionInterface()->actionNames();
    // Stops the test before actions[0] and actions[1] are read from a list that is too short.
    ASSERT_GE(actions.size(), 2);
    EXPECT_EQ(actions[0], QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(actions[1], QAccessibleActionInterface::pressAction());

    accessible->actionInterface()->doAction(actions[0]);
    EXPECT_EQ(heard, std::vector<std::string>{"on"});
    EXPECT_TRUE(isOn);
    EXPECT_TRUE(row->toggleSwitch()->isChecked());
    // The accessible state is checked as well as the widget, since a screen reader announces the
    // former.
    EXPECT_TRUE(accessible->state().checked);

    // Press flips the value as toggle does: the switch is on from the step before, so this one
    // reports "off".
    accessible->actionInterface()->doAction(actions[1]);
    EXPECT_EQ(heard, (std::vector<std::string>{"on", "off"}));
    EXPECT_FALSE(isOn);
    EXPECT_FALSE(row->toggleSwitch()->isChecked());

    // Busy: neither action changes anything, as a tap does not.
    FeatureRowInputs busy = row->inputs();
    busy.isBusy = true;
    row->setInputs(busy);
    accessible->actionInterface()->doAction(actions[0]);
    EXPECT_FALSE(row->toggleSwitch()->isChecked());
    EXPECT_EQ(heard.size(), 2u);
}

// What a screen reader reads of a row: every name in its accessible tree. A hidden spinner's
// "Checking…" read out on every idle row would tell of work that is not going on.
QStringList spokenNames(QWidget* row) {
    // Walks the tree with an explicit stack, so the names come out with later children before
    // earlier ones. That is not reading order; callers should only ask whether a name is
    // contained.
    QStringList names;
    std::vector<QAccessibleInterface*> pending{QAccessible::queryAccessibleInterface(row)};
    while (!pending.empty()) {
        QAccessibleInterface* node = pending.back();
        pending.pop_back();
        // Both the query for the row and child() can give null, and either may have been put on
        // the stack, so the check sits here where every node passes.
        if (!node) continue;
        if (const QString name = node->text(QAccessible::Name); !name.isEmpty()) names << name;
        for (int i = 0; i < node->childCount(); ++i) pending.push_back(node->child(i));
    }
    return names;
}

// Looks at the tree before, during and after the busy state. The last look matters most: a spinner
// that was shown once must also leave the tree again.
TEST_F(FeatureRowView, TheSpinnersNameIsReadOnlyWhileTheRowIsBusy) {
    auto* row = show({.spec = GallerySamples::quietHours(), .isOn = Binding<bool>::to(isOn)});
    // Takes the text from the same environment the row uses, so the comparison does not depend on
    // the wording in the language pack.
    const QString checking = QString::fromStdString(kit.environment.tr("common.checking"));
    EXPECT_FALSE(spokenNames(row).contains(checking));

    FeatureRowInputs busy = row->inputs();
    busy.isBusy = true;
    row->setInputs(busy);
    EXPECT_TRUE(spokenNames(row).contains(checking));

    busy.isBusy = false;
    row->setInputs(busy);
    EXPECT_FALSE(spokenNames(row).contains(checking));
}

// Two causes can grey out the row: hardware that the feature does not support, and the page's own
// isDisabled. They are applied one after the other, then the hardware cause is taken away to show
// that the page's cause stands alone.
TEST_F(FeatureRowView, DesktopMacGreysOutLiveAndTheDisabledBadgeWins) {
    FeatureSpec spec = GallerySamples::portableOnly();
    int accessory = 0;
    auto* row = show({.spec = spec, .isOn = Binding<bool>::to(isOn), .accessoryTitle = "Set up", .onAccessory = [&] {
                          ++accessory;
                      }});
    EXPECT_FALSE(row->badge()->isVisible());
    EXPECT_TRUE(row->toggleSwitch()->isEnabled());

    kit.setDesktopClass(true);  // the hardware profile arrives
    EXPECT_TRUE(row->badge()->isVisible());
    EXPECT_EQ(row->badge()->label()->text(), "MacBook only");
    EXPECT_FALSE(row->toggleSwitch()->isEnabled());
    EXPECT_FALSE(row->accessoryButton()->isEnabled());
    // The click goes to a disabled button, so the counter staying at 0 shows that the accessory
    // action is out of reach and not merely drawn grey.
    QTest::mouseClick(row->accessoryButton(), Qt::LeftButton);
    EXPECT_EQ(accessory, 0);

    FeatureRowInputs disabled = row->inputs();
    disabled.isDisabled = true;
    disabled.disabledBadgeKey = "common.unavailable";
    row->setInputs(disabled);
    EXPECT_EQ(row->badge()->label()->text(), "Unavailable");
    // The hardware no longer restricts the row, yet badge and switch stay as they are because
    // isDisabled is still set in the inputs.
    kit.setDesktopClass(false);
    EXPECT_EQ(row->badge()->label()->text(), "Unavailable");
    EXPECT_FALSE(row->toggleSwitch()->isEnabled());
}

// Cards of one width keep their switches in one column, whatever else a row shows beside or
// under its switch: a badge, a status, a wider action button.
TEST_F(FeatureRowView, SwitchesOfCardsOfOneWidthLineUp) {
    bool on = true;
    const FeatureSpec spec = GallerySamples::portableOnly();
    // The first row is the plain one and sets the reference; the others each add something that
    // could push the switch aside.
    std::vector<FeatureRowInputs> rows{
        {.spec = spec, .isOn = Binding<bool>::to(on)},
        {.spec = spec, .isOn = Binding<bool>::to(on), .accessoryTitle = "Configure the schedule", .onAccessory = [] {}},
        {.spec = spec, .isOn = Binding<bool>::to(on), .isDisabled = true, .disabledBadgeKey = "common.unavailable"},
        {.spec = spec, .isOn = Binding<bool>::to(on), .statusText = "Waiting for the daemon"},
    };
    // Only the number is kept between rounds, since each show() deletes the row before it.
    std::optional<int> column;
    for (auto& inputs : rows) {
        auto* row = show(std::move(inputs));
        ASSERT_TRUE(row->toggleSwitch()->isVisible());
        // Maps the switch's right edge into the row's coordinates. The trailing edge is compared,
        // so the column is measured from the side where the switches line up.
        const int trailing = row->toggleSwitch()->mapTo(row, QPoint(row->toggleSwitch()->width(), 0)).x();
        if (!column) column = trailing;
        EXPECT_EQ(trailing, *column);
    }
}

// After the language changes, neither refresh() nor setInputs() is called, so the new texts prove
// that the row listens to the environment itself. It is busy from the start so that the spinner's
// name is covered too.
TEST_F(FeatureRowView, FollowsTheLanguageWithoutThePage) {
    auto* row = show({.spec = GallerySamples::quietHours(), .isOn = Binding<bool>::to(isOn), .isBusy = true});
    EXPECT_EQ(row->titleLabel()->text(), "Quiet Hours");
    EXPECT_EQ(row->moreButton()->text(), "More");
    EXPECT_EQ(row->busySpinner()->accessibleName(), "Checking…");
    kit.language.set("ko");
    EXPECT_EQ(row->titleLabel()->text(), "조용한 시간");
    EXPECT_EQ(row->summaryLabel()->text(), "저녁에 Mac이 쉬고 있으면 팬을 안전한 최저 속도로 유지합니다.");
    EXPECT_EQ(row->moreButton()->text(), "더 보기");
    EXPECT_EQ(row->toggleSwitch()->accessibleName(), "조용한 시간");
    EXPECT_EQ(row->busySpinner()->accessibleName(), "확인 중…");
}

TEST_F(FeatureRowView, StatusTextIsFilteredAndAlwaysPlain) {
    auto* row = show({.spec = GallerySamples::quietHours(),
                      .isOn = Binding<bool>::to(isOn),
                      .statusText = "On · <b>Applied</b> &amp; saved"});
    ASSERT_TRUE(row->statusLabel()->isVisible());
    EXPECT_EQ(row->statusLabel()->textFormat(), Qt::PlainText);
    // The leading "On · " is dropped, while the tags and "&amp;" stay as typed. Read as rich text,
    // they would turn into bold type and a bare ampersand.
    EXPECT_EQ(row->statusLabel()->visibleLines(), QStringList{"<b>Applied</b> &amp; saved"});

    FeatureRowInputs onlyOn = row->inputs();
    // Trimmed, this is just "On", which the switch already says. Nothing is left to show, so the
    // label is hidden rather than left empty.
    onlyOn.statusText = "  On ";
    row->setInputs(onlyOn);
    EXPECT_FALSE(row->statusLabel()->isVisible());
}

// A reason is what the user needs to act on: however long, and however narrow the row, it
// wraps to as many lines as it needs and is never cut with an ellipsis.
TEST_F(FeatureRowView, ALongReasonWrapsWholeAtAnyWidth) {
    const std::string reason =
        "Not available here: the input devices of this desktop cannot be read, so the app cannot tell which "
        "keyboard is in use; choose a keyboard above once one is connected and allowed.";
    for (const int width : {360, 640, 960}) {
        SCOPED_TRACE(width);
        auto* row =
            show({.spec = GallerySamples::quietHours(), .isOn = Binding<bool>::to(isOn), .statusText = reason}, width);
        ASSERT_TRUE(row->statusLabel()->isVisible());
        EXPECT_FALSE(row->statusLabel()->isElided());
        // Joining the lines with spaces and collapsing runs of spaces undoes the wrapping. The
        // result equals the reason only if no word was lost at a line break; the reason must
        // therefore contain single spaces only.
        EXPECT_EQ(row->statusLabel()->visibleLines().join(' ').simplified().toStdString(), reason);
        EXPECT_EQ(clippedTexts(*page), std::vector<std::string>{});
    }
}

TEST_F(FeatureRowView, MoreOpensOneDetailModalAtATime) {
    auto* row = show({.spec = GallerySamples::quietHours(), .isOn = Binding<bool>::to(isOn)});
    QTest::mouseClick(row->moreButton(), Qt::LeftButton);
    ASSERT_TRUE(row->showModal());
    DetailModal* first = row->detailModal();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(processEventsUntil([first] { return first->isVisible(); }));
    // A second click while the sheet is open must keep the same object, hence the comparison of
    // pointers.
    QTest::mouseClick(row->moreButton(), Qt::LeftButton);
    EXPECT_EQ(row->detailModal(), first);

    first->nextOrCloseButton()->click();  // to page 2
    // Pages count from 0, so the second page is 1. Leaving the first page here is what gives the
    // check for a fresh sheet further down its meaning.
    EXPECT_EQ(first->model().page(), 1);
    QTest::keyClick(first, Qt::Key_Escape);
    EXPECT_FALSE(row->showModal());
    // showModal() turns false at once, but the pointer is cleared only when events have run, so
    // the test waits before it opens the next sheet.
    ASSERT_TRUE(processEventsUntil([row] { return row->detailModal() == nullptr; }));

    QTest::mouseClick(row->moreButton(), Qt::LeftButton);
    ASSERT_NE(row->detailModal(), nullptr);
    EXPECT_EQ(row->detailModal()->model().page(), 0);  // a fresh sheet, on its first page
    row->detailModal()->close();
}

// With onMore set, the click runs the callback and no sheet is created at all, not even a hidden
// one.
TEST_F(FeatureRowView, PagesOwnMoreActionReplacesTheModal) {
    int more = 0;
    auto* row =
        show({.spec = GallerySamples::quietHours(), .isOn = Binding<bool>::to(isOn), .onMore = [&] { ++more; }});
    QTest::mouseClick(row->moreButton(), Qt::LeftButton);
    EXPECT_EQ(more, 1);
    EXPECT_FALSE(row->showModal());
    EXPECT_EQ(row->detailModal(), nullptr);
}

// Follows one edit by keyboard, one by the reset button, and then the effect of switching the row
// off. Both callbacks write into the same list, which is what makes their relative order visible.
TEST_F(FeatureRowView, AdjustmentPanelForwardsEditsInOrder) {
    double distance = 0;
    double pointer = 1.5;
    double scroll = 0.5;
    isOn = true;
    auto* row = show({.spec = GallerySamples::mouse(),
                      .isOn = Binding<bool>::to(isOn),
                      .distanceAdjustment = Binding<double>::to(distance),
                      .onDistanceEditingEnded = [this] { heard.push_back("distanceEnded"); },
                      .pointerSpeed = Binding<double>::to(pointer),
                      .scrollSpeed = Binding<double>::to(scroll),
                      .onMouseEditingChanged = [this](bool editing) { heard.push_back(editing ? "start" : "end"); }});
    FeatureRowAdjustmentPanel* panel = row->adjustmentPanel();
    ASSERT_NE(panel, nullptr);
    KitSlider* slider = panel->distanceSlider();
    EXPECT_EQ(slider->accessibleName(), "Distance adjustment");
    EXPECT_EQ(panel->scrollSpeedSlider()->accessibleName(), "Scroll speed");

    // A keyboard step is a whole edit: start, the value, the end.
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_PageUp);
    // Checks the direction only, so the size of the slider's page step can change without breaking
    // the test.
    EXPECT_GT(distance, 0);
    // The distance's own end report falls between the general start and end, so a page still
    // counts the edit as running when it handles the distance.
    EXPECT_EQ(heard, (std::vector<std::string>{"start", "distanceEnded", "end"}));
    EXPECT_EQ(panel->distanceValueLabel()->text().toStdString(), FeatureRowAdjustmentModel::distanceText(distance));
    EXPECT_EQ(slider->accessibleDescription(), panel->distanceValueLabel()->text());

    // "0" stores the neutral value and ends the edit once, without a drag report.
    heard.clear();
    QTest::mouseClick(panel->distanceResetButton(), Qt::LeftButton);
    EXPECT_EQ(distance, 0);
    EXPECT_EQ(heard, std::vector<std::string>{"distanceEnded"});
    EXPECT_EQ(panel->distanceValueLabel()->text(), "+0");

    // Switched off, the distance line takes no input; the speeds still do.
    isOn = false;
    row->refresh();
    EXPECT_FALSE(panel->distanceSection()->isEnabled());
    EXPECT_TRUE(panel->speedsSection()->isEnabled());
}

// Texts from the language pack are shown as written, in the help tip as everywhere else.
TEST_F(FeatureRowView, HelpTipShowsPackTextLiterally) {
    // Replaces one text with marked-up wording, which needs an environment of its own; show()
    // would use the fixture's, so the row is built by hand. This object ends with the test body,
    // whereas the page would live on until the fixture is destroyed.
    KitTestEnvironment marked(R"({"ui.shared.4151bb4f0f": {"en": "<b>Back</b> to <i>zero</i>"}})");
    double distance = 1;
    isOn = true;
    auto* row = new FeatureRow({.spec = GallerySamples::mouse(),
                                .isOn = Binding<bool>::to(isOn),
                                .distanceAdjustment = Binding<double>::to(distance)},
                               marked.environment);
    page.reset(hostAtWidth(row, 640));
    QTextDocument tip;
    // Reads the tip as rich text. Had the markup not been escaped, the tags would be consumed and
    // the plain text would be "Back to zero".
    tip.setHtml(row->adjustmentPanel()->distanceResetButton()->toolTip());
    EXPECT_EQ(tip.toPlainText(), "<b>Back</b> to <i>zero</i>");
    page.reset();  // before the environment it observes goes
}

TEST_F(FeatureRowView, CountStepperStaysInItsRangeAndKeyboardWorks) {
    // One below the upper limit, so the first Up reaches 20 and the second has to be held there.
    std::int64_t count = 19;
    isOn = true;
    int applied = 0;
    auto* row = show({.spec = GallerySamples::dock(),
                      .isOn = Binding<bool>::to(isOn),
                      .countAdjustment = Binding<std::int64_t>::to(count),
                      .countAdjustmentTitle = "Recent apps",
                      .countAdjustmentApplyTitle = "Apply",
                      .onCountAdjustmentApply = [&] { ++applied; }});
    CountStepper* stepper = row->adjustmentPanel()->countStepper();
    EXPECT_EQ(stepper->accessibleName(), "Recent apps");
    QTest::keyClick(stepper, Qt::Key_Up);
    QTest::keyClick(stepper, Qt::Key_Up);
    EXPECT_EQ(count, 20);
    EXPECT_EQ(stepper->label()->text(), "20 items");
    EXPECT_EQ(stepper->accessibleDescription(), "20 items");
    // One Down gives 19, so the surplus Up was discarded and not remembered; had it counted as 21,
    // this step would only come back to 20.
    QTest::keyClick(stepper, Qt::Key_Down);
    EXPECT_EQ(count, 19);

    QTest::mouseClick(row->adjustmentPanel()->countApplyButton(), Qt::LeftButton);
    // Exactly one call also shows that the three key steps changed the count without applying it.
    EXPECT_EQ(applied, 1);
    isOn = false;
    row->refresh();
    EXPECT_FALSE(row->adjustmentPanel()->countApplyButton()->isEnabled());
    QTest::mouseClick(row->adjustmentPanel()->countApplyButton(), Qt::LeftButton);
    EXPECT_EQ(applied, 1);
}

TEST_F(FeatureRowView, KeyCheckboxesWriteThePagesValues) {
    bool command = false;
    bool option = true;
    auto* row =
        show({.spec = GallerySamples::keys(),
              .isOn = Binding<bool>::to(isOn),
              .keyAssignments = {{"Command & more", Binding<bool>::to(command)}, {"Option", Binding<bool>::to(option)}},
              .keyAssignmentsTitle = "Keys"});
    const auto& boxes = row->adjustmentPanel()->keyCheckBoxes();
    // Guards the indexing below; the boxes come in the order of the assignments.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_FALSE(boxes[0]->isChecked());
    EXPECT_TRUE(boxes[1]->isChecked());
    // An ampersand in a page's label is shown, not taken as a keyboard shortcut.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(boxes[0])->text(QAccessible::Name), "Command & more");
    // isOn is still false here, yet the click reaches command: the key boxes do not depend on the
    // row being switched on.
    QTest::mouseClick(boxes[0], Qt::LeftButton);
    EXPECT_TRUE(command);

    FeatureRowInputs busy = row->inputs();
    busy.isBusy = true;
    row->setInputs(busy);
    // Unlike the switch, which keeps its enabled look while busy, the key section is really
    // disabled.
    EXPECT_FALSE(row->adjustmentPanel()->keysSection()->isEnabled());
}

}  // namespace
}  // namespace quillmar::testing
