// The app's input runtime as it is assembled for a session (the demo's windows below a private
// root, its input events the test's): the window switcher draws on the panel it is handed.
#include <gtest/gtest.h>

#include "Quillmar/Utilities/InputRuntime/SessionInputRuntime.h"
#include "platform/input/BootSession.h"
#include "tests/Quillmar/Utilities/Input/InputRuntimeFixture.h"

namespace quillmar::utilities::input {
namespace {

using platform::InputEventType;
using testing::keyEvent;
namespace Flags = platform::InputEventFlags;
namespace Code = platform::InputKeyCode;

// Keeps the list from the latest show call even after close, so a test can look at the windows
// once the panel is gone. The selected index and the choice callback are dropped, so nothing can
// be picked through this panel.
struct RecordingSwitcherPanel final : UtilityWindowSwitcherPanel {
    void show(const std::vector<UtilityWindowSnapshot>& shown, int, std::function<void(int)>) override {
        windows = shown;
        visible = true;
    }
    void select(int) override {}
    void close() override { visible = false; }
    std::vector<UtilityWindowSnapshot> windows;
    bool visible = false;
};

class SessionInputRuntimeTest : public ::testing::Test, protected testing::ManualInputGround {
protected:
    // The three queues can hand work to one another, so one pass over them is not enough. The loop
    // ends after a full pass in which none of them ran a task.
    void settle() {
        while (queues.runUntilIdle() + mainQueue.runUntilIdle() + logQueue.runUntilIdle() > 0) {
        }
    }

    platform::HostRoot root{temp.path()};
    // Set while the backends are made, so declared before them.
    platform::SimulatedInputEventSystem* events = nullptr;
    // The event system gets a plain pointer to the key mapping, so it is built before the mapping
    // is moved into the result. Moving a unique_ptr leaves the object where it is, so that pointer
    // and events both stay valid for as long as backends lives.
    platform::InputBackends backends = [this] {
        auto keyMapping = std::make_unique<platform::SimulatedHidKeyMapping>();
        auto simulated = std::make_unique<platform::SimulatedInputEventSystem>(keyMapping.get());
        events = simulated.get();
        return platform::InputBackends{std::move(keyMapping), std::move(simulated),
                                       std::make_unique<platform::SimulatedBootSession>("boot-1")};
    }();
    std::unique_ptr<platform::InputSourceSystem> inputSources = platform::makeInputSourceSystem(root);
    // The demo's windows below the private root.
    std::unique_ptr<platform::WindowSystem> windows = platform::makeWindowSystem(root, {});
    RecordingSwitcherPanel panel;
    int beeps = 0;
    // Declared last and so destroyed first, while the queues, backends and windows it was handed
    // still exist.
    SessionInputRuntime runtime{{
        .mainQueue = mainQueue,
        .queues = queues,
        .defaults = defaults,
        .clock = clock,
        .console = console.log(),
        .activityLog = log,
        .backends = backends,
        .inputSources = *inputSources,
        .windows = *windows,
        .switcherPanel = &panel,
        .beep = [this] { ++beeps; },
    }};
};

TEST_F(SessionInputRuntimeTest, CommandTabShowsTheSessionsWindowsOnThePanelItWasHanded) {
    UtilityInputRuntimeConfiguration configuration;
    configuration.windowSwitcher = true;
    runtime.access().setConfiguration(configuration, testing::workbench, [](std::exception_ptr) {});
    settle();
    ASSERT_TRUE(runtime.access().isConfigurationActive(testing::workbench));
    ASSERT_NE(events, nullptr);

    // An empty result means that the tap swallowed the event; a filled one is what the
    // applications would receive.
    EXPECT_FALSE(events->inject(keyEvent(InputEventType::keyDown, Code::tab, Flags::command)))
        << "the switcher takes Command-Tab";
    settle();
    ASSERT_TRUE(panel.visible);
    // The demo session's three windows, the focused one first.
    ASSERT_EQ(panel.windows.size(), 3u);
    EXPECT_EQ(panel.windows[0].title, "Notes.txt");
    // Letting go of Command arrives as a flags change with no flags left. It closes the panel but
    // is still passed on, or the applications would go on believing that Command is held.
    EXPECT_TRUE(events->inject(keyEvent(InputEventType::flagsChanged, Code::leftCommand, 0)));
    settle();
    EXPECT_FALSE(panel.visible);
    EXPECT_EQ(beeps, 0);
    runtime.access().removeConfigurationFailClosed(testing::workbench, [](const auto&) {});
    settle();
}

}  // namespace
}  // namespace quillmar::utilities::input
