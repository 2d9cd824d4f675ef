#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "platform/storage/SimulatedStorage.h"
#include "tests/Quillmar/Utilities/WorkbenchInputFixture.h"
#include "tests/support/RecordingProcessRunner.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

namespace quillmar::workbench::testing {

// The status texts the model shows, rendered as "<language>:<key>" so a test reads which text
// was chosen and in which language.
inline l10n::LanguagePack markedStatusPack() {
    l10n::LanguagePack::Strings strings;
    for (const char* key : {"utility.ui.414f13ede8", "utility.ui.6609ccb10f", "utility.ui.0619d3235c",
                            "utility.ui.f4a53b277b", "utility.ui.2c00ee0d65", "utility.ui.de79c1008a"})
        strings[key] = {{"en", std::string("en:") + key}, {"ko", std::string("ko:") + key}};
    // The storage actions' counts.
    strings["utility.ui.f2eba14611"] = {{"en", "%s in use"}, {"ko", "%s개 사용 중"}};
    strings["utility.ui.67985ba7f0"] = {{"en", "%s ejected"}, {"ko", "%s개 꺼냄"}};
    strings["utility.ui.49f9d6414b"] = {{"en", "%s ejected, %s failed"}, {"ko", "%s개 꺼냄, %s개 실패"}};
    strings["utility.ui.d107d826d2"] = {{"en", "%s failed"}, {"ko", "%s개 실패"}};
    for (const char* key : {"utility.ui.fec12a689c", "utility.ui.298859a046", "utility.ui.c94dfa6cea"})
        strings[key] = {{"en", std::string("en:") + key}, {"ko", std::string("ko:") + key}};
    // The input runtime's and the keyboards' texts.
    for (const char* key : {"utility.ui.96da052d60", "utility.ui.41a1f75053", "utility.ui.395da8b879",
                            "utility.ui.5420613720", "utility.ui.53f47b66cb", "utility.ui.05047e374d"})
        strings[key] = {{"en", std::string("en:") + key}, {"ko", std::string("ko:") + key}};
    strings["utility.ui.99be50d98c"] = {{"en", "Not restored: %s (100%%) %s"}, {"ko", "복원 실패: %s"}};
    // The path bar's read-back status fills in the state.
    strings["utility.ui.d98e5af4c5"] = {{"en", "Path bar %s (100%%)"}, {"ko", "경로 막대 100%%"}};
    return l10n::LanguagePack(std::move(strings));
}

inline std::string en(std::string_view key) {
    return "en:" + std::string(key);
}

// The areas a switch drives, recording what they were asked and answering as told.
struct FakeAudio final : utilities::audio::UtilityAudioController {
    void setMicrophoneMuted(bool value) override {
        calls.push_back(value ? "mute" : "unmute");
        if (failSet) throw utilities::UtilityError("UtilityAudioError", 3, "No input device");
        muted = value;
    }
    bool microphoneMuted() override { return muted; }
    bool muted = false;
    bool failSet = false;
    std::vector<std::string> calls;
};

struct FakePointer final : utilities::input::UtilityPointerPreferences {
    explicit FakePointer(std::vector<std::string>& calls) : calls(&calls) {}
    std::optional<bool> liveTrackpadIgnoreValue() override {
        if (unreadable) return std::nullopt;
        return readBack ? readBack : value;
    }
    void setIgnoresBuiltInTrackpadWhenMouseIsPresent(bool ignores) override {
        calls->push_back(ignores ? "trackpad on" : "trackpad off");
        value = ignores;
    }
    std::optional<bool> value = false;
    std::optional<bool> readBack;  // what the system reports instead of the value set
    bool unreadable = false;
    std::vector<std::string>* calls;
};

struct FakeFinder final : utilities::conveniences::UtilityInputFinderController {
    explicit FakeFinder(std::vector<std::string>& calls) : calls(&calls) {}
    bool setLiveFinderPathBar(bool enabled) override {
        calls->push_back(enabled ? "path bar on" : "path bar off");
        if (fail)
            throw utilities::UtilityError("UtilityInputFinderError", 2,
                                          "Finder 창을 열고 손쉬운 사용 권한을 확인해 주세요.");
        return enabled;
    }
    bool fail = false;
    std::vector<std::string>* calls;
};

struct FakeNetwork final : utilities::network::UtilityNetworkMonitoring {
    void start() override { calls.push_back("start"); }
    void stop() override { calls.push_back("stop"); }
    std::vector<std::string> calls;
};

// A model over in-memory defaults, hand-run queues and a journal in a private folder.
class WorkbenchModelFixture : public ::testing::Test {
protected:
    UtilityWorkbenchEnvironment environment() {
        return UtilityWorkbenchEnvironment{
            .mainQueue = mainQueue,
            .defaults = defaults,
            .localizer = localizer,
            .selectedLanguage = [this] { return language; },
            .activityLog = activityLog,
            .audioWorkQueue = audioQueue,
            .displayWorkQueue = displayQueue,
            .readWorkQueue = readQueue,
            .lifecycleWorkQueue = lifecycleQueue,
            .areas = {.audio = audio,
                      .pointer = pointer,
                      .finder = finder,
                      .network = network,
                      .storage = storage,
                      .inputRuntime = input.runtime,
                      .keyboards = input.keyboards},
        };
    }
    UtilityWorkbenchModel& makeModel() {
        model = std::make_unique<UtilityWorkbenchModel>(environment());
        return *model;
    }

    // The journal's lines as events, after everything recorded so far is written.
    std::vector<utilities::UtilityActivityEvent> journal() {
        logQueue.runUntilIdle();
        std::vector<utilities::UtilityActivityEvent> events;
        std::istringstream lines(quillmar::testing::readFile(activityLog.fileURL()));
        for (std::string line; std::getline(lines, line);) {
            auto event = utilities::UtilityActivityEvent::decode(line);
            EXPECT_TRUE(event) << line;
            if (event) events.push_back(*event);
        }
        return events;
    }

    quillmar::testing::TempDir temp;
    FakeAudio audio;
    std::vector<std::string> readCalls;  // the read queue's work in the order it ran
    FakePointer pointer{readCalls};
    FakeFinder finder{readCalls};
    FakeNetwork network;
    // The storage area over its in-memory volumes and a runner that plays lsof.
    platform::SimulatedStorage volumes;
    quillmar::testing::RecordingProcessRunner lsof;
    utilities::storage::UtilityStorageController storage{volumes, volumes, lsof};
    platform::ManualClock clock;
    platform::InMemoryDefaultsStore defaults;
    l10n::Localizer localizer{markedStatusPack()};
    std::string language;
    platform::CapturedLog console;
    platform::ManualQueue mainQueue{"main", clock};
    platform::ManualQueue audioQueue{"com.fernhollow.Quillmar.utility-workbench.audio", clock};
    platform::ManualQueue displayQueue{"com.fernhollow.Quillmar.utility-workbench.display", clock};
    platform::ManualQueue readQueue{"com.fernhollow.Quillmar.utility-workbench.read", clock};
    platform::ManualQueue lifecycleQueue{"com.fernhollow.Quillmar.utility-workbench.lifecycle", clock};
    platform::ManualQueue logQueue{"com.fernhollow.Quillmar.utility-log", clock};
    utilities::UtilityActivityLog activityLog{temp.path() / "Utilities", logQueue, clock, console.log()};
    // The input runtime and the keyboards, simulated.
    SimulatedWorkbenchInput input{clock, mainQueue, defaults};
    std::unique_ptr<UtilityWorkbenchModel> model;
};

}  // namespace quillmar::workbench::testing
