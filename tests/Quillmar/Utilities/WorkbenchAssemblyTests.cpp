#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Quillmar/Utilities/Workbench/WorkbenchAssembly.h"
#include "Quillmar/Utilities/Workbench/WorkbenchStartOrder.h"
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

// The app's list in any order starts as the areas declare: the built-in areas by their needs and
// places, an added area after them and before the display tools, whose covers go first at the
// teardown; an empty maker is no area.
TEST_F(WorkbenchAssemblyTest, TheAreasStartAsTheyDeclareWhateverOrderTheyAreListedIn) {
    using namespace utilities;
    std::vector<std::string> made;
    const auto named = [&made](std::string name) -> WorkbenchAreaMaker {
        return [&made, name](const WorkbenchAreaSupport&) {
            made.push_back(name);
            return std::unique_ptr<WorkbenchArea>();
        };
    };
    auto env = environment();
    env.areas = inStartOrder({
        {.start = {.name = "added"}, .make = named("added")},
        {displays::DisplayToolsWorkbenchArea::start, named("display tools")},
        {conveniences::ConveniencesWorkbenchArea::start, named("conveniences")},
        {input::InputRuntimeWorkbenchArea::start, named("input runtime")},
        {storage::StorageWorkbenchArea::start, named("storage")},
        {network::NetworkWorkbenchArea::start, named("network")},
        {.start = {.name = "left out"}, .make = {}},
        {audio::AudioWorkbenchArea::start, named("audio")},
        {input::KeyboardWorkbenchArea::start, named("keyboards")},
        {input::PointerWorkbenchArea::start, named("pointer")},
        {displays::DisplaysWorkbenchArea::start, named("displays")},
    });
    const UtilityWorkbenchModel workbench(std::move(env));
    EXPECT_EQ(made, (std::vector<std::string>{"displays", "pointer", "keyboards", "audio", "network", "input runtime",
                                              "storage", "conveniences", "added", "display tools"}));
}

// What an area needs starts before it whatever their places; equal places keep the listed order;
// a need of an area not on the list is met; a circle of needs or a name listed twice is refused,
// naming the areas.
TEST_F(WorkbenchAssemblyTest, NeedsComeFirstThenPlacesThenTheListedOrder) {
    static constexpr std::string_view needsB[] = {"b"};
    static constexpr std::string_view needsA[] = {"a"};
    static constexpr std::string_view needsGone[] = {"not listed"};
    struct Case {
        const char* what;
        std::vector<WorkbenchAreaStart> listed;
        std::vector<std::string> started;  // empty: refused
        std::string refusalNames = {};
    };
    const std::vector<Case> cases{
        {"places", {{.name = "b", .place = 2}, {.name = "a", .place = 1}, {.name = "c", .place = 3}}, {"a", "b", "c"}},
        {"equal places as listed", {{.name = "x"}, {.name = "y"}, {.name = "z"}}, {"x", "y", "z"}},
        {"a need before a lower place",
         {{.name = "a", .needs = needsB, .place = 1}, {.name = "b", .place = 9}, {.name = "c", .place = 5}},
         {"c", "b", "a"}},
        {"a need not listed", {{.name = "a", .needs = needsGone, .place = 2}, {.name = "b", .place = 3}}, {"a", "b"}},
        {"a circle", {{.name = "a", .needs = needsB}, {.name = "b", .needs = needsA}, {.name = "c"}}, {}, "a, b"},
        {"a name twice", {{.name = "a"}, {.name = "a"}}, {}, "a"},
    };
    for (const auto& test : cases) {
        std::vector<std::string> started;
        std::vector<WorkbenchAreaEntry> entries;
        for (const auto& start : test.listed)
            entries.push_back({start, [&started, name = std::string(start.name)](const WorkbenchAreaSupport&) {
                                   started.push_back(name);
                                   return std::unique_ptr<WorkbenchArea>();
                               }});
        if (test.started.empty()) {
            try {
                inStartOrder(std::move(entries));
                ADD_FAILURE() << test.what << ": not refused";
            } catch (const WorkbenchStartOrderError& error) {
                EXPECT_NE(std::string(error.what()).find(test.refusalNames), std::string::npos)
                    << test.what << ": " << error.what();
            }
            continue;
        }
        auto env = environment();
        env.areas = inStartOrder(std::move(entries));
        const UtilityWorkbenchModel workbench(std::move(env));
        EXPECT_EQ(started, test.started) << test.what;
    }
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
