/*
 * Checks the small rules behind the recovery window and the user lookup by calling them directly,
 * with no process, prompt or queue involved. The button mapping, the result titles and the login
 * uid floor are plain functions, so tables of inputs and expected answers cover them. The window
 * model holds state and is stepped through start and finish, with its title, controls and quit
 * rule read after each start. Only the uid floor reads a file, which the test writes into a
 * temporary folder. The tests share no state.
 */
#include <gtest/gtest.h>

#include "recovery/RecoveryRemovalChoice.h"
#include "recovery/RecoveryUser.h"
#include "recovery/RecoveryWindowModel.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using recovery::RecoveryAction;
using recovery::RecoveryWindowModel;

// EXPECT_FALSE on an optional asks whether it is empty, not whether it holds false. So 1000 must
// give a value that holds false, while 1002 or 0 must give no value at all.
TEST(RecoveryRemovalChoice, MapsTheConfirmationsButtons) {
    EXPECT_EQ(recovery::RecoveryRemovalChoice::removeSettings(1000), std::optional<bool>(false));
    EXPECT_EQ(recovery::RecoveryRemovalChoice::removeSettings(1001), std::optional<bool>(true));
    for (int other : {1002, 0, -1, 999, 1003}) EXPECT_FALSE(recovery::RecoveryRemovalChoice::removeSettings(other));
}

// The style is looked up by the title's text, not by action and outcome, so a reworded title has
// to change in both places or the critical style is lost.
TEST(RecoveryWindowModel, ResultTitlesAndTheirStyles) {
    const struct {
        RecoveryAction action;
        bool ok;
        const char* title;
        bool critical;
    } cases[] = {
        {RecoveryAction::restore, true, "복구 완료", false},
        {RecoveryAction::restore, false, "복구 실패", true},
        {RecoveryAction::reinstall, true, "재설치 준비 완료", false},
        {RecoveryAction::reinstall, false, "재설치 준비 실패", true},
        {RecoveryAction::remove, true, "삭제 완료", false},
        {RecoveryAction::remove, false, "삭제 중단", true},
    };
    for (const auto& c : cases) {
        // The titles are C strings: EXPECT_EQ would compare their addresses, EXPECT_STREQ compares
        // the characters.
        EXPECT_STREQ(RecoveryWindowModel::resultTitle(c.action, c.ok), c.title);
        EXPECT_EQ(RecoveryWindowModel::resultIsCritical(c.title), c.critical) << c.title;
    }
}

TEST(RecoveryWindowModel, BusyStateTitleAndQuitting) {
    RecoveryWindowModel model;
    EXPECT_EQ(model.windowTitle(), "Quillmar Recovery");
    EXPECT_TRUE(model.controlsEnabled());
    EXPECT_TRUE(model.quitAllowed());
    // One model serves both rounds, so finish() has to end the first action before the second one
    // starts.
    for (auto action : {RecoveryAction::restore, RecoveryAction::remove}) {
        model.start(action);
        EXPECT_EQ(model.windowTitle(), "Quillmar Recovery · 처리 중");
        EXPECT_FALSE(model.controlsEnabled());
        EXPECT_FALSE(model.quitAllowed()) << "a restart or removal is never cut off";
        model.finish();
    }
    // A download that stalls never holds the app: quitting cancels it.
    model.start(RecoveryAction::reinstall);
    EXPECT_FALSE(model.controlsEnabled());
    EXPECT_TRUE(model.quitAllowed());
    EXPECT_TRUE(model.quitCancelsReinstall());
}

// Only a positive number after UID_MIN replaces the default of 1000. Text, zero, an absent entry
// and an empty file all fall back to it, so a damaged file can't lower the floor to 0.
TEST(RecoveryUser, LoginUidFloorComesFromTheLoginDefinitions) {
    TempDir temp;
    const struct {
        const char* text;
        uid_t floor;
    } cases[] = {
        {"# comment\nUID_MIN\t\t\t 1000\nUID_MAX 60000\n", 1000},
        {"UID_MIN 500\n", 500},
        {"UID_MAX 60000\n", 1000},
        {"UID_MIN lots\n", 1000},
        {"UID_MIN 0\n", 1000},
        {"", 1000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(recovery::RecoveryUser::loginUidFloor(temp.write("login.defs", c.text)), c.floor);
    EXPECT_EQ(recovery::RecoveryUser::loginUidFloor(temp.path() / "missing"), 1000u);
}

TEST(RecoveryUser, AnAccountBelowTheFloorIsNotAUser) {
    // The floor is put one above the uid that runs the test, so the account lies below it whoever
    // runs it: uid 1000 meets a floor of 1001.
    EXPECT_FALSE(recovery::RecoveryUser::current(::getuid() + 1));
}

}  // namespace
}  // namespace quillmar::testing
