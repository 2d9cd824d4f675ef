/*
 * Checks how key-remapping entries are worked out, written to keyboards, journaled and taken out
 * again. The pure list functions come first; the fixture tests then run apply and restore against
 * simulated keyboards and compare the keyboard's mapping with the journal kept in the defaults.
 * The journal is stored before a keyboard is written and an apply starts with a restore, so
 * entries can still be found after a failure or a crash. The boot identifier in a journal entry
 * decides whether it still describes the keyboard. The last two tests reach the same restore
 * through the runtime's end and through the quit.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Quillmar/Utilities/InputRuntime/UtilityF18Mapping.h"
#include "Quillmar/Utilities/Keyboards/UtilityKeyboardDeviceController.h"
#include "Quillmar/Utilities/Keyboards/UtilityKeyboardRestore.h"
#include "platform/input/HidPeripherals.h"
#include "platform/input/InputSources.h"
#include "platform/input/KeyRepeat.h"
#include "tests/Quillmar/Utilities/Input/InputRuntimeFixture.h"

namespace quillmar::utilities::input {
namespace {

using platform::HidKeyMappingList;
using testing::InputRuntimeFixture;
using testing::mappingEntry;
using Key = UtilityLanguageSwitchKey;
using Kind = UtilityInputRuntimeError::Kind;
using M = UtilityF18Mapping;

constexpr std::uint64_t leftControl = 0x7000000E0;
constexpr std::uint64_t leftShift = 0x7000000E1;
constexpr std::uint64_t escape = 0x700000029;

// Turns a thrown runtime error into its kind so that a test can compare it. Other exception types
// pass through and fail the test by themselves. When nothing is thrown the failure is recorded
// first, so the returned kind cannot make a test pass by accident, even one that expects
// unsupported.
Kind failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const UtilityInputRuntimeError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "expected a failure";
    return Kind::unsupported;
}

TEST(UtilityF18MappingLists, EachTargetGetsOneEntryPerSourceInOrder) {
    // With Command and Option swapped, the right Command meaning sits on the physical right Option
    // key, so that key becomes the language key. The physical right Command key still turns into
    // right Option. Each source appears once, which gives four entries and not five.
    EXPECT_EQ(M::mappings({Key::rightCommand}, true, false),
              (HidKeyMappingList{
                  mappingEntry(M::leftOption, M::leftCommand), mappingEntry(M::leftCommand, M::leftOption),
                  mappingEntry(M::rightOption, M::languageKey), mappingEntry(M::rightCommand, M::rightOption)}));
    // The function key has two usages, one for each way a keyboard may report it, so one chosen
    // key yields two entries.
    EXPECT_EQ(
        M::mappings({Key::function}, false, false),
        (HidKeyMappingList{mappingEntry(M::topCaseFn, M::languageKey), mappingEntry(M::keyboardFn, M::languageKey)}));
    EXPECT_EQ(M::mappings({Key::capsLock}, false, false), HidKeyMappingList{mappingEntry(M::capsLock, M::languageKey)});
    const auto media = M::mappings({}, false, true);
    // One entry for each of F1 to F12, in key order, which is why the first and last entries are
    // enough to check the ends.
    ASSERT_EQ(media.size(), 12u);
    EXPECT_EQ(media.front(), mappingEntry(0x70000003A, 0xC00000070));  // F1: brightness down
    EXPECT_EQ(media.back(), mappingEntry(0x700000045, 0xC000000E9));   // F12: volume up
    EXPECT_TRUE(M::mappings({}, false, false).empty());
}

TEST(UtilityF18MappingLists, OnlyStillPresentEntriesOfOursComeOut) {
    const auto ours = mappingEntry(M::capsLock, M::languageKey);
    const auto replaced = mappingEntry(M::capsLock, escape);
    const auto foreign = mappingEntry(leftControl, leftShift);
    // The arguments are the current list, the list before our change, and the entries we added.
    // Ours is taken out, which leaves foreign; Caps Lock is then free, so replaced is appended.
    // Foreign is in both lists but is not added twice, and replaced ends up last although it once
    // came first.
    EXPECT_EQ(M::restoring({foreign, ours}, {replaced, foreign}, {ours}), (HidKeyMappingList{foreign, replaced}));
    // Someone re-mapped Caps Lock since: theirs stays, ours is not brought back over it.
    const auto theirs = mappingEntry(M::capsLock, leftControl);
    EXPECT_EQ(M::restoring({foreign, theirs}, {replaced, foreign}, {ours}), (HidKeyMappingList{foreign, theirs}));
}

class F18MappingTest : public InputRuntimeFixture {
protected:
    // The mapper's lasting state is in the keyboards and the defaults, which outlive it. Making a
    // second one over the same two therefore stands for a new launch of the app, and the boot
    // identifier is passed in so that a test can also pretend the machine restarted.
    std::unique_ptr<UtilityF18Mapping> mapper(const std::string& bootSession) {
        return std::make_unique<UtilityF18Mapping>(keyboards, defaults, bootSession, log, console.log());
    }

    std::unique_ptr<UtilityF18Mapping> mapping = mapper(boot.currentBootSession());
    // The two flags have the same order as in the list function: first the Command and Option
    // swap, then the media keys.
    const UtilityKeyboardMappingTarget capsLockOn101{{101}, {Key::capsLock}, false, false};
    const platform::HidKeyMappingEntry ours = mappingEntry(M::capsLock, M::languageKey);
    const platform::HidKeyMappingEntry replaced = mappingEntry(M::capsLock, escape);
    const platform::HidKeyMappingEntry foreign = mappingEntry(leftControl, leftShift);
};

TEST_F(F18MappingTest, AppliesOverForeignEntriesAndRestoresWhatItReplaced) {
    // Caps Lock already has an entry here, and a source may have just one. Applying drops replaced
    // and appends ours, so {replaced, foreign} becomes {foreign, ours}.
    keyboards.setMapping(101, {replaced, foreign});
    mapping->apply({capsLockOn101});
    EXPECT_EQ(keyboards.mapping(101), (HidKeyMappingList{foreign, ours}));
    const auto journal = defaults.dictionary(M::serviceJournalKey);
    ASSERT_TRUE(journal);
    EXPECT_EQ((*journal)["101"]["boot"], boot.currentBootSession());
    // The journal keeps the whole earlier list, foreign entry included, but counts only the added
    // entry as owned. Restoring needs both: owned says what to remove, before says what to bring
    // back.
    EXPECT_EQ((*journal)["101"]["before"].size(), 2u);
    EXPECT_EQ((*journal)["101"]["owned"].size(), 1u);

    EXPECT_EQ(mapping->restore(), UtilityKeyMappingRestoreReport{});
    EXPECT_EQ(keyboards.mapping(101), (HidKeyMappingList{foreign, replaced}));
    EXPECT_FALSE(defaults.contains(M::serviceJournalKey));

    // Another program takes Caps Lock after us: restoring leaves its entry alone.
    mapping->apply({capsLockOn101});
    const auto theirs = mappingEntry(M::capsLock, leftControl);
    keyboards.setMapping(101, {foreign, theirs});
    mapping->restore();
    EXPECT_EQ(keyboards.mapping(101), (HidKeyMappingList{foreign, theirs}));
}

TEST_F(F18MappingTest, EveryApplyBeginsWithARestore) {
    mapping->apply({capsLockOn101, {{102}, {}, true, false}});
    EXPECT_EQ(keyboards.mapping(102).size(), 4u);
    // Keyboard 102 is not named in this call and is still cleared. The restore goes by the journal
    // of the earlier apply, not by the new targets.
    mapping->apply({capsLockOn101});
    EXPECT_TRUE(keyboards.mapping(102).empty());
    // An empty target list is a plain restore and leaves no journal behind.
    mapping->apply({});
    EXPECT_TRUE(keyboards.mapping(101).empty());
    EXPECT_FALSE(defaults.contains(M::serviceJournalKey));
}

TEST_F(F18MappingTest, ConflictingTargetsChangeNothing) {
    // Two targets name keyboard 101 with different entries. The clash has to be found before the
    // first write, which the write count of zero shows.
    EXPECT_EQ(failureOf([&] {
                  mapping->apply({capsLockOn101, {{101}, {}, true, false}});
              }),
              Kind::configurationRestoreFailed);
    EXPECT_EQ(keyboards.writeCount(), 0u);
}

TEST_F(F18MappingTest, AFailedApplyLeavesNoEntryOfOursAnywhere) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::function<void()> undo;
    };
    // Each case breaks keyboard 102 while 101 stays sound, so an entry that reached 101 has to
    // come out again. In the last case the write is accepted without taking effect, so only
    // reading the mapping back reveals it.
    const Case cases[] = {
        {"keyboard gone", [&] { keyboards.removeService(102); }, [&] { keyboards.addService(102); }},
        {"write refused", [&] { keyboards.setWriteFails(102, true); }, [&] { keyboards.setWriteFails(102, false); }},
        {"read-back differs", [&] { keyboards.setWriteIgnored(102, true); },
         [&] { keyboards.setWriteIgnored(102, false); }},
    };
    for (const auto& c : cases) {
        keyboards.setMapping(101, {foreign});
        c.arrange();
        EXPECT_EQ(failureOf([&] {
                      mapping->apply({{{101, 102}, {Key::capsLock}, false, false}});
                  }),
                  Kind::configurationRestoreFailed)
            << c.what;
        EXPECT_EQ(keyboards.mapping(101), HidKeyMappingList{foreign}) << c.what;
        EXPECT_FALSE(defaults.contains(M::serviceJournalKey)) << c.what;
        // The keyboards are shared by the cases, so the fault is lifted before the next one
        // starts.
        c.undo();
    }
}

TEST_F(F18MappingTest, TheJournalIsStoredBeforeTheKeyboardIsWritten) {
    defaults.setFailWrites(true);
    EXPECT_EQ(failureOf([&] { mapping->apply({capsLockOn101}); }), Kind::configurationRestoreFailed);
    EXPECT_TRUE(keyboards.mapping(101).empty()) << "an entry nobody knows of could never be taken out";
}

TEST_F(F18MappingTest, RestoredAfterACrashAndDroppedAfterARestart) {
    keyboards.setMapping(101, {replaced, foreign});
    mapping->apply({capsLockOn101, {{102}, {}, false, true}});
    mapping.reset();  // the app dies without restoring

    // Started again in the same boot: everything of ours comes out.
    mapping = mapper(boot.currentBootSession());
    mapping->restore();
    EXPECT_EQ(keyboards.mapping(101), (HidKeyMappingList{foreign, replaced}));
    EXPECT_TRUE(keyboards.mapping(102).empty());

    // Crash again, then the machine restarts: the services lost our entries with the boot, and
    // the journal of the earlier boot is dropped without touching them.
    mapping->apply({capsLockOn101});
    mapping.reset();
    keyboards.reboot();
    keyboards.setMapping(101, {foreign});
    // The identifier is changed before the new mapper is made, because the mapper takes it as a
    // constructor argument.
    boot.set("0c6f2d1e-4b3a-4f29-8e7d-6a5b4c3d2e1f");
    mapping = mapper(boot.currentBootSession());
    // Counted after the test's own setup, so that a write made by the restore itself would show.
    const auto writes = keyboards.writeCount();
    EXPECT_EQ(mapping->restore(), UtilityKeyMappingRestoreReport{});
    EXPECT_EQ(keyboards.writeCount(), writes);
    EXPECT_EQ(keyboards.mapping(101), HidKeyMappingList{foreign});
    EXPECT_FALSE(defaults.contains(M::serviceJournalKey));
}

TEST_F(F18MappingTest, ADamagedJournalIsKeptAsideAndNeverBlocksQuitting) {
    keyboards.setMapping(101, {replaced});
    mapping->apply({capsLockOn101});
    // Three entries are damaged in different ways: a key that is not a service number, a missing
    // boot, and a before value that is not a list. The entry for 101 is left intact to show that
    // one bad neighbour does not spoil it.
    auto journal = *defaults.dictionary(M::serviceJournalKey);
    journal["keyboard"] = journal["101"];
    journal["102"] = {{"before", nlohmann::json::array()}, {"owned", nlohmann::json::array()}};  // no boot
    journal["103"] = {{"before", "not a list"}, {"owned", nlohmann::json::array()}, {"boot", "x"}};
    defaults.setValue(M::serviceJournalKey, journal);

    const auto report = mapping->restore();
    EXPECT_EQ(report.entriesKeptAside, 3u);
    EXPECT_EQ(keyboards.mapping(101), HidKeyMappingList{replaced}) << "the sound entry is still restored";
    EXPECT_FALSE(defaults.contains(M::serviceJournalKey));
    const auto aside = defaults.array(M::keptAsideKey);
    ASSERT_TRUE(aside);
    ASSERT_EQ(aside->size(), 3u);
    // JSON objects keep their keys sorted, so the damaged ones are met as 102, 103 and keyboard,
    // and 102 is set aside first.
    EXPECT_EQ((*aside)[0]["key"], "102");
    EXPECT_EQ((*aside)[0]["reason"], "damaged");

    // Reported by name and count only: no key usage reaches the console or the journal.
    EXPECT_TRUE(console.contains("kept a key-mapping journal entry aside (damaged)"));
    const auto lines = journalLines();
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) {
        EXPECT_NE(line.find("\"result\":\"kept-aside\""), std::string::npos);
        EXPECT_EQ(line.find(std::to_string(M::capsLock)), std::string::npos);
    }
    // And the next apply goes through.
    mapping->apply({capsLockOn101});
    EXPECT_EQ(keyboards.mapping(101), HidKeyMappingList{ours});
}

TEST_F(F18MappingTest, WithoutABootIdentifierNothingIsWrittenAndTheJournalIsKeptAside) {
    mapping->apply({capsLockOn101});
    // Replacing the mapper destroys the old one, and its destructor does not restore: the entry is
    // still on the keyboard further down.
    mapping = mapper("");
    EXPECT_EQ(mapping->restore().entriesKeptAside, 1u);
    EXPECT_FALSE(defaults.contains(M::serviceJournalKey));
    EXPECT_EQ(keyboards.mapping(101), HidKeyMappingList{ours}) << "an entry of unknown age is not touched";

    // Emptied by hand, since the restore left the entry in place. Otherwise the check after the
    // refused apply could not tell an old entry from a newly written one.
    keyboards.setMapping(101, {});
    EXPECT_EQ(failureOf([&] { mapping->apply({capsLockOn101}); }), Kind::configurationRestoreFailed);
    EXPECT_TRUE(keyboards.mapping(101).empty());
    mapping->apply({{{101}, {}, false, false}});  // nothing to write needs no boot
}

TEST_F(F18MappingTest, RestoreTriesEveryServiceAndFailsOnceAtTheEnd) {
    mapping->apply({capsLockOn101, {{102}, {Key::capsLock}, false, false}});
    // The failing keyboard must not keep 102 from being restored. The journal entry for 102 goes,
    // while the one for 101 stays so that a later restore can try again.
    keyboards.setReadFails(101, true);
    EXPECT_EQ(failureOf([&] { mapping->restore(); }), Kind::configurationRestoreFailed);
    EXPECT_TRUE(keyboards.mapping(102).empty());
    const auto journal = defaults.dictionary(M::serviceJournalKey);
    ASSERT_TRUE(journal);
    EXPECT_TRUE(journal->contains("101"));
    EXPECT_FALSE(journal->contains("102"));
    keyboards.setReadFails(101, false);
    mapping->restore();
    EXPECT_TRUE(keyboards.mapping(101).empty());
}

TEST_F(F18MappingTest, TheWholeSystemJournalIsReadAndCleared) {
    // No service number stands for the whole-system mapping, which has a journal of its own
    // without a boot field. Here {ours, foreign} becomes {foreign, replaced}, the same rule as for
    // a single keyboard.
    keyboards.setMapping(std::nullopt, {ours, foreign});
    defaults.setValue(
        M::systemJournalKey,
        {{"before", {{{"HIDKeyboardModifierMappingSrc", M::capsLock}, {"HIDKeyboardModifierMappingDst", escape}}}},
         {"owned",
          {{{"HIDKeyboardModifierMappingSrc", M::capsLock}, {"HIDKeyboardModifierMappingDst", M::languageKey}}}}});
    mapping->restore();
    EXPECT_EQ(keyboards.mapping(std::nullopt), (HidKeyMappingList{foreign, replaced}));
    EXPECT_FALSE(defaults.contains(M::systemJournalKey));

    // Before is not a list and owned is missing, so this journal cannot be used. It is moved aside
    // and cleared, or it would be met again at each restore.
    defaults.setValue(M::systemJournalKey, {{"before", 1}});
    EXPECT_EQ(mapping->restore().entriesKeptAside, 1u);
    EXPECT_FALSE(defaults.contains(M::systemJournalKey));
}

TEST_F(F18MappingTest, TheRuntimeRestoresTheKeysWhenItGoes) {
    {
        // The block ends the life of these parts, and their destruction is what has to take the
        // four swap entries out. No restore is called here.
        auto parts = makeParts();
        UtilityInputRuntimeConfiguration c;
        c.keyboardMappings = {{{101}, {}, true, false}};
        testing::setNow(*parts.coordinator, c, testing::workbench);
        EXPECT_EQ(keyboards.mapping(101).size(), 4u);
    }
    EXPECT_TRUE(keyboards.mapping(101).empty());
    EXPECT_FALSE(defaults.contains(M::serviceJournalKey));
}

// What the quit puts back: a keyboard that keeps our remapping or our key repeat says so, and
// the quit can stop on it; once it gives way, both come back and the journals go.
TEST_F(F18MappingTest, TheQuitsRestoreSaysWhetherTheKeyboardsGotTheirSettingsBack) {
    platform::SimulatedHidInventory inventory;
    inventory.set({testing::keyboardK1()});
    platform::SimulatedKeyRepeat repeat(1'000'000, true);
    repeat.set(0, platform::KeyRepeatProperty::keyRepeat, 40'000'000);
    repeat.set(0, platform::KeyRepeatProperty::initialKeyRepeat, 660'000'000);
    platform::SimulatedPressHold pressHold;
    platform::SimulatedHidDeviceManager manager;
    UtilityKeyboardDeviceController devices(inventory, repeat, pressHold, manager, defaults, boot.currentBootSession(),
                                            mainQueue);
    auto sources = platform::makeInputSourceSystem(platform::HostRoot(temp.path()));
    UtilityKeyboardRestore restore(*mapping, *sources, devices, log);
    EXPECT_TRUE(restore.restoreKeyMappings()) << "nothing changed, nothing to put back";
    EXPECT_TRUE(restore.restoreProfileOverrides());

    // Two separate settings are changed, the key mapping and the key repeat. Each has its own
    // journal and its own restore call, so each can fail without the other, and both are blocked
    // below.
    mapping->apply({capsLockOn101});
    devices.setRepeat(devices.devices().at(0), 4.0 / 3.0, 15);
    keyboards.setWriteFails(101, true);
    repeat.setRefuseWrites(true);
    EXPECT_FALSE(restore.restoreKeyMappings());
    EXPECT_FALSE(restore.restoreProfileOverrides());
    EXPECT_EQ(keyboards.mapping(101), HidKeyMappingList{ours});

    // The second try can succeed only because the failed one left both journals in place. They are
    // removed once the keyboards have taken their old settings back.
    keyboards.setWriteFails(101, false);
    repeat.setRefuseWrites(false);
    EXPECT_TRUE(restore.restoreKeyMappings());
    EXPECT_TRUE(restore.restoreProfileOverrides());
    EXPECT_TRUE(keyboards.mapping(101).empty());
    EXPECT_EQ(repeat.read(101, platform::KeyRepeatProperty::keyRepeat), 40'000'000);
    EXPECT_FALSE(defaults.contains(M::serviceJournalKey));
    EXPECT_FALSE(defaults.contains(UtilityKeyboardDeviceController::repeatJournalKey));
}

}  // namespace
}  // namespace quillmar::utilities::input
