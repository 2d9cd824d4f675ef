#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Quillmar/Utilities/Workbench/WorkbenchAreaOrder.h"
#include "Quillmar/Utilities/Workbench/WorkbenchAssembly.h"
#include "tests/Quillmar/Utilities/WorkbenchModelFixture.h"
#include "tests/support/Eventually.h"

namespace quillmar::workbench {
namespace {

using F = UtilityBackendFeatureID;
using namespace std::chrono_literals;

// The assembled workbench on real serial queues over the model fixture's areas: the main
// queue is hand-run, so the test waits only for the work queues to hand their outcome over,
// with a generous deadline.
class WorkbenchAssemblyTest : public testing::WorkbenchModelFixture {
protected:
    bool waitForMainQueueWork() {
        return quillmar::testing::eventually([&] { return mainQueue.pendingCount() > 0; });
    }
    WorkbenchNeeds needs(utilities::UtilityActivityLog& log) {
        return WorkbenchNeeds{
            .mainQueue = mainQueue,
            .queues = queues,
            .defaults = defaults,
            .localizer = localizer,
            .selectedLanguage = [] { return std::string("en"); },
            .activityLog = log,
            .aliases = aliases,
            .areas = testing::builtInAreas(areas(), *audioWorkQueue, *displayWorkQueue, log),
        };
    }

    platform::SerialQueueFactory queues;
    // The audio and display areas' own work queues, as their modules make them.
    std::unique_ptr<platform::DispatchQueue> audioWorkQueue = queues.makeQueue("test.audio");
    std::unique_ptr<platform::DispatchQueue> displayWorkQueue = queues.makeQueue("test.display");
};

// The list as the app and these tests make it: the built-in areas in their order, the areas
// added to the workbench after them and before the display tools, whose covers go first at the
// teardown; a maker left empty is no area.
TEST_F(WorkbenchAssemblyTest, AddedAreasComeBeforeTheDisplayToolsAndAnEmptyMakerIsNoArea) {
    std::vector<std::string> made;
    const auto named = [&made](std::string name) -> WorkbenchAreaMaker {
        return [&made, name](const WorkbenchAreaSupport&) {
            made.push_back(name);
            return std::unique_ptr<WorkbenchArea>();
        };
    };
    auto env = environment();
    env.areas = inActivationOrder({.displays = named("displays"),
                                   .keyboards = named("keyboards"),
                                   .audio = named("audio"),
                                   .displayTools = named("tools")},
                                  {named("first added"), WorkbenchAreaMaker{}, named("second added")});
    const UtilityWorkbenchModel workbench(std::move(env));
    EXPECT_EQ(made,
              (std::vector<std::string>{"displays", "keyboards", "audio", "first added", "second added", "tools"}));
}

TEST_F(WorkbenchAssemblyTest, ASwitchCrossesTheRealQueuesAndItsJournalIsOnDiskWhenThePartsGo) {
    const auto folder = temp.path() / "Library/Logs/Quillmar/Utilities";
    {
        auto journal = assembleUtilityJournal(queues, folder, platform::SystemClock::shared(), console.log());
        {
            auto workbench = assembleWorkbench(needs(*journal.log));
            workbench.model->setToggle(true, F::audioMicMute);
            ASSERT_TRUE(waitForMainQueueWork());
            mainQueue.runUntilIdle();
            EXPECT_TRUE(workbench.model->isOn(F::audioMicMute));
            EXPECT_FALSE(workbench.model->isBusy(F::audioMicMute));
        }
        EXPECT_EQ(audio.calls, std::vector<std::string>{"mute"});
    }
    const auto text = quillmar::testing::readFile(folder / "utility.jsonl");
    EXPECT_NE(text.find(R"("action":"request")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("action":"toggle")"), std::string::npos) << text;
}

TEST_F(WorkbenchAssemblyTest, WorkStillQueuedWhenTheWorkbenchGoesFinishesWithoutReachingTheModel) {
    auto journal =
        assembleUtilityJournal(queues, temp.path() / "Utilities", platform::SystemClock::shared(), console.log());
    {
        auto workbench = assembleWorkbench(needs(*journal.log));
        workbench.model->setToggle(true, F::finderPathBar);
        workbench.model->setToggle(true, F::mouseTrackpadIgnore);
    }
    EXPECT_EQ(readCalls, (std::vector<std::string>{"path bar on", "trackpad on"}));
    EXPECT_NO_THROW(mainQueue.runUntilIdle());
}

}  // namespace
}  // namespace quillmar::workbench
