/*
 * Follows a switch from the request to its verified outcome, using queues that move only when a
 * test runs them. setToggle() shows the new value at once, marks the feature busy, gives the
 * operation a generation number and queues the work. The outcome then returns through mainQueue,
 * where the value read back is shown, saved and journalled. Running one queue at a time lets a
 * test look at the states in between. The generation ties an outcome to its request, so an
 * overtaken one can be dropped. The drop log and features without a switch take shorter paths.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "tests/Quillmar/Utilities/WorkbenchModelFixture.h"

namespace quillmar::workbench {
namespace {

using F = UtilityBackendFeatureID;
using testing::en;
using json = nlohmann::json;
using Details = std::map<std::string, std::string>;

// A queued switch shows kApplyingText while it is busy, then kRuntimeOnText or kSwitchedOffText
// depending on the value read back. The path bar ends on a text of its own instead.
constexpr std::string_view kApplyingText = "utility.ui.0619d3235c";
constexpr std::string_view kRuntimeOnText = "utility.ui.f4a53b277b";
constexpr std::string_view kSwitchedOffText = "utility.ui.6609ccb10f";

class WorkbenchTogglesTest : public testing::WorkbenchModelFixture {
protected:
    // For tests that need only the end state; those that look between the work and its outcome run
    // single queues.
    void runAll() { settleQueues(); }
    // An absent key gives JSON null, which equals no expected object, so a missing save shows up
    // as a failed comparison.
    json storedToggles() { return defaults.value("utility.workbench.toggles.v1").value_or(json()); }
};

TEST_F(WorkbenchTogglesTest, AQueuedSwitchShowsAtOnceRunsOnItsQueueAndIsVerifiedOnTheMainQueue) {
    auto& m = makeModel();
    m.setToggle(true, F::audioMicMute);

    // No queue has run yet, so all of this has to be set inside setToggle() itself.
    EXPECT_TRUE(m.isOn(F::audioMicMute));
    EXPECT_TRUE(m.isBusy(F::audioMicMute));
    EXPECT_EQ(m.status().value().at(F::audioMicMute), en(kApplyingText));
    EXPECT_EQ(m.operationGenerations().at(F::audioMicMute), 1u);
    EXPECT_TRUE(audio.calls.empty()) << "the device is reached only from the audio queue";

    audioQueue.runUntilIdle();
    EXPECT_EQ(audio.calls, std::vector<std::string>{"mute"});
    EXPECT_TRUE(m.isBusy(F::audioMicMute)) << "the outcome is applied on the main queue";

    mainQueue.runUntilIdle();
    EXPECT_FALSE(m.isBusy(F::audioMicMute));
    EXPECT_TRUE(m.isOn(F::audioMicMute));
    EXPECT_EQ(m.status().value().at(F::audioMicMute), en(kRuntimeOnText));
    EXPECT_EQ(storedToggles(), (json{{"audio-mic-mute", true}}));

    // The request line is written when the switch is made and the toggle line when its outcome is
    // applied. Both carry generation 1, which links them.
    const auto lines = journal();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].feature, "audio-mic-mute");
    EXPECT_EQ(std::tie(lines[0].action, lines[0].result), std::tie("request", "started"));
    EXPECT_EQ(lines[0].details, (Details{{"operation_generation", "1"}}));
    EXPECT_EQ(std::tie(lines[1].action, lines[1].result), std::tie("toggle", "verified"));
    EXPECT_EQ(lines[1].details, (Details{{"enabled", "true"}, {"operation_generation", "1"}}));
}

TEST_F(WorkbenchTogglesTest, TheSwitchEndsAtTheValueReadBackNotTheOneAskedFor) {
    auto& m = makeModel();
    // Makes the pointer report off although it is told to switch on, so the asked and the actual
    // value differ.
    pointer.readBack = false;
    m.setToggle(true, F::mouseTrackpadIgnore);
    runAll();
    EXPECT_FALSE(m.isOn(F::mouseTrackpadIgnore));
    EXPECT_EQ(m.status().value().at(F::mouseTrackpadIgnore), en(kSwitchedOffText));
    EXPECT_EQ(storedToggles(), (json{{"mouse-trackpad-ignore", false}}));
    EXPECT_EQ(journal().back().details, (Details{{"enabled", "false"}, {"operation_generation", "1"}}));

    // An unreadable setting reads as off.
    pointer.readBack.reset();
    // The fixed answer is cleared above so that the failing read alone decides the result.
    pointer.unreadable = true;
    m.setToggle(true, F::mouseTrackpadIgnore);
    runAll();
    EXPECT_FALSE(m.isOn(F::mouseTrackpadIgnore));
}

TEST_F(WorkbenchTogglesTest, AFailedSwitchGoesBackAndShowsTheErrorWithItsKindAndCode) {
    // A stored true gives the failed switch something to go back to. Starting from nothing stored,
    // the old value and the requested one would both be off and the return could not be seen.
    defaults.setValue("utility.workbench.toggles.v1", json{{"finder-path-bar", true}});
    auto& m = makeModel();
    finder.fail = true;
    m.setToggle(false, F::finderPathBar);
    EXPECT_FALSE(m.isOn(F::finderPathBar));
    runAll();

    // The error's own message is shown as it is, not looked up by a text key, so it is Korean
    // although the test leaves the language at its default.
    const std::string message = "Finder 창을 열고 손쉬운 사용 권한을 확인해 주세요.";
    EXPECT_TRUE(m.isOn(F::finderPathBar));
    EXPECT_FALSE(m.isBusy(F::finderPathBar));
    EXPECT_EQ(m.status().value().at(F::finderPathBar), message);
    EXPECT_EQ(m.statusErrors().value().at(F::finderPathBar), message);
    EXPECT_EQ(storedToggles(), (json{{"finder-path-bar", true}}));
    const auto last = journal().back();
    EXPECT_EQ(std::tie(last.action, last.result), std::tie("operation", "failed"));
    // The journal takes the bare type name, without its namespace, and the code as text.
    EXPECT_EQ(last.details,
              (Details{{"error", "UtilityInputFinderError"}, {"error_code", "2"}, {"operation_generation", "1"}}));

    // The next switch of the feature clears the mark with its own status.
    finder.fail = false;
    // The applying status differs from the error text, so the mark goes before any queue runs.
    m.setToggle(false, F::finderPathBar);
    EXPECT_TRUE(m.statusErrors().value().empty());
}

TEST_F(WorkbenchTogglesTest, ABusyFeatureIgnoresEveryRequestEvenItsStatus) {
    auto& m = makeModel();
    m.setToggle(true, F::audioMicMute);
    // A copy, not a reference, so the later comparison is against the state before the extra
    // requests.
    const auto statusBefore = m.status().value();
    // Requests made while busy are dropped, not held back: the off request never runs, the
    // generation stays at 1 and the device sees a single "mute".
    m.setToggle(false, F::audioMicMute);
    m.setToggle(true, F::audioMicMute);
    EXPECT_EQ(m.status().value(), statusBefore);
    EXPECT_EQ(m.operationGenerations().at(F::audioMicMute), 1u);
    runAll();
    EXPECT_EQ(audio.calls, std::vector<std::string>{"mute"});
}

TEST_F(WorkbenchTogglesTest, APointerSwitchWaitsOutAMouseProfileBeingApplied) {
    auto& m = makeModel();
    // Begins the operation without queueing any work that would finish it, so mousePointer stays
    // busy through the runAll() below.
    m.beginQueuedToggle(true, F::mousePointer);
    // The pointer's own switch and one the input runtime carries alike.
    for (const auto id : {F::mouseTrackpadIgnore, F::mouseReverse}) {
        m.setToggle(true, id);
        EXPECT_FALSE(m.isOn(id)) << rawValue(id);
        EXPECT_FALSE(m.operationGenerations().contains(id)) << rawValue(id);
    }
    // Running the queues shows that the two requests were refused outright and not put off until
    // later.
    runAll();
    EXPECT_TRUE(readCalls.empty());

    // Features of other sections go ahead meanwhile.
    m.setToggle(true, F::finderPathBar);
    runAll();
    EXPECT_EQ(readCalls, std::vector<std::string>{"path bar on"});
}

TEST_F(WorkbenchTogglesTest, AnOutcomeOvertakenByANewerOperationIsDroppedWithoutATrace) {
    auto& m = makeModel();
    m.beginQueuedToggle(true, F::finderPathBar);
    const auto first = m.operationGenerations().at(F::finderPathBar);
    // Starting another operation on the feature raises its generation from 1 to 2 even though the
    // first has not finished, which makes the first one's outcome stale.
    const auto second = m.beginQueuedOperation(F::finderPathBar, "second");
    ASSERT_EQ(std::make_pair(first, second), std::make_pair(std::uint64_t{1}, std::uint64_t{2}));
    const auto linesBefore = journal().size();

    // Generation 1 is no longer current, so the false read back in the last argument must not
    // switch the feature off, and the status stays "second".
    m.finishQueuedToggle(F::finderPathBar, false, first, false);
    EXPECT_TRUE(m.isBusy(F::finderPathBar));
    EXPECT_TRUE(m.isOn(F::finderPathBar));
    EXPECT_EQ(m.status().value().at(F::finderPathBar), "second");
    // The false result tells the caller that its operation was overtaken. The busy mark now
    // belongs to generation 2 and has to stay.
    EXPECT_FALSE(m.finishBusyOperation(F::finderPathBar, first));
    EXPECT_TRUE(m.isBusy(F::finderPathBar));
    EXPECT_EQ(journal().size(), linesBefore);

    // The same call with the current generation is accepted, and the true read back decides the
    // final status.
    m.finishQueuedToggle(F::finderPathBar, false, second, true);
    EXPECT_FALSE(m.isBusy(F::finderPathBar));
    EXPECT_EQ(m.status().value().at(F::finderPathBar), "Path bar 켜짐 (100%)");
    EXPECT_EQ(journal().back().details.at("operation_generation"), "2");
}

TEST_F(WorkbenchTogglesTest, QueuedSwitchesRunInTheOrderTheyWereMade) {
    auto& m = makeModel();
    m.setToggle(true, F::mouseTrackpadIgnore);
    m.setToggle(true, F::finderPathBar);
    readQueue.runUntilIdle();
    EXPECT_EQ(readCalls, (std::vector<std::string>{"trackpad on", "path bar on"}));
    // The outcomes must be applied before the next switches, because both features are still busy
    // until then and would ignore them.
    mainQueue.runUntilIdle();

    // The reverse order shows that the work follows the requests and not a fixed order of
    // features.
    m.setToggle(false, F::finderPathBar);
    m.setToggle(false, F::mouseTrackpadIgnore);
    runAll();
    EXPECT_EQ(readCalls, (std::vector<std::string>{"trackpad on", "path bar on", "path bar off", "trackpad off"}));
    EXPECT_EQ(m.operationGenerations().at(F::finderPathBar), 2u);
    EXPECT_EQ(storedToggles(), (json{{"finder-path-bar", false}, {"mouse-trackpad-ignore", false}}));
    EXPECT_TRUE(m.busyFeatureIDs().value().empty());

    std::vector<std::string> journalled;
    for (const auto& line : journal())
        journalled.push_back(line.feature + " " + line.action + " " + line.details.at("operation_generation"));
    // In each round both requests come before either outcome, since requests are journalled as
    // they are made and outcomes only when the main queue runs.
    EXPECT_EQ(journalled, (std::vector<std::string>{"mouse-trackpad-ignore request 1", "finder-path-bar request 1",
                                                    "mouse-trackpad-ignore toggle 1", "finder-path-bar toggle 1",
                                                    "finder-path-bar request 2", "mouse-trackpad-ignore request 2",
                                                    "finder-path-bar toggle 2", "mouse-trackpad-ignore toggle 2"}));
}

TEST_F(WorkbenchTogglesTest, AnOutcomeArrivingAfterTheModelIsGoneIsDropped) {
    makeModel().setToggle(true, F::audioMicMute);
    audioQueue.runUntilIdle();
    // The device work is done and its outcome is waiting on the main queue. It must notice there
    // that the model is gone, and so nothing is saved.
    model.reset();
    EXPECT_NO_THROW(mainQueue.runUntilIdle());
    EXPECT_FALSE(defaults.contains("utility.workbench.toggles.v1"));
}

TEST_F(WorkbenchTogglesTest, AFeatureWithoutASwitchOnlySaysSo) {
    auto& m = makeModel();
    for (F id : {F::keyboardClean, F::audioBalance, F::storageBenchmark, F::networkNAS, F::finderCopyPath}) {
        SCOPED_TRACE(std::string(utilities::rawValue(id)));
        // The answer is set within the call, so no queue has to run before the status is read.
        m.setToggle(true, id);
        EXPECT_EQ(m.status().value().at(id), en("utility.ui.2c00ee0d65"));
        EXPECT_FALSE(m.toggles().value().contains(id));
    }
    EXPECT_TRUE(journal().empty());
    EXPECT_FALSE(defaults.contains("utility.workbench.toggles.v1"));
}

TEST_F(WorkbenchTogglesTest, TheDropLogSwitchesItsMonitorOnTheLifecycleQueueAndShowsAtOnce) {
    auto& m = makeModel();
    m.setToggle(true, F::networkDropLog);
    // The drop log does not wait for a read-back: its value, status and stored entry are all final
    // before the monitor is started on the lifecycle queue.
    EXPECT_TRUE(m.isOn(F::networkDropLog));
    EXPECT_EQ(m.status().value().at(F::networkDropLog), en("utility.ui.de79c1008a"));
    EXPECT_EQ(storedToggles(), (json{{"network-drop-log", true}}));
    EXPECT_TRUE(network.calls.empty());
    lifecycleQueue.runUntilIdle();

    m.setToggle(false, F::networkDropLog);
    EXPECT_EQ(m.status().value().at(F::networkDropLog), en(kSwitchedOffText));
    lifecycleQueue.runUntilIdle();
    EXPECT_EQ(network.calls, (std::vector<std::string>{"start", "stop"}));
    EXPECT_TRUE(journal().empty());
}

TEST_F(WorkbenchTogglesTest, TheJournalCarriesTheCurrentGenerationUnlessTheCallerGivesOne) {
    auto& m = makeModel();
    m.log(F::finderCopyPath, "copy", "verified", {});
    m.beginQueuedOperation(F::storageExplainer, "inspecting");
    // The current generation is 1, but the 7 passed in by the caller is kept, so a line can name
    // the operation it belongs to even after a newer one has begun.
    m.log(F::storageExplainer, "inspect", "verified", {{"operation_generation", "7"}, {"volumes", "2"}});
    const auto lines = journal();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].details, (Details{{"operation_generation", "0"}}));
    EXPECT_EQ(lines[1].details, (Details{{"operation_generation", "1"}}));
    EXPECT_EQ(lines[2].details, (Details{{"operation_generation", "7"}, {"volumes", "2"}}));
    EXPECT_FALSE(m.isBusy(F::storageExplainer)) << "beginning an operation leaves the busy mark to its caller";
}

TEST_F(WorkbenchTogglesTest, AFailureOfAnyKindIsReportedWithItsTypeAndCode) {
    auto& m = makeModel();
    m.fail(F::storageSafeEject, utilities::UtilityErrorReport::of(std::runtime_error("disk busy")));
    m.fail(F::networkNAS, utilities::UtilityErrorReport::of(
                              std::system_error(std::make_error_code(std::errc::permission_denied), "no access")));
    EXPECT_EQ(m.statusErrors().value().at(F::storageSafeEject), "disk busy");
    const auto lines = journal();
    ASSERT_EQ(lines.size(), 2u);
    // A runtime_error carries no code and is reported with 0; the generation is 0 because no
    // operation was begun for the feature.
    EXPECT_EQ(lines[0].details,
              (Details{{"error", "runtime_error"}, {"error_code", "0"}, {"operation_generation", "0"}}));
    EXPECT_EQ(lines[1].details.at("error"), "system_error");
    // permission_denied has the value of EACCES, which is 13 on macOS and Linux.
    EXPECT_EQ(lines[1].details.at("error_code"), "13");
}

TEST_F(WorkbenchTogglesTest, ThePathBarsReadBackTextFillsInTheStateOthersSayOnOrOff) {
    auto& m = makeModel();
    EXPECT_EQ(m.preferenceReadbackStatus(F::finderPathBar, true), "Path bar 켜짐 (100%)");
    EXPECT_EQ(m.preferenceReadbackStatus(F::finderPathBar, false), "Path bar 꺼짐 (100%)");
    // The language changes on a live model, and the next call already answers in it, so the text
    // is chosen per call and not at creation.
    language = "ko";
    // The Korean text has no place for the state, whereas the English one is filled in with the
    // word for on or off.
    EXPECT_EQ(m.preferenceReadbackStatus(F::finderPathBar, true), "경로 막대 100%");
    EXPECT_EQ(m.preferenceReadbackStatus(F::audioMicMute, true), "ko:" + std::string(kRuntimeOnText));
    EXPECT_EQ(m.preferenceReadbackStatus(F::mouseTrackpadIgnore, false), "ko:" + std::string(kSwitchedOffText));
}

}  // namespace
}  // namespace quillmar::workbench
