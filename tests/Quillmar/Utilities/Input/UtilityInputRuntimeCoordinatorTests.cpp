/*
 * Exercises how several owners share one input runtime: their configurations are merged, the
 * runtime is restarted when the merge changes, and failures are rolled back and reported. The
 * merge is tested first as a plain function. CoordinatorTest then drives a coordinator through a
 * start callback that can be made to throw, and QueuedChangesTest lets changes travel through an
 * operation queue and back to the main queue. Because answers and later failures are only posted,
 * those tests must run the queues before they check results. Short tests of error texts, the
 * cleaning countdown and the request gate stand in between.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeCoordinator.h"
#include "Quillmar/Utilities/InputRuntime/UtilityLatestRequestGate.h"
#include "tests/Quillmar/Utilities/Input/InputRuntimeFixture.h"

namespace quillmar::utilities::input {
namespace {

using testing::InputRuntimeFixture;
using Key = UtilityLanguageSwitchKey;
using Kind = UtilityInputRuntimeError::Kind;

using testing::convenience;
using testing::removeNow;
using testing::runtimeFailure;
using testing::setNow;
using testing::workbench;

UtilityInputRuntimeConfiguration smooth(double offset) {
    UtilityInputRuntimeConfiguration c;
    c.smoothScrolling = true;
    c.smoothDistanceOffset = offset;
    return c;
}

// Folding means flags add up while the distance is overwritten. With offsets 1.0 then -1.0, both
// scrolling smoothly, the result is -1.0; once the second owner turns smooth scrolling off, its
// -1.0 is ignored and 1.0 stays.
TEST(UtilityInputRuntimeConfigurationMerge, FoldsOwnersInKeyOrder) {
    // The later owner in key order wins the smooth distance, but only while it scrolls smoothly.
    EXPECT_EQ(mergedConfiguration({{convenience, smooth(1.0)}, {workbench, smooth(-1.0)}}).smoothDistanceOffset, -1.0);
    // Keeps the offset of -1.0 on purpose: the merge has to skip it because of the flag, not
    // because the value is missing. Reverse scrolling is set so that this owner still contributes
    // something.
    auto notSmooth = smooth(-1.0);
    notSmooth.smoothScrolling = false;
    notSmooth.reverseScrolling = true;
    const auto merged = mergedConfiguration({{convenience, smooth(1.0)}, {workbench, notSmooth}});
    EXPECT_EQ(merged.smoothDistanceOffset, 1.0);
    EXPECT_TRUE(merged.smoothScrolling);
    EXPECT_TRUE(merged.reverseScrolling);
    // No owners at all gives the default configuration, the same value the runtime is started with
    // after the last owner leaves.
    EXPECT_EQ(mergedConfiguration({}), UtilityInputRuntimeConfiguration{});
}

// Each key has one route into the merge. Caps lock survives in a keyboard mapping, function in
// fastLanguageKeys, and right command only as languageSwitchKey, so a key offered on the wrong
// route is filtered out.
TEST(UtilityInputRuntimeConfigurationMerge, LanguageKeysReachTheRuntimeOnlyTheirOwnWay) {
    UtilityInputRuntimeConfiguration slow;
    // This owner never sets fastLanguageSwitch, yet names keys on each route. That shows which of
    // its wishes are dropped: its mapping for keyboard 7 comes out with an empty key set but both
    // flags still true.
    slow.keyboardMappings = {{{7}, {Key::capsLock, Key::function}, true, true}};
    slow.fastLanguageKeys = {Key::capsLock, Key::function};
    slow.languageSwitchKey = Key::capsLock;
    slow.fastInputSourceIDs = std::set<std::string>{"com.apple.keylayout.US"};
    UtilityInputRuntimeConfiguration fast;
    fast.fastLanguageSwitch = true;
    fast.keyboardMappings = {{{8}, {Key::capsLock, Key::rightCommand}, false, false}};
    fast.languageSwitchKey = Key::rightCommand;

    const auto merged = mergedConfiguration({{convenience, slow}, {workbench, fast}});
    // Without fast switching the target keeps its layout and function-key choices but no keys.
    ASSERT_EQ(merged.keyboardMappings.size(), 2u);
    EXPECT_EQ(merged.keyboardMappings[0], (UtilityKeyboardMappingTarget{{7}, {}, true, true}));
    // Right command was asked for in this mapping too, but only caps lock is kept: {capsLock,
    // rightCommand} becomes {capsLock}.
    EXPECT_EQ(merged.keyboardMappings[1], (UtilityKeyboardMappingTarget{{8}, {Key::capsLock}, false, false}));
    EXPECT_EQ(merged.fastLanguageKeys, std::set<Key>{Key::function});
    EXPECT_EQ(merged.languageSwitchKey, Key::rightCommand);
    EXPECT_FALSE(merged.fastInputSourceIDs.has_value());
    // Merged alone, the first owner's caps lock choice does not become the switch key, since fast
    // switching is off. The right command seen above therefore came from the second owner.
    EXPECT_EQ(mergedConfiguration({{convenience, slow}}).languageSwitchKey, std::nullopt);
}

class CoordinatorTest : public InputRuntimeFixture {
protected:
    // Registers a handler for both owners, whether or not a test gives them a configuration. The
    // handlers write into heard, which is declared after the coordinator but is already
    // constructed when this body runs.
    CoordinatorTest() {
        coordinator.errorHandlers[workbench] = [this](const UtilityInputRuntimeError& e) {
            heard[workbench].push_back(e);
        };
        coordinator.errorHandlers[convenience] = [this](const UtilityInputRuntimeError& e) {
            heard[convenience].push_back(e);
        };
    }

    // Stands between the coordinator and the runtime. Attempts are counted before a failure is
    // thrown, so starts includes failed ones, and a failing attempt never touches the real
    // runtime.
    void start(const UtilityInputRuntimeConfiguration& c) {
        ++starts;
        if (failStarts > 0) {
            --failStarts;
            if (foreignFailure) throw std::runtime_error("not the runtime's own");
            throw UtilityInputRuntimeError::accessibilityPermissionRequired();
        }
        parts.runtime->start(c);
    }

    // Must stay above the coordinator: members are initialised in declaration order, and the
    // coordinator is built from the runtime and queue held here.
    InputParts parts = makeParts();
    int starts = 0;
    // Number of coming starts that will throw. A failed change causes a second start to put the
    // old state back, so 1 fails the change alone and 2 fails the restoration as well.
    int failStarts = 0;
    // Chooses an exception type the runtime does not define, to check how the coordinator handles
    // errors from elsewhere.
    bool foreignFailure = false;
    UtilityInputRuntimeCoordinator coordinator{*parts.runtime, mainQueue, *parts.operationQueue,
                                               [this](const UtilityInputRuntimeConfiguration& c) { start(c); }};
    std::map<std::string, std::vector<UtilityInputRuntimeError>> heard;
};

TEST_F(CoordinatorTest, RestartsOnlyWhenTheMergeChanges) {
    UtilityInputRuntimeConfiguration c;
    c.reverseScrolling = true;
    setNow(coordinator, c, workbench);
    setNow(coordinator, c, workbench);
    EXPECT_EQ(starts, 1);
    // Changes the owner's record but not the merge, so the count stays at 1 and the owner must
    // still be reported as active.
    c.fastInputSourceIDs = std::set<std::string>{"com.apple.keylayout.US"};
    setNow(coordinator, c, workbench);
    EXPECT_EQ(starts, 1) << "the input-source list is never part of the merge";
    EXPECT_TRUE(coordinator.isConfigurationActive(workbench));
    EXPECT_FALSE(coordinator.isConfigurationActive(convenience));
    EXPECT_TRUE(events.tapInstalled());

    // Removing an owner that has none leaves the runtime alone; removing the last one starts the
    // empty configuration, which installs nothing.
    EXPECT_EQ(removeNow(coordinator, convenience), std::nullopt);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(removeNow(coordinator, workbench), std::nullopt);
    EXPECT_EQ(starts, 2);
    EXPECT_FALSE(events.tapInstalled());
    // An empty configuration that is running differs from no active configuration: here there is a
    // value, whereas after a failed restoration activeConfiguration() is nullopt.
    EXPECT_EQ(coordinator.activeConfiguration(), UtilityInputRuntimeConfiguration{});
    EXPECT_FALSE(coordinator.isConfigurationActive(workbench));
}

TEST_F(CoordinatorTest, AFailedChangePutsThePreviousStateBackAndRethrowsTheFirstFailure) {
    UtilityInputRuntimeConfiguration first;
    first.reverseScrolling = true;
    setNow(coordinator, first, workbench);

    // Both exception types must leave the coordinator with their own type intact; setting a
    // configuration does not translate a foreign error.
    for (bool foreign : {false, true}) {
        foreignFailure = foreign;
        failStarts = 1;
        auto second = first;
        second.homeEnd = true;
        if (foreign)
            EXPECT_THROW(setNow(coordinator, second, workbench), std::runtime_error);
        else
            EXPECT_THROW(setNow(coordinator, second, workbench), UtilityInputRuntimeError);
        // Checks the rollback in three places: the owner's record, the active state and the
        // configuration the real runtime holds. The last shows that the second start did reach it
        // with the old values.
        EXPECT_EQ(coordinator.configurations().at(workbench), first);
        EXPECT_TRUE(coordinator.isConfigurationActive(workbench));
        EXPECT_FALSE(parts.runtime->configuration().homeEnd);
    }

    // A new owner whose change fails is not registered at all.
    failStarts = 1;
    foreignFailure = false;
    EXPECT_THROW(setNow(coordinator, smooth(0), convenience), UtilityInputRuntimeError);
    EXPECT_FALSE(coordinator.configurations().contains(convenience));

    // When the previous state cannot be started either, nothing is active any more.
    failStarts = 2;
    // The first throw rejects the change, the second rejects the return to the old state. The
    // error then names the failed restoration instead of the permission error that began it.
    const auto failure = runtimeFailure([&] { setNow(coordinator, smooth(0), convenience); });
    ASSERT_TRUE(failure) << "expected a failure";
    EXPECT_EQ(failure->kind(), Kind::configurationRestoreFailed);
    EXPECT_EQ(coordinator.activeConfiguration(), std::nullopt);
    EXPECT_FALSE(coordinator.isConfigurationActive(workbench));
    // The next change restarts even though the merge is what it was.
    setNow(coordinator, first, workbench);
    EXPECT_TRUE(coordinator.isConfigurationActive(workbench));
}

// Removal returns its error instead of throwing, and an ordinary removal that fails leaves the
// owner registered and its configuration running.
TEST_F(CoordinatorTest, AFailedRemovalKeepsTheOwnerAndTellsOnlyIt) {
    UtilityInputRuntimeConfiguration c;
    c.reverseScrolling = true;
    setNow(coordinator, c, workbench);
    setNow(coordinator, smooth(1), convenience);

    struct Case {
        bool foreign;
        Kind reported;
    };
    // The outcome can only hold a UtilityInputRuntimeError, so a foreign exception is reported as
    // eventTapUnavailable, while the runtime's own error keeps its kind.
    for (const auto& [foreign, reported] :
         {Case{false, Kind::accessibilityPermissionRequired}, Case{true, Kind::eventTapUnavailable}}) {
        // Cleared for each case, otherwise the second pass would find two entries where exactly
        // one is expected.
        heard.clear();
        failStarts = 1;
        foreignFailure = foreign;
        const auto outcome = removeNow(coordinator, workbench);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->kind(), reported);
        ASSERT_EQ(heard[workbench].size(), 1u) << "told at once, not through the queue";
        EXPECT_EQ(heard[workbench][0].kind(), reported);
        EXPECT_TRUE(heard[convenience].empty());
        EXPECT_TRUE(coordinator.isConfigurationActive(workbench));
    }

    // When the owner's record cannot be put back either, every owner hears of it.
    heard.clear();
    failStarts = 2;
    const auto outcome = removeNow(coordinator, workbench);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->kind(), Kind::configurationRestoreFailed);
    EXPECT_EQ(heard[workbench].size(), 1u);
    EXPECT_EQ(heard[convenience].size(), 1u);
    EXPECT_TRUE(coordinator.configurations().contains(workbench));
    // The record of the removed owner is kept, but nothing is running, so even the owner that was
    // not being removed counts as inactive.
    EXPECT_FALSE(coordinator.isConfigurationActive(convenience));
}

TEST_F(CoordinatorTest, FailClosedRemovalStopsEverythingAndRestoresTheKeys) {
    UtilityInputRuntimeConfiguration c;
    c.fastLanguageSwitch = true;
    c.keyboardMappings = {{{101}, {Key::capsLock}, false, false}};
    setNow(coordinator, c, workbench);
    setNow(coordinator, smooth(0), convenience);
    // Establishes that a mapping really was applied to keyboard 101, so that finding it empty
    // later proves it was undone.
    EXPECT_EQ(keyboards.mapping(101).size(), 1u);

    failStarts = 1;
    // The last argument selects fail-closed removal. Unlike the ordinary kind, a failed start does
    // not bring the owner back: its record goes, the runtime stops, and the key mapping and its
    // journal entry are cleared.
    const auto outcome = removeNow(coordinator, workbench, true);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(coordinator.configurations().contains(workbench));
    EXPECT_TRUE(coordinator.configurations().contains(convenience));
    EXPECT_FALSE(coordinator.isConfigurationActive(convenience)) << "nothing runs until the next start";
    EXPECT_FALSE(events.tapInstalled());
    EXPECT_TRUE(keyboards.mapping(101).empty());
    EXPECT_FALSE(defaults.contains(UtilityF18Mapping::serviceJournalKey));

    // The next change by the remaining owner starts the runtime again.
    setNow(coordinator, smooth(0), convenience);
    EXPECT_TRUE(coordinator.isConfigurationActive(convenience));
    EXPECT_TRUE(events.tapInstalled());
}

TEST_F(CoordinatorTest, LaterRuntimeFailuresReachEveryOwnerOnTheMainQueue) {
    UtilityInputRuntimeConfiguration c;
    c.finderRemembersWindowSize = true;
    setNow(coordinator, c, convenience);
    // The callback appears once the runtime is started with the Finder option. The assertion ends
    // the test here if it is unset, before it is called.
    ASSERT_TRUE(features.windowSizeFailure);
    features.windowSizeFailure("Finder did not answer");
    // Looks at the map itself, so no heard[...] lookup may come earlier: operator[] would insert
    // an empty entry.
    EXPECT_TRUE(heard.empty());
    mainQueue.runUntilIdle();
    // This owner never set a configuration, yet its handler is called as well. Two owners hear of
    // the failure, but the journal gets a single line.
    ASSERT_EQ(heard[workbench].size(), 1u);
    EXPECT_EQ(heard[workbench][0].kind(), Kind::finderWindowSizeFailed);
    ASSERT_EQ(heard[convenience].size(), 1u);
    const auto lines = journalLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"feature\":\"finder-remember-size\""), std::string::npos);
    EXPECT_NE(lines[0].find("\"result\":\"failed\""), std::string::npos);
    EXPECT_NE(lines[0].find("Finder did not answer"), std::string::npos);
}

TEST_F(CoordinatorTest, WindowOperationsRunOnTheOperationQueueAndAnswerOnTheMainQueue) {
    UtilityWindowSnapshot window;
    window.id = shared::Uuid::random();
    window.title = "Notes";
    features.windows = {window};

    std::optional<std::vector<UtilityWindowSnapshot>> listed;
    coordinator.availableWindowsAsync([&](auto windows, std::exception_ptr failure) {
        EXPECT_FALSE(failure);
        listed = windows;
    });
    std::exception_ptr raiseFailure;
    bool raised = false;
    // A fresh random id does not match the listed window, which leads to windowNotFound.
    coordinator.raiseWindowAsync(shared::Uuid::random(), [&](std::exception_ptr failure) {
        raiseFailure = failure;
        raised = true;
    });
    parts.operationQueue->sync([] {});  // the work has run, its answers are queued
    EXPECT_FALSE(listed);
    mainQueue.runUntilIdle();
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, features.windows);
    ASSERT_TRUE(raised);
    try {
        std::rethrow_exception(raiseFailure);
    } catch (const UtilityInputRuntimeError& error) {
        EXPECT_EQ(error.kind(), Kind::windowNotFound);
    }
}

TEST(UtilityInputRuntimeError, DescribesEveryCaseForTheUser) {
    EXPECT_EQ(UtilityInputRuntimeError::unsupported("Not here.").errorDescription(), "Not here.");
    EXPECT_EQ(UtilityInputRuntimeError::eventTapUnavailable().errorDescription(),
              "The system did not create the shared input event tap.");
    EXPECT_EQ(UtilityInputRuntimeError::configurationRestoreFailed().errorDescription(),
              "The shared input runtime stopped because its previous configuration could not be restored.");
    EXPECT_EQ(UtilityInputRuntimeError::finderWindowSizeFailed().errorDescription(),
              "Finder 창 크기를 적용하지 못했습니다.");
    EXPECT_EQ(UtilityInputRuntimeError::unsupported("a"), UtilityInputRuntimeError::unsupported("a"));
    EXPECT_FALSE(UtilityInputRuntimeError::unsupported("a") == UtilityInputRuntimeError::unsupported("b"));
    EXPECT_EQ(UtilityErrorReport::of(UtilityInputRuntimeError::windowNotFound()).typeName, "UtilityInputRuntimeError");
}

// Rounds up and stops at zero: 29.1 seconds left shows as 30, exactly 3 as 3, and an end two
// seconds past as 0. States with the same end time still differ by phase.
TEST(UtilityKeyboardCleaningState, CountsWholeSecondsUp) {
    const platform::Clock::WallTime now{std::chrono::seconds(1'700'000'000)};
    using namespace std::chrono_literals;
    EXPECT_EQ(UtilityKeyboardCleaningState::active(now + 29100ms).remainingSeconds(now), 30);
    EXPECT_EQ(UtilityKeyboardCleaningState::preparing(now + 3s).remainingSeconds(now), 3);
    EXPECT_EQ(UtilityKeyboardCleaningState::active(now - 2s).remainingSeconds(now), 0);
    EXPECT_EQ(UtilityKeyboardCleaningState::idle().remainingSeconds(now), 0);
    EXPECT_NE(UtilityKeyboardCleaningState::active(now), UtilityKeyboardCleaningState::preparing(now));
}

// Beginning a request makes the earlier one stale, and invalidate() leaves even the newest without
// standing, so a late answer can be recognised and ignored.
TEST(UtilityLatestRequestGate, OnlyTheNewestRequestIsCurrent) {
    UtilityLatestRequestGate gate;
    const auto first = gate.beginRequest();
    const auto second = gate.beginRequest();
    EXPECT_FALSE(gate.isCurrent(first));
    EXPECT_TRUE(gate.isCurrent(second));
    gate.invalidate();
    EXPECT_FALSE(gate.isCurrent(second));
}

// As the app has it: each change reaches the session on the operation queue, never on the main
// queue's turn that asked for it, and is answered on the main queue, changes in the order asked.
class QueuedChangesTest : public InputRuntimeFixture {
protected:
    // Work on one queue can post to the other, so both are run until a pass in which neither
    // reports anything done. The order of the two calls within a pass does not matter.
    void settle() {
        while (queues.runUntilIdle() + mainQueue.runUntilIdle() > 0) {
        }
    }
    // Gives nullopt for an exception of another type. The pointer must hold an exception, as
    // rethrowing a null one is undefined.
    static std::optional<Kind> kindOf(const std::exception_ptr& failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const UtilityInputRuntimeError& error) {
            return error.kind();
        } catch (...) {
            return std::nullopt;
        }
    }
    InputParts parts = makeParts(true);
    // Refers to the coordinator that makeParts(true) supplies, so parts has to be declared first.
    UtilityInputRuntimeCoordinator& coordinator = *parts.coordinator;
};

TEST_F(QueuedChangesTest, ReachTheSessionOnTheOperationQueueAndAreAnsweredInOrderOnTheMainQueue) {
    UtilityInputRuntimeConfiguration switcher;
    switcher.windowSwitcher = true;
    UtilityInputRuntimeConfiguration navigation;
    navigation.mouseNavigation = true;
    // Each answer, and whether its owner's configuration was in force when it came, though the
    // next change was already waiting.
    std::vector<std::string> answers;
    // Appends an extra "not in force" entry when the owner is inactive at answer time. The exact
    // two-element comparison below thus checks order, success and activation together.
    const auto answer = [&](std::string name, const char* owner) {
        return [&answers, &coordinator = coordinator, name, owner](std::exception_ptr failure) {
            answers.push_back(failure ? "failed" : name);
            if (!coordinator.isConfigurationActive(owner)) answers.push_back("not in force");
        };
    };
    coordinator.setConfiguration(switcher, workbench, answer("switcher", workbench));
    coordinator.setConfiguration(navigation, convenience, answer("navigation", convenience));
    mainQueue.runUntilIdle();
    EXPECT_FALSE(events.tapInstalled()) << "the main queue alone reaches nothing";
    EXPECT_TRUE(answers.empty());
    EXPECT_FALSE(coordinator.isConfigurationActive(workbench)) << "registered, not yet in force";

    settle();
    EXPECT_EQ(answers, (std::vector<std::string>{"switcher", "navigation"}));
    EXPECT_TRUE(events.tapInstalled());
    EXPECT_TRUE(coordinator.isConfigurationActive(workbench));
    EXPECT_TRUE(coordinator.isConfigurationActive(convenience));
    EXPECT_EQ(parts.runtime->configuration(), coordinator.mergedConfiguration());

    // A tap the session refuses: the merge before comes back, and the answer is the tap's.
    events.refuseNextTaps(1);
    auto both = switcher;
    both.homeEnd = true;
    std::exception_ptr refused;
    coordinator.setConfiguration(both, workbench, [&](std::exception_ptr failure) { refused = failure; });
    settle();
    EXPECT_EQ(kindOf(refused), Kind::eventTapUnavailable);
    EXPECT_EQ(coordinator.configurations().at(workbench), switcher);
    EXPECT_TRUE(events.tapInstalled());
    EXPECT_TRUE(parts.runtime->configuration().windowSwitcher);
    EXPECT_FALSE(parts.runtime->configuration().homeEnd);

    // Both owners gone, fail-closed: nothing of the runtime is left.
    std::vector<UtilityInputRuntimeCoordinator::Outcome> removals;
    for (const auto* owner : {workbench, convenience})
        coordinator.removeConfigurationFailClosed(owner, [&](const auto& outcome) { removals.push_back(outcome); });
    settle();
    EXPECT_EQ(removals, (std::vector<UtilityInputRuntimeCoordinator::Outcome>{std::nullopt, std::nullopt}));
    EXPECT_FALSE(events.tapInstalled());
    EXPECT_EQ(parts.runtime->configuration(), UtilityInputRuntimeConfiguration{});
}

}  // namespace
}  // namespace quillmar::utilities::input
