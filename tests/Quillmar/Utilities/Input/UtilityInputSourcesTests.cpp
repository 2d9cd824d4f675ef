/*
 * Checks how input sources are switched, enabled and remembered, with scripted sources, events and
 * defaults in place of the system's own. A test prepares `sources` and `events`, acts through
 * runtime() or inputSources(), then reads the outcome from the posted events, the enabled sources,
 * the stored defaults and the kinds gathered in `errors`. A switch posts the user's shortcut as a
 * chord of key events, or leaves the switching to the session when no shortcut setting exists. A
 * selection must come from the managed sources, which is why the tests call managedInputSources()
 * before applying one.
 */
#include <gtest/gtest.h>

#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimePolicy.h"
#include "tests/Quillmar/Utilities/Input/InputFeaturesFixture.h"

namespace quillmar::utilities::input {
namespace {

using platform::InputEvent;
using platform::InputEventType;
using testing::keyEvent;
using Kind = UtilityInputRuntimeError::Kind;
namespace Flags = platform::InputEventFlags;
namespace Code = platform::InputKeyCode;

// Sorting puts "inputmethod" before "keylayout", so in a sorted list Korean comes first, followed
// by ABC, German and US. The expected vectors and stored arrays below depend on that.
constexpr const char* abc = "com.apple.keylayout.ABC";
constexpr const char* us = "com.apple.keylayout.US";
constexpr const char* korean = "com.apple.inputmethod.Korean.2SetKorean";
constexpr const char* german = "com.apple.keylayout.German";

// Builds a shortcut setting in the shape the policy reads. With the default arguments the entry is
// enabled and of the accepted type, so a test can spoil one property at a time. The second
// parameter is the key code and the third the modifier mask.
nlohmann::json shortcutEntry(nlohmann::json parameters, bool enabled = true, const char* type = "standard") {
    return {{"enabled", enabled}, {"value", {{"type", type}, {"parameters", std::move(parameters)}}}};
}

class InputSourcesTest : public testing::InputFeaturesFixture {
protected:
    UtilityInputSources& inputSources() { return featureSet.inputSources(); }
    // Keeps the order of the snapshots, so comparisons against the result also check how the list
    // was ordered.
    std::vector<std::string> identifiers(const std::vector<UtilityInputSourceSnapshot>& snapshots) {
        std::vector<std::string> result;
        for (const auto& snapshot : snapshots) result.push_back(snapshot.identifier);
        return result;
    }
    std::vector<std::string> enabled() { return identifiers(inputSources().availableInputSources()); }
    // Returns the kind of the error the selection raised. A selection that goes through records a
    // test failure here, and the returned `unsupported` then fails the caller's comparison too.
    Kind applyFails(const std::set<std::string>& selection) {
        try {
            inputSources().applyInputSourceSelection(selection);
        } catch (const UtilityInputRuntimeError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "the selection was applied";
        return Kind::unsupported;
    }
};

// The language key is swallowed in both directions and the chord is posted in its place. Acting on
// key-up means a key-down alone must leave no trace.
TEST_F(InputSourcesTest, TheLanguageKeyPostsTheUsersOwnShortcutAsItsOwnEvents) {
    sources.setShortcutEntry(shortcutEntry({32, 49, 786432}));  // Control-Option-Space
    UtilityInputRuntimeConfiguration configuration;
    configuration.fastLanguageSwitch = true;
    runtime().start(configuration);

    EXPECT_FALSE(events.inject(keyEvent(InputEventType::keyDown, Code::f17)).has_value());
    EXPECT_TRUE(events.posted().empty()) << "the switch happens when the key goes up";
    EXPECT_FALSE(events.inject(keyEvent(InputEventType::keyUp, Code::f17)).has_value());

    // The mask 786432 is 262144 for Control plus 524288 for Option, so two modifiers have to be
    // pressed around key 49.
    const std::uint64_t both = Flags::control | Flags::option;
    // Modifiers go down one by one with the flags adding up, and come up in reverse order. Each
    // event carries the flags that hold after it, so the last one has none and no modifier is left
    // stuck.
    const std::vector<InputEvent> chord{keyEvent(InputEventType::flagsChanged, 59, Flags::control),
                                        keyEvent(InputEventType::flagsChanged, 58, both),
                                        keyEvent(InputEventType::keyDown, 49, both),
                                        keyEvent(InputEventType::keyUp, 49, both),
                                        keyEvent(InputEventType::flagsChanged, 58, Flags::control),
                                        keyEvent(InputEventType::flagsChanged, 59, 0)};
    EXPECT_EQ(events.posted(), chord);
    // Recognised as the runtime's own by where they came from, they pass the tap untouched and
    // reach the applications, which is where the system's shortcut takes effect.
    EXPECT_EQ(std::vector<InputEvent>(events.delivered().end() - 6, events.delivered().end()), chord);
    EXPECT_EQ(inputSources().pendingReleaseEvents(), 0u);
    EXPECT_TRUE(errors.empty());
}

// The user data field can be filled in by whoever creates an event, so it must not exempt one from
// handling. The empty result shows that F17 was still taken as the language key.
TEST_F(InputSourcesTest, AnEventThatOnlyClaimsToBeTheRuntimesOwnIsStillHandled) {
    sources.setShortcutEntry(shortcutEntry({32, 49, 786432}));
    UtilityInputRuntimeConfiguration configuration;
    configuration.fastLanguageSwitch = true;
    runtime().start(configuration);
    auto forged = keyEvent(InputEventType::keyDown, Code::f17);
    forged.sourceUserData = 0x517569;  // any value another process might put there
    EXPECT_FALSE(events.inject(forged).has_value());
}

TEST_F(InputSourcesTest, UnusableShortcutsReportAndPostNothing) {
    // In order: no entry, a disabled one, a wrong type, key codes 79 and 128, a negative mask, a
    // missing mask, a key code given as text, and `enabled` given as a number instead of a
    // boolean. Key 49 with mask 262144 is accepted at the end of the test, so the refusal of 79
    // and 128 comes from the key code alone.
    const std::vector<std::optional<nlohmann::json>> entries{
        std::nullopt,
        shortcutEntry({32, 49, 786432}, false),
        shortcutEntry({32, 49, 786432}, true, "other"),
        shortcutEntry({32, 79, 262144}),
        shortcutEntry({32, 128, 262144}),
        shortcutEntry({32, 49, -1}),
        shortcutEntry({32, 49}),
        shortcutEntry({32, "49", 262144}),
        nlohmann::json{{"enabled", 1}, {"value", {{"type", "standard"}, {"parameters", {32, 49, 262144}}}}},
    };
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry ? entry->dump() : "absent");
        EXPECT_FALSE(UtilityInputRuntimePolicy::nativeInputSourceShortcut(entry));
        sources.setShortcutEntry(entry);
        // Cleared on every pass, since the comparison below expects exactly one error from this
        // entry and not a growing list.
        errors.clear();
        inputSources().postPreviousInputSource();
        EXPECT_EQ(errors, std::vector{Kind::inputSourceSelectionFailed});
    }
    // Checked once after the loop: the record of posted events is never cleared, so one stray
    // event from any entry would show here.
    EXPECT_TRUE(events.posted().empty());
    EXPECT_EQ(UtilityInputRuntimePolicy::nativeInputSourceShortcut(shortcutEntry({32, 49, 262144})),
              (std::pair<std::uint16_t, std::uint64_t>{49, 262144}));
}

// A session that keeps no shortcut setting at all switches by itself, posting nothing; a
// shortcut the user turned off still means no switch.
TEST_F(InputSourcesTest, WithoutAShortcutSettingTheSessionSwitchesItself) {
    sources.setSwitchesItself(true);
    sources.setShortcutEntry(std::nullopt);
    // The source in use before Korean is chosen is the one that "previous" has to lead back to.
    const auto before = sources.currentKeyboardSource();
    sources.userSelects(korean);
    ASSERT_EQ(sources.currentKeyboardSource(), korean);
    inputSources().postPreviousInputSource();
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(sources.currentKeyboardSource(), before);
    EXPECT_TRUE(events.posted().empty());

    // An entry that is present but disabled differs from an absent one: the session could still
    // switch by itself, yet the user's choice wins and the attempt is reported.
    sources.setShortcutEntry(shortcutEntry({32, 49, 786432}, false));
    inputSources().postPreviousInputSource();
    EXPECT_EQ(errors, std::vector{Kind::inputSourceSelectionFailed});
    EXPECT_EQ(sources.currentKeyboardSource(), before);
}

TEST_F(InputSourcesTest, APostingFailureReportsAndLeavesNothingPending) {
    sources.setShortcutEntry(shortcutEntry({32, 49, 262144}));
    // With posting refused from the start, no key was pressed down, so no release may be left
    // waiting.
    events.setPostingRefused(true);
    inputSources().postPreviousInputSource();
    EXPECT_EQ(errors, std::vector{Kind::inputSourceSelectionFailed});
    EXPECT_EQ(inputSources().pendingReleaseEvents(), 0u);
}

// The chord's keys are let go of even when the system refuses a release once; a release it
// refuses twice fails the switch, which the owners hear of.
TEST_F(InputSourcesTest, RefusedReleasesAreTriedAgainAndALostOneIsReported) {
    sources.setShortcutEntry(shortcutEntry({32, 49, 262144}));  // Control-Space
    const std::vector<InputEvent> chord{keyEvent(InputEventType::flagsChanged, 59, Flags::control),
                                        keyEvent(InputEventType::keyDown, 49, Flags::control),
                                        keyEvent(InputEventType::keyUp, 49, Flags::control),
                                        keyEvent(InputEventType::flagsChanged, 59, 0)};
    // A refused post is not recorded, so seeing the full chord in order proves that the key-up was
    // tried again before the modifier was released.
    events.refuseNextPostsOf(InputEventType::keyUp, 1);
    inputSources().postPreviousInputSource();
    EXPECT_EQ(events.posted(), chord);
    EXPECT_TRUE(errors.empty());

    events.clearRecords();
    // Two refusals use up the first try and the retry. The key-up is then missing from the record,
    // but the sequence goes on to the modifier's release instead of stopping there.
    events.refuseNextPostsOf(InputEventType::keyUp, 2);
    inputSources().postPreviousInputSource();
    EXPECT_EQ(events.posted(), (std::vector<InputEvent>{chord[0], chord[1], chord[3]}))
        << "the modifier still comes up";
    EXPECT_EQ(errors, std::vector{Kind::inputSourceSelectionFailed});
    EXPECT_EQ(inputSources().pendingReleaseEvents(), 0u);
}

// The enabled list keeps the system's order, ABC before Korean, while the managed list is sorted.
// US is managed although it is not enabled, and reading the managed list also stores it.
TEST_F(InputSourcesTest, ManagedSourcesOnlyGrowAndKeepBothEnglishLayouts) {
    EXPECT_EQ(enabled(), (std::vector<std::string>{abc, korean}));
    // Listed in the stored (sorted) order.
    EXPECT_EQ(identifiers(inputSources().managedInputSources()), (std::vector<std::string>{korean, abc, us}));
    EXPECT_EQ(defaults.value(UtilityInputSources::managedSourcesKey), (nlohmann::json{korean, abc, us}));

    // A source the user disabled stays managed while it is installed.
    sources.userSelects(abc);
    ASSERT_TRUE(sources.disable(korean));
    EXPECT_EQ(identifiers(inputSources().managedInputSources()), (std::vector<std::string>{korean, abc, us}));
}

TEST_F(InputSourcesTest, ApplyingASelectionEnablesExactlyItAndStoresIt) {
    // Called for its side effect: it records the sources that are enabled now. The second call,
    // made while German is enabled, is what adds German to the managed list.
    inputSources().managedInputSources();
    sources.enable(german);
    inputSources().managedInputSources();  // German is seen enabled once: managed from now on
    sources.disable(german);
    ASSERT_EQ(sources.currentKeyboardSource(), abc);

    // German is disabled and ABC is current at this point, so the call has to enable German, make
    // it current and disable both ABC and Korean.
    inputSources().applyInputSourceSelection({german});
    EXPECT_EQ(enabled(), std::vector<std::string>{german});
    EXPECT_EQ(sources.currentKeyboardSource(), german);
    EXPECT_EQ(defaults.value(UtilityInputSources::fastInputSourcesKey), (nlohmann::json{german}));

    // The set holds US and Korean, and the stored array comes out sorted, whatever order the
    // caller wrote them in.
    inputSources().applyInputSourceSelection({us, korean});
    EXPECT_EQ(enabled(), (std::vector<std::string>{korean, us}));
    EXPECT_EQ(defaults.value(UtilityInputSources::fastInputSourcesKey), (nlohmann::json{korean, us}));
}

TEST_F(InputSourcesTest, InvalidSelectionsChangeNothing) {
    inputSources().managedInputSources();
    // An empty selection, one with both English layouts, and one naming a source that is not
    // managed. Checking the enabled list after each shows that the refusal comes before any change
    // lasts.
    for (const auto& selection : std::vector<std::set<std::string>>{{}, {abc, us}, {"com.example.unknown"}}) {
        EXPECT_EQ(applyFails(selection), Kind::inputSourceSelectionFailed);
        EXPECT_EQ(enabled(), (std::vector<std::string>{abc, korean}));
    }
    EXPECT_FALSE(defaults.value(UtilityInputSources::fastInputSourcesKey));
}

TEST_F(InputSourcesTest, AFailedSelectionIsRolledBack) {
    inputSources().managedInputSources();
    // US can be enabled but not made current, so the failure comes after changes have begun. Both
    // the enabled list and the current source must return to what they were.
    sources.refuseSelecting(us);
    EXPECT_EQ(applyFails({us}), Kind::inputSourceSelectionFailed);
    EXPECT_EQ(enabled(), (std::vector<std::string>{abc, korean}));
    EXPECT_EQ(sources.currentKeyboardSource(), abc);
    EXPECT_FALSE(defaults.value(UtilityInputSources::fastInputSourcesKey));
}

TEST_F(InputSourcesTest, ARollBackThatCannotRestoreSaysSo) {
    inputSources().managedInputSources();
    sources.refuseDisabling(korean);  // the attempt stops half-way, ABC already disabled
    sources.refuseEnabling(abc);      // and ABC cannot come back
    // This kind differs from an ordinary failed selection because the user is left with a changed
    // set of sources. The selection is not stored in either case.
    EXPECT_EQ(applyFails({us}), Kind::configurationRestoreFailed);
    EXPECT_FALSE(defaults.value(UtilityInputSources::fastInputSourcesKey));
}

TEST_F(InputSourcesTest, EachApplicationGetsBackTheSourceItWasLeftWith) {
    UtilityInputRuntimeConfiguration configuration;
    configuration.appLanguage = true;
    // The editor is in front before the runtime starts, and the Korean chosen next has to be
    // remembered under it.
    events.activateApplication({"com.example.editor", 10});
    runtime().start(configuration);

    sources.userSelects(korean);  // typed Korean in the editor
    // Leaving the editor must not cost it its entry. The terminal has none yet, so nothing is
    // switched for it.
    events.activateApplication({"com.example.terminal", 11});
    EXPECT_EQ(runtime().appInputSources().at("com.example.editor"), korean);
    EXPECT_EQ(sources.currentKeyboardSource(), korean) << "no entry: the current source stays";

    sources.userSelects(abc);  // English in the terminal, remembered at once
    EXPECT_EQ(runtime().appInputSources().at("com.example.terminal"), abc);

    // Going back and forth proves that the two entries stay apart: Korean returns with the editor
    // and ABC with the terminal.
    events.activateApplication({"com.example.editor", 10});
    EXPECT_EQ(sources.currentKeyboardSource(), korean);
    events.activateApplication({"com.example.terminal", 11});
    EXPECT_EQ(sources.currentKeyboardSource(), abc);
    EXPECT_EQ(defaults.value(UtilityInputRuntimeController::appInputSourcesKey),
              (nlohmann::json{{"com.example.editor", korean}, {"com.example.terminal", abc}}));
    EXPECT_TRUE(errors.empty());

    // A remembered source that was disabled since: reported, the current source unchanged.
    sources.userSelects(abc);
    // The terminal is in front with ABC current, so returning to the editor asks for a source that
    // can no longer be selected.
    ASSERT_TRUE(sources.disable(korean));
    events.activateApplication({"com.example.editor", 10});
    EXPECT_EQ(errors, std::vector{Kind::inputSourceSelectionFailed});
    EXPECT_EQ(sources.currentKeyboardSource(), abc);
}

}  // namespace
}  // namespace quillmar::utilities::input
