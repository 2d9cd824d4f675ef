/*
 * Assembles the convenience features as the demo does and runs them together over a temporary
 * folder, in-memory defaults and hand-driven queues. Nothing queued runs until settle() is called,
 * so the test acts, settles, then looks at the coordinator's state, the defaults stores, the files
 * or the recorded reveals. Small fakes stand in for the input runtime, the rename prompt and the
 * file reveal.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Quillmar/Utilities/Conveniences/ConveniencesAssembly.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/ManualQueue.h"
#include "tests/Quillmar/Utilities/Conveniences/ScriptedDiskWarning.h"
#include "tests/support/TempDir.h"

namespace quillmar::utilities::conveniences {
namespace {

namespace fs = std::filesystem;

// No daemon answers: the scripted warning's answers as they start.
using AbsentDaemon = testing::ScriptedDiskWarning;

// The done callbacks run before the call returns, so no answer from this runtime waits on a queue.
struct IdleRuntime final : ConvenienceInputRuntime {
    bool isAccessibilityTrusted(bool) override { return true; }
    bool isConfigurationActive() override { return false; }
    void setCommandTConfiguration(std::function<void(std::exception_ptr)> done) override { done(nullptr); }
    void removeConfiguration(std::function<void(bool)> done) override { done(false); }
    void setErrorHandler(std::function<void(std::optional<std::string>)>) override {}
};

struct AnsweringPrompt final : FinderRenamePrompt {
    // Empty until a test sets it, and read at the moment of the prompt, so it can be set after
    // assembly.
    std::optional<std::string> answer;
    std::optional<std::string> requestName(const std::string&, const Texts&) override { return answer; }
    void showError(const std::string&, const std::string&) override {}
};

struct RecordedReveal final : FinderReveal {
    std::vector<fs::path> items;
    void reveal(const fs::path& item) override { items.push_back(item); }
};

TEST(ConveniencesAssemblyTest, TheDemoAreaRunsOnTheSimulationsBelowItsRoot) {
    // The folder, clock, queues, stores and fakes are declared before the assembled parts, which
    // use them, and so are destroyed after them.
    testing::TempDir folder;
    const platform::HostRoot root(folder.path());
    platform::ManualClock clock;
    platform::ManualQueueFactory queues(clock);
    platform::ManualQueue mainQueue("main", clock);
    platform::ManualQueue logQueue("log", clock);
    platform::CapturedLog console;
    UtilityActivityLog activity(folder / "Logs", logQueue, clock, console.log());
    platform::InMemoryDefaultsStore defaults, dockDomain, finderDomain, globalDomain;
    AbsentDaemon daemon;
    IdleRuntime runtime;
    AnsweringPrompt prompt;
    RecordedReveal reveal;
    auto finder = assembleFinderConveniences(
        {queues, mainQueue, root, defaults, finderDomain, globalDomain, activity, "/bin/true"});
    auto parts = assembleConveniences({queues, mainQueue, root, defaults, dockDomain, daemon, runtime, prompt, reveal,
                                       [](std::string_view key) { return std::string(key); }});
    const auto settle = [&] {
        // Work on one side may post to the other, so both are drained until a full round runs
        // nothing. The sum makes both calls happen each round; a logical or would skip the main
        // queue whenever the first had work.
        while (queues.runUntilIdle() + mainQueue.runUntilIdle() > 0) {
        }
    };
    ASSERT_TRUE(finder.fileManager.simulation);
    EXPECT_FALSE(fs::exists(parts.coordinator->safariStyleSheetFile())) << "written once the user changes it";
    // rfind from position 0 gives 0 only when the path begins with the temporary folder, so the
    // style sheet cannot land in a real home folder.
    EXPECT_EQ(parts.coordinator->safariStyleSheetFile().string().rfind(folder.path().string(), 0), 0u);

    // The dock is the simulated one.
    parts.coordinator->refresh();
    settle();
    parts.coordinator->applyDockRecent(4);
    settle();
    EXPECT_TRUE(parts.coordinator->state().dockRecentEnabled);
    EXPECT_EQ(dockDomain.value("show-recent-count"), 4);

    // The rename service renames real files on its own queue.
    const fs::path item = folder.write("draft.txt", "x");
    folder.write("final.txt", "y");
    prompt.answer = "final.txt";
    // No error comes back at once because the request is only accepted here; the file moves during
    // settle().
    EXPECT_EQ(parts.renameService->renameFinderItems({item}), std::nullopt);
    settle();
    // final.txt is already taken by the file written above, so the renamed draft gets a number and
    // the existing file is kept.
    EXPECT_EQ(reveal.items, std::vector<fs::path>{folder / "final (1).txt"});

    // The file manager's controllers run over the demo's file manager.
    finder.windowSizeController->start();
    finder.renameController->start();
    EXPECT_TRUE(finder.windowSizeController->isRunning());
    finder.preferences->setLiveFinderPathBar(true);
    EXPECT_EQ(finderDomain.value("ShowPathbar"), true);
    // Stopped in the reverse order of starting, then settled so that leftover work runs while the
    // objects it uses still exist.
    finder.renameController->stop();
    finder.windowSizeController->stop();
    settle();
}

}  // namespace
}  // namespace quillmar::utilities::conveniences
