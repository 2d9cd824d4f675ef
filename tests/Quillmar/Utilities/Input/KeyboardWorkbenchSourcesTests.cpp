/*
 * Drives the workbench model's keyboard page against a simulated list of input sources and checks
 * three views of each change: the sources the system has enabled, the set the model publishes, and
 * the status or error text of the feature. Most changes go through the model and finish on queues,
 * so a test requests one, calls settleQueues() and then compares. The closing test does the same
 * for the language key, whose application shows its result without the queues being run.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/Quillmar/Utilities/WorkbenchModelFixture.h"

namespace quillmar::workbench::input_sources_tests {
namespace {

using F = UtilityBackendFeatureID;
using testing::en;
using json = nlohmann::json;
using Key = utilities::UtilityLanguageSwitchKey;
using IDs = std::set<std::string>;

constexpr const char* kUS = "com.apple.keylayout.US";
constexpr const char* kABC = "com.apple.keylayout.ABC";
constexpr const char* kKorean = "com.apple.inputmethod.Korean.2SetKorean";
constexpr const char* kGerman = "com.apple.keylayout.German";
constexpr std::string_view kRefused = "utility.ui.53f47b66cb";

// The workbench's input sources over the simulated session's: ABC and 2-Set Korean enabled,
// U.S. and German installed but off.
class WorkbenchInputSourcesTest : public testing::WorkbenchModelFixture {
protected:
    // The third field is the enabled state: ABC and Korean start on, U.S. and German start off.
    // Every test begins from the enabled set {ABC, Korean}, which is what the expectations after a
    // refused change fall back to.
    WorkbenchInputSourcesTest() {
        input.sources.install({kABC, "ABC", true, true, true});
        input.sources.install({kKorean, "2-Set Korean", true, true, true});
        input.sources.install({kUS, "U.S.", false, true, true});
        input.sources.install({kGerman, "German", false, true, true});
    }
    // Reads the simulated system and not the model, so a test can tell a real change from one the
    // model merely shows. A source without an identifier is left out, because the optional must
    // not be dereferenced when empty.
    IDs enabled() {
        IDs ids;
        for (const auto& source : input.sources.enabledSources())
            if (source.identifier) ids.insert(*source.identifier);
        return ids;
    }
    // A vector and not a set, because the order of the list is what is being tested.
    std::vector<std::string> listed() {
        std::vector<std::string> ids;
        for (const auto& source : model->keyboards().fastInputSources().value()) ids.push_back(source.identifier);
        return ids;
    }
};

TEST_F(WorkbenchInputSourcesTest, TheListPutsOtherSourcesFirstThenUSThenABCAndARefreshWithNothingStoredOnlyReads) {
    auto& m = makeModel();
    // Seen enabled once, the runtime manages U.S. and German from then on.
    input.sources.enable(kUS);
    input.sources.enable(kGerman);
    // Called for its effect; the result is dropped. It has to run while U.S. and German are
    // enabled, before the two disable calls below, or the runtime would not have seen them on.
    input.runtime.managedInputSources();
    input.sources.disable(kUS);
    input.sources.disable(kGerman);

    m.keyboards().refreshFastInputSources();

    settleQueues();
    // Korean and German are the other sources, then come U.S. and ABC. Both disabled sources are
    // still listed, so the list tells what can be switched and not what is on.
    EXPECT_EQ(listed(), (std::vector<std::string>{kKorean, kGerman, kUS, kABC}));
    EXPECT_EQ(enabled(), (IDs{kABC, kKorean})) << "nothing stored: the system is left as it is";
    EXPECT_EQ(m.keyboards().fastInputSourceIDs().value(), (IDs{kABC, kKorean}));
    EXPECT_TRUE(m.keyboards().fastInputSourceEnabled(kKorean));
    EXPECT_FALSE(m.keyboards().fastInputSourceEnabled(kUS));
}

TEST_F(WorkbenchInputSourcesTest, AStoredChoiceIsPutBackAndUSWinsOverABC) {
    auto& m = makeModel();
    // The stored choice holds both U.S. and ABC, which cannot be on together. Of the three ids,
    // U.S. and Korean survive, and ABC is switched off although it was enabled at the start.
    defaults.setValue("utility.workbench.fast-input-sources.v1", json{kUS, kABC, kKorean});
    m.keyboards().refreshFastInputSources();
    settleQueues();
    EXPECT_EQ(enabled(), (IDs{kUS, kKorean}));
    EXPECT_EQ(m.keyboards().fastInputSourceIDs().value(), (IDs{kUS, kKorean}));
    // The array is compared in order: "com.apple.inputmethod..." sorts before
    // "com.apple.keylayout...", so Korean comes first although U.S. was written first above.
    EXPECT_EQ(defaults.value("utility.workbench.fast-input-sources.v1"), (json{kKorean, kUS}))
        << "stored in order by the runtime once confirmed";

    // A choice the system refuses is reported; the switches read what is enabled.
    defaults.setValue("utility.workbench.fast-input-sources.v1", json{kGerman, kKorean});
    // The refusal covers the whole choice. U.S. is missing from the stored {German, Korean}, yet
    // it stays enabled, because a choice that cannot be completed must not leave the system half
    // changed.
    input.sources.refuseEnabling(kGerman);
    m.keyboards().refreshFastInputSources();
    settleQueues();
    EXPECT_EQ(enabled(), (IDs{kUS, kKorean}));
    EXPECT_EQ(m.keyboards().fastInputSourceIDs().value(), (IDs{kUS, kKorean}));
    EXPECT_EQ(m.statusErrors().value().at(F::keyboardFastLanguage), en(kRefused));
}

TEST_F(WorkbenchInputSourcesTest, OneSourcesSwitchChangesTheSystemAndUSAndABCExcludeEachOther) {
    auto& m = makeModel();
    m.keyboards().refreshFastInputSources();
    settleQueues();
    // An error is planted first so that the checks below prove that a successful switch removes
    // it, and not merely that none was added.
    m.reportStatusError(F::keyboardFastLanguage, "earlier failure");

    m.keyboards().setFastInputSource(kUS, true);

    settleQueues();
    EXPECT_EQ(enabled(), (IDs{kUS, kKorean})) << "U.S. on takes ABC off";
    EXPECT_EQ(m.keyboards().fastInputSourceIDs().value(), (IDs{kUS, kKorean}));
    EXPECT_EQ(m.status().value().at(F::keyboardFastLanguage), "");
    EXPECT_FALSE(m.statusErrors().value().contains(F::keyboardFastLanguage));

    m.keyboards().setFastInputSource(kABC, true);

    settleQueues();
    EXPECT_EQ(enabled(), (IDs{kABC, kKorean})) << "and ABC on takes U.S. off";
    // Korean goes off without trouble because ABC is still on. This leaves exactly one enabled
    // source, the state the next step needs.
    m.keyboards().setFastInputSource(kKorean, false);
    settleQueues();
    EXPECT_EQ(enabled(), (IDs{kABC}));

    // Switching off the only source left would leave nothing to type with. The request is refused
    // with the same text as a source the system will not enable, and the published set goes on
    // showing ABC.
    m.keyboards().setFastInputSource(kABC, false);

    settleQueues();
    EXPECT_EQ(enabled(), (IDs{kABC})) << "the last enabled source stays";
    EXPECT_EQ(m.keyboards().fastInputSourceIDs().value(), (IDs{kABC}));
    EXPECT_EQ(m.statusErrors().value().at(F::keyboardFastLanguage), en(kRefused));
}

TEST_F(WorkbenchInputSourcesTest, FastSwitchingGoingOnEnablesEverySourceButABCWithUS) {
    auto& m = makeModel();
    // Going on would take U.S. in place of ABC, so refusing U.S. makes the whole switch fail. The
    // toggle then reads off, ABC is still enabled, and the error is a different text from the one
    // for a single source's switch.
    input.sources.refuseEnabling(kUS);
    m.setToggle(true, F::keyboardFastLanguage);
    EXPECT_TRUE(m.isBusy(F::keyboardFastLanguage)) << "the sources are changed on the lifecycle queue";
    settleQueues();
    EXPECT_FALSE(m.isBusy(F::keyboardFastLanguage));
    EXPECT_EQ(enabled(), (IDs{kABC, kKorean})) << "refused: nothing changes";
    EXPECT_EQ(m.statusErrors().value().at(F::keyboardFastLanguage), en("utility.ui.05047e374d"));
    EXPECT_FALSE(m.isOn(F::keyboardFastLanguage));
}

TEST_F(WorkbenchInputSourcesTest, FastSwitchingGoingOnWithOnlyABCEnabledTakesUSAlone) {
    auto& m = makeModel();
    // Applied straight to the runtime, which takes Korean off and leaves {ABC}. Korean stays
    // installed but is not brought back when fast switching goes on: the result is {U.S.} and not
    // {U.S., Korean}.
    input.runtime.applyInputSourceSelection({kABC});
    m.setToggle(true, F::keyboardFastLanguage);
    settleQueues();
    EXPECT_EQ(enabled(), (IDs{kUS})) << "with only ABC enabled, U.S. alone";
    EXPECT_EQ(m.keyboards().fastInputSourceIDs().value(), (IDs{kUS}));
}

TEST_F(WorkbenchInputSourcesTest, ApplyingTheLanguageKeyTurnsItOnStoresItAndExplainsIt) {
    auto& m = makeModel();
    // Picking a key and applying it are separate steps. Storage, the toggle and the active
    // configuration are checked only after applyLanguageKey().
    m.keyboards().setLanguageKey(Key::capsLock);
    EXPECT_FALSE(defaults.contains("utility.workbench.language-key.v1")) << "picking alone stores nothing";
    m.keyboards().applyLanguageKey();
    EXPECT_TRUE(m.isOn(F::keyboardLanguageKey));
    EXPECT_EQ(m.status().value().at(F::keyboardLanguageKey),
              "Caps Lock is reserved for input-source switching; use Shift for uppercase letters.");
    EXPECT_EQ(defaults.string("utility.workbench.language-key.v1"), "capsLock");
    // The toggles are one stored JSON object keyed by feature name. The default of false makes a
    // missing entry fail this check.
    EXPECT_EQ(defaults.value("utility.workbench.toggles.v1")->value("keyboard-language-key", false), true);
    EXPECT_TRUE(input.parts.coordinator->isConfigurationActive("utility-workbench"));

    // The feature is already on here. Applying a second key replaces the stored one, and the
    // explanation changes with it, since the uppercase advice belongs to Caps Lock alone.
    m.keyboards().setLanguageKey(Key::rightCommand);
    m.keyboards().applyLanguageKey();
    EXPECT_EQ(m.status().value().at(F::keyboardLanguageKey),
              "The selected key is reserved for input-source switching while this feature is active.");
    EXPECT_EQ(defaults.string("utility.workbench.language-key.v1"), "rightCommand");

    // Its row has no switch of its own.
    m.setToggle(false, F::keyboardLanguageKey);
    // An ordinary toggle request is turned down with a message and the feature stays on, so code
    // that switches features off in bulk cannot rely on setToggle for this one.
    EXPECT_TRUE(m.isOn(F::keyboardLanguageKey));
    EXPECT_EQ(m.status().value().at(F::keyboardLanguageKey), en("utility.ui.2c00ee0d65"));
}

}  // namespace
}  // namespace quillmar::workbench::input_sources_tests
