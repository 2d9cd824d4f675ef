// An area the workbench makes for itself from the list of areas: it is lent the workbench's
// operations and queues, and takes its share of every loop over the areas in its place.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/AtomicFile.h"
#include "platform/core/BlockingCall.h"
#include "platform/core/SerialQueue.h"
#include "tests/Quillmar/Utilities/WorkbenchModelFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/GuiThreadGuard.h"

namespace quillmar::workbench {
namespace {

using F = UtilityBackendFeatureID;

struct MadeAreaCalls {
    std::vector<std::string> seen;
};

// Lists no feature of its own; writes down what the façade hands it.
class RecordingMadeArea final : public WorkbenchArea {
public:
    RecordingMadeArea(const WorkbenchAreaSupport& support, MadeAreaCalls& calls) : support_(support), calls_(calls) {}
    std::span<const WorkbenchFeatureRow> features() const override { return {}; }
    void configureCallbacks() override { calls_.seen.push_back("callbacks"); }
    void activate() override {
        // The operations it is lent are the workbench's own.
        calls_.seen.push_back(std::string("activate, mic mute ") +
                              (support_.operations.isOn(F::audioMicMute) ? "on" : "off"));
    }
    void deactivate() override { calls_.seen.push_back("deactivate"); }
    void languageChanged() override { calls_.seen.push_back("language"); }
    void toggleSettled(UtilityBackendFeatureID id) override {
        calls_.seen.push_back("settled " + std::string(utilities::rawValue(id)));
    }

private:
    WorkbenchAreaSupport support_;
    MadeAreaCalls& calls_;
};

class WorkbenchMoreAreasTest : public testing::WorkbenchModelFixture {
protected:
    UtilityWorkbenchModel& makeModelWithArea() {
        auto env = environment();
        env.areas.push_back([this](const WorkbenchAreaSupport& support) -> std::unique_ptr<WorkbenchArea> {
            return std::make_unique<RecordingMadeArea>(support, calls);
        });
        model = std::make_unique<UtilityWorkbenchModel>(std::move(env));
        return *model;
    }
    MadeAreaCalls calls;
};

TEST_F(WorkbenchMoreAreasTest, AMadeAreaTakesItsShareOfEveryLoopAfterTheBuiltInOnes) {
    defaults.setValue("utility.workbench.toggles.v1", nlohmann::json{{"audio-mic-mute", true}});
    auto& m = makeModelWithArea();
    EXPECT_EQ(calls.seen, (std::vector<std::string>{"callbacks"}));
    m.activatePersistedFeatures();
    EXPECT_EQ(calls.seen.back(), "activate, mic mute on");
    m.languageChanged();
    EXPECT_EQ(calls.seen.back(), "language");
    m.setToggle(false, F::audioMicMute);
    settleQueues();
    EXPECT_EQ(calls.seen.back(), "settled audio-mic-mute") << "a queued switch of another area settled";
    m.deactivate();
    EXPECT_EQ(calls.seen.back(), "deactivate");
    settleQueues();
}

// The smallest area that writes a file: one switch whose every turn writes the note, flushed.
// `onItsQueue` does it as an area should (its own queue, the row settled from there); without
// it the note is written right where the switch was turned.
class ToyNoteArea final : public WorkbenchArea {
public:
    static constexpr WorkbenchFeatureRow kRows[] = {{.id = F::finderPathBar}};

    ToyNoteArea(const WorkbenchAreaSupport& support, std::filesystem::path note, bool onItsQueue)
        : support_(support), note_(std::move(note)), onItsQueue_(onItsQueue) {}
    std::span<const WorkbenchFeatureRow> features() const override { return kRows; }
    bool setToggle(bool enabled, UtilityBackendFeatureID id) override {
        const auto write = [note = note_, enabled] {
            return platform::writeFileAtomically(note, enabled ? "on" : "off").ok();
        };
        if (onItsQueue_)
            support_.operations.runQueuedToggle(enabled, support_.operations.isOn(id), id, queue_, write);
        else
            write();
        return true;
    }

private:
    WorkbenchAreaSupport support_;
    std::filesystem::path note_;
    bool onItsQueue_;
    platform::SerialQueue queue_{"com.quillmar.test.toy-note"};
};

// Any area's wait on the GUI thread fails the test, with no wrapper around its backend: the
// flush announces itself wherever it is made.
class ToyAreaUnderTheGuard : public testing::WorkbenchModelFixture {
protected:
    UtilityWorkbenchModel& makeModelWithToy(bool onItsQueue) {
        auto env = environment();
        env.areas = {[this, onItsQueue](const WorkbenchAreaSupport& support) -> std::unique_ptr<WorkbenchArea> {
            return std::make_unique<ToyNoteArea>(support, note, onItsQueue);
        }};
        model = std::make_unique<UtilityWorkbenchModel>(std::move(env));
        return *model;
    }
    std::filesystem::path note = temp.path() / "toy-note";
    // This test's thread runs the main queue: it is the GUI thread.
    quillmar::testing::GuiThreadGuard::Scope gui;
};

TEST_F(ToyAreaUnderTheGuard, ASwitchThatWritesItsFileOnTheGuiThreadFailsTheTest) {
    if (!platform::BlockingCall::checked()) GTEST_SKIP() << "only the Test build checks the waits";
    auto& m = makeModelWithToy(false);
    EXPECT_NONFATAL_FAILURE(m.setToggle(true, F::finderPathBar),
                            "a blocking call on the GUI thread: fsync (" + note.string() + ")");
    EXPECT_TRUE(std::filesystem::exists(note)) << "the wait is told of, not stopped";
}

TEST_F(ToyAreaUnderTheGuard, TheSameSwitchOnTheAreasQueuePasses) {
    auto& m = makeModelWithToy(true);
    m.setToggle(true, F::finderPathBar);
    EXPECT_TRUE(quillmar::testing::eventually([&] { return m.busyFeatureIDs().value().empty(); },
                                              [&] { mainQueue.runUntilIdle(); }));
    EXPECT_TRUE(m.isOn(F::finderPathBar));
    EXPECT_TRUE(std::filesystem::exists(note));
}

// A set-up may wait on the GUI thread on purpose, saying so.
TEST_F(ToyAreaUnderTheGuard, AnAllowanceLetsTheGuiThreadWait) {
    platform::BlockingCall::Allowance setUp{"the test's own fixture file"};
    EXPECT_TRUE(platform::writeFileAtomically(note, "fixture").ok());
}

}  // namespace
}  // namespace quillmar::workbench
