#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/KeepAwake/DarkKeepAlive.h"
#include "Quillmar/KeepAwake/KeepAwakeDebugLog.h"
#include "Quillmar/KeepAwake/SafetyLockShieldController.h"
#include "Quillmar/KeepAwake/ShieldWindows.h"
#include "Quillmar/KeepAwake/VirtualDisplayManager.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "platform/display/SimulatedDisplays.h"
#include "platform/power/SimulatedClamshellState.h"
#include "platform/power/SimulatedPowerAssertions.h"
#include "platform/power/SimulatedScreenLock.h"
#include "tests/support/RecordingProcessRunner.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {

// The shield's panels as a record: which screens they cover, how often they came and went.
class FakeShieldWindows final : public power::ShieldWindows {
public:
    std::size_t show(const std::vector<platform::OnlineDisplay>& screens) override {
        covered = screens;
        ++shows;
        return screens.size();
    }
    void hide() override {
        covered.clear();
        ++hides;
    }

    std::vector<platform::OnlineDisplay> covered;
    int shows = 0;
    int hides = 0;
};

class FakeKeepAwakeSettings final : public power::KeepAwakeSettings {
public:
    bool virtualDisplayEnabled() const override { return virtualDisplay; }
    bool displayKeepAliveEnabled() const override { return displayKeepAlive; }

    bool virtualDisplay = false;
    bool displayKeepAlive = false;
};

// The whole keep-awake runtime on the platform's simulations and hand-run queues: a test acts
// on the main thread, then settles the queues (or moves the clock) and looks at what the
// simulated session holds.
class KeepAwakeFixture : public ::testing::Test {
protected:
    using Type = platform::PowerAssertionType;

    KeepAwakeFixture();

    // Runs every queue until none has work that is due.
    void settle();
    // Moves the clock forward in small steps, settling at each.
    void advance(std::chrono::milliseconds by);
    // The lid as the next sample sees it, then one sample taken and handled.
    void setLid(bool closed);

    std::string logText() const;
    bool logContains(const std::string& text) const { return logText().find(text) != std::string::npos; }
    std::size_t logCount(const std::string& text) const;
    std::size_t pmsetCalls() const;
    // Creates the release signal file as the user would.
    void createReleaseSignal() const;

    TempDir dir;
    platform::ManualClock clock;
    platform::ManualQueue mainQueue{"main", clock};
    platform::ManualQueue powerQueue{"power", clock};
    platform::ManualQueue lidQueue{"lid", clock};
    platform::ManualQueue toolQueue{"tool", clock};
    platform::ManualQueue signalQueue{"signal", clock};

    platform::SimulatedPowerAssertions assertions;
    platform::SimulatedClamshellState lid;
    platform::SimulatedScreenLock screenLock;
    platform::SimulatedDisplays displays;
    RecordingProcessRunner processes;
    platform::InMemoryDefaultsStore defaults;
    controlcore::CapturedConsole console;
    FakeShieldWindows windows;
    FakeKeepAwakeSettings settings;
    // Every queue settle() runs; a fixture that adds queues appends them.
    std::vector<platform::ManualQueue*> queues{&mainQueue, &powerQueue, &lidQueue, &toolQueue, &signalQueue};
    std::filesystem::path runtimeFolder;
    power::KeepAwakeDebugLog log;
    power::SafetyLockShieldController shield;
    power::VirtualDisplayManager virtualDisplays;
    power::DarkKeepAlive keepAwake;
};

}  // namespace quillmar::testing
