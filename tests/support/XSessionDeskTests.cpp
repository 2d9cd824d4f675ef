/*
 * Checks the desk itself on a live X session. Each test injects input through the fixture's desk,
 * calls settle() so that everything injected has been decided, and compares what the recorder was
 * given. The result is asserted present before it is read, because settle() returns nothing when
 * its sentinels do not arrive.
 */
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "tests/support/XSessionDeskTest.h"

namespace quillmar::testing {
namespace {

using Kind = XSessionDesk::Received::Kind;

TEST_F(XSessionDeskTest, InjectedKeysButtonsAndWheelReachTheRecorderInOrder) {
    ASSERT_TRUE(desk_.typeKey(XK_a, {XK_Shift_L}));
    ASSERT_TRUE(desk_.click(2));
    ASSERT_TRUE(desk_.wheel(5));
    ASSERT_TRUE(desk_.click(8));
    const auto received = desk_.settle();
    ASSERT_TRUE(received.has_value());
    // Key events put their keysym and button events their number in the same slot, so one
    // comparison covers both content and order.
    std::vector<std::pair<Kind, std::uint64_t>> seen;
    for (const auto& event : *received)
        seen.emplace_back(event.kind,
                          event.kind == Kind::keyPress || event.kind == Kind::keyRelease ? event.keysym : event.button);
    const std::vector<std::pair<Kind, std::uint64_t>> expected{
        {Kind::keyPress, XK_Shift_L},   {Kind::keyPress, XK_a},   {Kind::keyRelease, XK_a},
        {Kind::keyRelease, XK_Shift_L}, {Kind::buttonPress, 2},   {Kind::buttonRelease, 2},
        {Kind::buttonPress, 5},         {Kind::buttonRelease, 5}, {Kind::buttonPress, 8},
        {Kind::buttonRelease, 8}};
    EXPECT_EQ(seen, expected);
    // Index 1 is the press of XK_a. An X event's state is the mask just before it, so the Shift
    // press at index 0 could not show Shift.
    EXPECT_NE((*received)[1].state & XSessionDesk::shiftMask, 0U);
    EXPECT_FALSE((*received)[1].synthetic);
}

TEST_F(XSessionDeskTest, AKeysymNoKeyTypesIsPutOnASpareKey) {
    ASSERT_NE(desk_.keycodeFor(XK_F17), 0U);
    ASSERT_TRUE(desk_.typeKey(XK_F17));
    const auto received = desk_.settle();
    ASSERT_TRUE(received.has_value());
    ASSERT_EQ(received->size(), 2U);
    EXPECT_TRUE((*received)[0].isKey(Kind::keyPress, XK_F17));
}

TEST_F(XSessionDeskTest, AKeyGrabbedElsewhereNoLongerReachesTheRecorder) {
    ASSERT_TRUE(desk_.grabKeyElsewhere(XK_F9, 0));
    ASSERT_TRUE(desk_.typeKey(XK_F9));
    const auto received = desk_.settle();
    ASSERT_TRUE(received.has_value());
    EXPECT_TRUE(received->empty());
    // A passive grab turns active only while its key is held, so after the release the keyboard is
    // free again.
    EXPECT_FALSE(desk_.keyboardGrabbedElsewhere());
}

}  // namespace
}  // namespace quillmar::testing
