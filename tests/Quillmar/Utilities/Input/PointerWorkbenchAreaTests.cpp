/*
 * Checks the workbench's pointer page and its window picker against simulated devices, preferences
 * and windows. The pointer tests read system settings back without saving them, and give mice
 * names that are tied to a stable identity. The window tests load a list and raise a window from
 * it, where a newer request makes the result of an older one void. Work leaves the main queue and
 * its outcome returns there, so each fixture has a runAll() that alternates the queues until the
 * news has arrived.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/Quillmar/Utilities/WorkbenchModelFixture.h"

namespace quillmar::workbench {
namespace {

using F = UtilityBackendFeatureID;
using C = utilities::UtilityWorkbenchCategory;
using Kind = utilities::input::UtilityPeripheralAliasKind;
using testing::en;
using utilities::input::UtilityDeviceAliasTarget;
using utilities::input::UtilityPeripheralAliasError;
using utilities::input::UtilityPeripheralAliasErrorCode;

// Text keys and not the texts themselves; en() turns them into the English wording that the status
// is compared with.
constexpr std::string_view kReadBackOnText = "utility.ui.f4a53b277b";
constexpr std::string_view kReadBackOffText = "utility.ui.6609ccb10f";

class WorkbenchPointerTest : public testing::WorkbenchModelFixture {
protected:
    // One pass is not enough, because a job on either queue can post to the other. The lifecycle
    // queue is not among them, so a test that starts the mouse monitor has to run that queue
    // itself.
    void runAll() {
        for (int round = 0; round < 4; ++round) {
            readQueue.runUntilIdle();
            mainQueue.runUntilIdle();
        }
    }
    // A mouse with a serial number (a stable identity) or without one, listed.
    void plugMouse(std::uint64_t handle, std::string name, bool stable = true) {
        // The qualified name is required: this method hides the fixture's, and an unqualified call
        // would call itself without end.
        WorkbenchModelFixture::plugMouse(handle, std::move(name), stable);
        runAll();
    }
    // Returns a reference into the model's list, so take what is needed from it before the list
    // changes. A missing mouse throws, which ends the test at once, since there is nothing to
    // return a reference to.
    const utilities::input::UtilityMouseDevice& listed(const std::string& name) {
        for (const auto& mouse : model->pointer().mouseDevices().value())
            if (mouse.name == name) return mouse;
        throw std::runtime_error("no mouse named " + name);
    }
    // The order matters: the monitor is started and its start is run on the lifecycle queue, then
    // the mouse is plugged in and listed, and only then is there an id to select.
    UtilityWorkbenchModel& modelWithSelectedMouse(const std::string& name, bool stable = true) {
        auto& m = makeModel();
        m.pointer().startMouseProfiles();
        lifecycleQueue.runUntilIdle();
        plugMouse(1, name, stable);
        m.pointer().selectMouseProfile(listed(name).id);
        runAll();
        return m;
    }
};

TEST_F(WorkbenchPointerTest, AReadBackShowsTheSystemsStateWithoutSavingOrJournalling) {
    auto& m = makeModel();
    // Each value is set to be told apart from what the model shows before the read, so that a
    // read-back that did not happen cannot pass.
    pointer.value = true;
    pointer.pointer = 2.25;
    pointer.scroll = 0.75;
    finder.preferences["com.apple.finder ShowPathbar"] = 1;

    // The argument says whether the file manager's preferences are read as well. With false, the
    // path bar gets no entry in the toggles at all, which is more than showing it as off.
    m.refreshInputPreferences(false);
    EXPECT_FALSE(m.isOn(F::mouseTrackpadIgnore)) << "read off the main queue, shown on it";
    runAll();
    EXPECT_TRUE(m.isOn(F::mouseTrackpadIgnore));
    EXPECT_EQ(m.status().value().at(F::mouseTrackpadIgnore), en(kReadBackOnText));
    EXPECT_EQ(m.pointer().pointerSpeed().value(), 2.25);
    EXPECT_EQ(m.pointer().scrollSpeed().value(), 0.75);
    EXPECT_FALSE(m.toggles().value().contains(F::finderPathBar)) << "the file manager is read only when asked";
    EXPECT_TRUE(finder.reads.empty());

    m.refreshInputPreferences(true);
    runAll();
    EXPECT_EQ(finder.reads, std::vector<std::string>{"com.apple.finder ShowPathbar"});
    EXPECT_TRUE(m.isOn(F::finderPathBar)) << "a number counts by its value";
    EXPECT_EQ(m.status().value().at(F::finderPathBar), "Path bar 켜짐 (100%)");
    // The model now shows two features as on, but neither may reach the stored toggles or the
    // journal: what was read is the system's state and not a choice of the user.
    EXPECT_FALSE(defaults.contains("utility.workbench.toggles.v1"));
    EXPECT_TRUE(journal().empty());
}

TEST_F(WorkbenchPointerTest, WhatCannotBeReadShowsOffOrKeepsTheLastValue) {
    struct Case {
        const char* name;
        std::optional<nlohmann::json> pathBar;
        bool expected;
    };
    // Only a boolean or a number can show the path bar as on. The string "1" counts as off
    // although the number 1 counted as on in the test before, and a missing value is treated like
    // zero.
    const Case cases[] = {{"true", true, true},
                          {"zero", 0, false},
                          {"a string", "1", false},
                          {"missing", std::nullopt, false},
                          {"an object", nlohmann::json::object(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& m = makeModel();
        // A speed the system would not have by itself. After the failed read it must still be 0.5,
        // which shows that nothing, not even a default, was written over it.
        m.pointer().setPointerSpeed(0.5);
        finder.preferences.clear();
        // For the missing case the key is left out entirely, so the lookup finds nothing instead
        // of a null value.
        if (c.pathBar) finder.preferences["com.apple.finder ShowPathbar"] = *c.pathBar;
        pointer.unreadable = true;
        // The count is the number of calls that fail, here the single read of the pointer speed.
        // The scroll speed is still read, so one failed value does not stop the others.
        pointer.failures = {{"read pointer", 1}};
        // An old error is planted to see that the read-back removes it, even though the switch
        // itself is unreadable in this case.
        m.reportStatusError(F::mouseTrackpadIgnore, "stale");

        m.refreshInputPreferences(true);
        runAll();
        EXPECT_EQ(m.isOn(F::finderPathBar), c.expected);
        EXPECT_FALSE(m.isOn(F::mouseTrackpadIgnore));
        EXPECT_EQ(m.status().value().at(F::mouseTrackpadIgnore), en(kReadBackOffText));
        EXPECT_FALSE(m.statusErrors().value().contains(F::mouseTrackpadIgnore)) << "a read-back is never an error";
        EXPECT_EQ(m.pointer().pointerSpeed().value(), 0.5) << "an unreadable speed keeps the shown one";
        EXPECT_EQ(m.pointer().scrollSpeed().value(), 0.25);
    }
}

TEST_F(WorkbenchPointerTest, ANameIsCheckedAsTheStoreWillStoreIt) {
    // Outer blanks do not count, so the padded name passes and a name made of blanks alone has
    // nothing left. Forty characters pass and 41 do not. A tab or line break inside the name is
    // refused, and so is the invisible joiner in the last entry, while the two code points of the
    // first emoji are accepted.
    const struct {
        std::string name;
        bool valid;
    } cases[] = {{"  Desk mouse  ", true},
                 {std::string(40, 'm'), true},
                 {std::string(41, 'm'), false},
                 {" \n\t ", false},
                 {"Desk\tmouse", false},
                 {"Desk\nmouse", false},
                 {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", true},                // thumbs up, skin tone
                 {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", false}};  // joined by a zero-width joiner
    for (const auto& c : cases) EXPECT_EQ(UtilityWorkbenchModel::isValidAlias(c.name), c.valid) << c.name;
}

TEST_F(WorkbenchPointerTest, TheSelectedMouseIsRenamedAndTheNameOutlivesItsAbsence) {
    auto& m = modelWithSelectedMouse("Desk Mouse");
    const std::string id = listed("Desk Mouse").id;
    EXPECT_TRUE(m.canRenameSelectedDevice(C::pointer));
    // The target is a copy of kind, id, product name and present alias. It is kept through the
    // rest of the test, as an open rename sheet would keep it, and is not updated when the mouse
    // goes away.
    auto target = m.aliasTarget(C::pointer);
    ASSERT_TRUE(target);
    EXPECT_EQ(*target, (UtilityDeviceAliasTarget{Kind::mouse, id, "Desk Mouse", std::nullopt}));
    EXPECT_FALSE(m.aliasTarget(C::display));
    EXPECT_FALSE(m.aliasTarget(C::keyboard));

    // The blanks around the name are removed before storing, so it reads back as "Left hand". The
    // revision goes from 0 to 1, which is how views learn that a name changed.
    m.setAlias("  Left hand  ", *target);
    EXPECT_EQ(m.alias(Kind::mouse, id), "Left hand");
    EXPECT_EQ(m.peripheralAliasRevision().value(), 1u);
    EXPECT_EQ(m.aliasTarget(C::pointer)->alias, "Left hand");
    EXPECT_FALSE(m.alias(Kind::keyboard, id)) << "a keyboard with the same id keeps its own name";

    try {
        // One more than the limit of 40. The refusal has to come before anything is stored, so
        // both the old name and revision 1 are still there afterwards.
        m.setAlias(std::string(41, 'x'), *target);
        ADD_FAILURE() << "a name of 41 characters was taken";
    } catch (const UtilityPeripheralAliasError& error) {
        EXPECT_EQ(error.reason(), UtilityPeripheralAliasErrorCode::invalidName);
    }
    EXPECT_EQ(m.peripheralAliasRevision().value(), 1u) << "a refused name changes nothing";

    mouseManager.unplug(1);
    runAll();
    try {
        // The connection is checked when the name is set and not when the target was made. The
        // name given earlier remains, because it belongs to the identity and not to the
        // connection.
        m.setAlias("Right hand", *target);
        ADD_FAILURE() << "a mouse that was unplugged after the sheet opened was renamed";
    } catch (const UtilityPeripheralAliasError& error) {
        EXPECT_EQ(error.reason(), UtilityPeripheralAliasErrorCode::disconnected);
    }
    EXPECT_EQ(m.alias(Kind::mouse, id), "Left hand");
    EXPECT_EQ(m.peripheralAliasRevision().value(), 1u);

    // Plugged in again, the mouse is found under the same id, so the old target is good again. The
    // first clearing moves the revision from 1 to 2, and the second, with no name left to remove,
    // to 3.
    plugMouse(1, "Desk Mouse");
    m.clearAlias(*target);
    EXPECT_FALSE(m.alias(Kind::mouse, id));
    m.clearAlias(*target);
    EXPECT_EQ(m.peripheralAliasRevision().value(), 3u) << "clearing an absent name still counts";
}

TEST_F(WorkbenchPointerTest, AMouseWithoutAStableIdentityCannotBeRenamed) {
    auto& m = modelWithSelectedMouse("Travel Mouse", false);
    ASSERT_TRUE(m.pointer().selectedMouseID().value());
    EXPECT_FALSE(m.canRenameSelectedDevice(C::pointer));
    EXPECT_FALSE(m.aliasTarget(C::pointer));
    // Built by hand because aliasTarget() gives none for this mouse. It shows that setAlias()
    // makes its own check and does not depend on the caller having asked canRenameSelectedDevice()
    // first.
    const UtilityDeviceAliasTarget target{Kind::mouse, *m.pointer().selectedMouseID().value(), "Travel Mouse",
                                          std::nullopt};
    EXPECT_FALSE(m.targetIsConnected(target));
    EXPECT_THROW(m.setAlias("Mine", target), UtilityPeripheralAliasError);
    EXPECT_EQ(m.peripheralAliasRevision().value(), 0u);
}

}  // namespace
}  // namespace quillmar::workbench

namespace quillmar::workbench {
namespace {

// The window picker over the one input runtime and the simulated desktop's windows.
class WorkbenchWindowPickerTest : public testing::WorkbenchModelFixture {
protected:
    // The picker's work runs on the input runtime's own queues, so these are alternated with the
    // main queue in place of the read queue.
    void runAll() {
        for (int round = 0; round < 4; ++round) {
            input.queues.runUntilIdle();
            mainQueue.runUntilIdle();
        }
    }
    // Applications come before their windows, since a window is added under its application's key:
    // "Shopping" belongs to 1, Notes, and "Inbox" to 2, Mail. The handles are kept so that a test
    // can close the windows later.
    void openWindows() {
        input.windows.setTrusted(true);
        for (const auto& [key, name] : {std::pair<std::int64_t, const char*>{1, "Notes"}, {2, "Mail"}}) {
            platform::WindowApplication application;
            application.key = key;
            application.name = name;
            input.windows.addApplication(application);
        }
        handles = {input.windows.addWindow(1, "Shopping"), input.windows.addWindow(2, "Inbox")};
    }
    std::vector<std::uint64_t> handles;
};

TEST_F(WorkbenchWindowPickerTest, OnlyTheNewestLoadOrRaisePublishesAndHoldsTheBusyMark) {
    using F = UtilityBackendFeatureID;
    auto& m = makeModel();
    // No window has been opened yet. An empty desktop is a normal result: the load ends with "0
    // windows", an empty list and no busy mark.
    m.keyboards().loadWindows();
    EXPECT_TRUE(m.isBusy(F::finderWindowSwitcher));
    EXPECT_EQ(m.status().value().at(F::finderWindowSwitcher), testing::en("utility.ui.829d4fe79c"));
    runAll();
    EXPECT_TRUE(m.keyboards().windows().value().empty());
    EXPECT_EQ(m.status().value().at(F::finderWindowSwitcher), "0 windows");
    EXPECT_FALSE(m.isBusy(F::finderWindowSwitcher));

    openWindows();
    // Two loads are requested before any queue runs. With the one above they are generations 1, 2
    // and 3, and only the last may publish, which the journal line below confirms with "3".
    m.keyboards().loadWindows();
    m.keyboards().loadWindows();
    input.queues.runUntilIdle();
    mainQueue.runUntilIdle();
    EXPECT_EQ(m.keyboards().windows().value().size(), 2u);
    EXPECT_FALSE(m.isBusy(F::finderWindowSwitcher)) << "the second load ended it";
    auto lines = journal();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(std::tie(lines.back().action, lines.back().result), std::tie("inspect", "verified"));
    EXPECT_EQ(lines.back().details.at("count"), "2");
    EXPECT_EQ(lines.back().details.at("operation_generation"), "3") << "the first of the two loads is dropped";

    // A raise of a listed window.
    const auto shown = m.keyboards().windows().value();
    const auto inbox = *std::find_if(shown.begin(), shown.end(), [](const auto& w) { return w.title == "Inbox"; });
    // The status names the application and not the window: "Inbox" was opened under key 2, so the
    // text is "Mail raised".
    m.keyboards().raiseWindow(inbox);
    runAll();
    EXPECT_EQ(m.status().value().at(F::finderWindowSwitcher), "Mail raised");
    EXPECT_EQ(journal().back().action, "raise");

    // A load overtaken by a raise publishes nothing; the raise's outcome stands.
    input.windows.addWindow(1, "Recipes");
    // The window added just before makes a difference visible: had this load published, the list
    // would hold three windows and no longer equal the two in shown.
    m.keyboards().loadWindows();
    m.keyboards().raiseWindow(inbox);
    runAll();
    EXPECT_EQ(m.keyboards().windows().value(), shown);
    EXPECT_FALSE(m.isBusy(F::finderWindowSwitcher));
    EXPECT_EQ(journal().back().feature, "finder-window-switcher");
    EXPECT_NE(journal().back().action, "inspect");
}

TEST_F(WorkbenchWindowPickerTest, RaisingAWindowThatClosedShowsTheRuntimesErrorAndKeepsTheList) {
    using F = UtilityBackendFeatureID;
    openWindows();
    auto& m = makeModel();
    m.keyboards().loadWindows();
    runAll();
    const auto shown = m.keyboards().windows().value();
    // An assertion that ends the test, because front() on an empty list below would be undefined
    // behaviour.
    ASSERT_EQ(shown.size(), 2u);
    // Both windows are closed so that the raise fails whichever of them is listed first. The model
    // still holds the old list, which is how a user comes to pick a window that is gone.
    for (const auto handle : handles) input.windows.closeWindow(handle);
    m.keyboards().raiseWindow(shown.front());
    runAll();
    EXPECT_FALSE(m.isBusy(F::finderWindowSwitcher));
    EXPECT_TRUE(m.statusErrors().value().contains(F::finderWindowSwitcher));
    // A failed raise does not reload. The closed windows remain listed until the next load, while
    // the busy mark is taken away and the error is shown.
    EXPECT_EQ(m.keyboards().windows().value(), shown);
    EXPECT_EQ(journal().back().result, "failed");
}

}  // namespace
}  // namespace quillmar::workbench
