#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Quillmar/Utilities/Workbench/WorkbenchAssembly.h"
#include "tests/Quillmar/Utilities/WorkbenchModelFixture.h"

namespace quillmar::workbench {
namespace {

using F = UtilityBackendFeatureID;
using namespace std::chrono_literals;

// The assembled workbench on real serial queues: the main queue is hand-run, so the test
// waits only for the work queues to hand their outcome over, with a generous deadline.
class WorkbenchAssemblyTest : public ::testing::Test {
protected:
    bool waitForMainQueueWork() {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (mainQueue.pendingCount() == 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }
    WorkbenchNeeds needs(utilities::UtilityActivityLog& log) {
        return WorkbenchNeeds{
            .mainQueue = mainQueue,
            .queues = queues,
            .defaults = defaults,
            .localizer = localizer,
            .selectedLanguage = [] { return std::string("en"); },
            .activityLog = log,
            .areas = {.audio = audio,
                      .pointer = pointer,
                      .finder = finder,
                      .network = network,
                      .storage = storage,
                      .inputRuntime = input.runtime,
                      .keyboards = input.keyboards,
                      .displays = displays.services(),
                      .batteryMonitor = batteryMonitor,
                      .batteries = batteries,
                      .nas = nas,
                      .finderActions = finderActions,
                      .placePicker = picker,
                      .notifications = notifications,
                      .mice = mice,
                      .aliases = aliases},
        };
    }

    quillmar::testing::TempDir temp;
    platform::ManualClock clock;
    platform::ManualQueue mainQueue{"main", clock};
    platform::SerialQueueFactory queues;
    platform::InMemoryDefaultsStore defaults;
    l10n::Localizer localizer{testing::markedStatusPack()};
    platform::CapturedLog console;
    testing::FakeAudio audio;
    std::vector<std::string> readCalls;
    testing::FakePointer pointer{readCalls};
    testing::FakeFinder finder{readCalls};
    testing::FakeNetwork network;
    platform::SimulatedStorage volumes;
    quillmar::testing::RecordingProcessRunner lsof;
    utilities::storage::UtilityStorageController storage{volumes, volumes, lsof};
    testing::SimulatedWorkbenchInput input{clock, mainQueue, defaults};
    platform::ManualQueue rollbackQueue{"rollback", clock};
    platform::ManualQueue displayJournalQueue{"display journal", clock};
    utilities::UtilityActivityLog displayJournal{temp.path() / "display", displayJournalQueue, clock, console.log()};
    testing::SimulatedDisplayArea displays{clock, mainQueue, rollbackQueue, displayJournal, temp.path() / "icc"};
    testing::FakeBatteryMonitor batteryMonitor;
    platform::network::SimulatedPeripheralBatteries batterySource;
    utilities::network::UtilityPeripheralBatteryController batteries{batterySource};
    platform::network::SimulatedMountedVolumes mounts;
    utilities::network::UtilityNASController nas{mounts};
    testing::FakeFinderActions finderActions;
    testing::FakePlacePicker picker;
    testing::FakeNotifications notifications;
    platform::SimulatedHidDeviceManager mouseManager;
    utilities::input::UtilityMouseProfileMonitor mice{mouseManager, clock};
    utilities::input::UtilityPeripheralAliasStore aliases{defaults};
};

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
