#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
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
    // The path bar's read-back status fills in the state.
    strings["utility.ui.d98e5af4c5"] = {{"en", "Path bar %s (100%%)"}, {"ko", "경로 막대 100%%"}};
    // The mouse profile and the window picker fill in a name or a count.
    strings["utility.ui.4d2c14889e"] = {{"en", "Applying %s"}, {"ko", "%s 적용 중"}};
    strings["utility.ui.35ff56cc01"] = {{"en", "%s windows"}, {"ko", "창 %s개"}};
    strings["utility.ui.236c473044"] = {{"en", "%s raised"}, {"ko", "%s 앞으로"}};
    for (const char* key : {"utility.ui.829d4fe79c", "utility.ui.71f1c40d6a"})
        strings[key] = {{"en", std::string("en:") + key}, {"ko", std::string("ko:") + key}};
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

// The pointer settings in memory. `failures` names calls that throw ("set pointer", "set
// scroll", "set trackpad", "read pointer", "read scroll"), each as many times as counted; a
// failed write changes nothing. Every write is recorded in `calls`.
struct FakePointer final : utilities::input::UtilityPointerPreferences {
    explicit FakePointer(std::vector<std::string>& calls) : calls(&calls) {}
    std::optional<bool> liveTrackpadIgnoreValue() override {
        if (unreadable) return std::nullopt;
        return readBack ? readBack : value;
    }
    void setIgnoresBuiltInTrackpadWhenMouseIsPresent(bool ignores) override {
        calls->push_back(ignores ? "trackpad on" : "trackpad off");
        failIfTold("set trackpad");
        value = ignores;
    }
    double pointerSpeed() override {
        failIfTold("read pointer");
        return pointer;
    }
    double scrollSpeed() override {
        failIfTold("read scroll");
        return scroll;
    }
    void setPointerSpeed(double speed) override {
        calls->push_back("pointer " + twoDecimals(speed));
        failIfTold("set pointer");
        pointer = speed;
    }
    void setScrollSpeed(double speed) override {
        calls->push_back("scroll " + twoDecimals(speed));
        failIfTold("set scroll");
        scroll = speed;
    }
    static std::string twoDecimals(double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", value);
        return text;
    }
    void failIfTold(const std::string& call) {
        if (auto found = failures.find(call); found != failures.end() && found->second > 0) {
            --found->second;
            throw utilities::UtilityError("UtilityPointerPreferenceError", 1,
                                          "The pointer setting could not be changed (" + call + ").");
        }
    }
    std::optional<bool> value = false;
    std::optional<bool> readBack;  // what the system reports instead of the value set
    bool unreadable = false;
    double pointer = 1.0;
    double scroll = 0.25;
    std::map<std::string, int> failures;
    std::vector<std::string>* calls;
};

struct FakeFinder final : utilities::conveniences::UtilityInputFinderController {
    explicit FakeFinder(std::vector<std::string>& calls) : calls(&calls) {}
    bool setLiveFinderPathBar(bool enabled) override {
        calls->push_back(enabled ? "path bar on" : "path bar off");
        if (fail)
            throw utilities::UtilityError("UtilityInputFinderError", 2,
                                          "Finder 창을 열고 손쉬운 사용 권한을 확인해 주세요.");
        // As the file manager does, the preference follows the window.
        preferences["com.apple.finder ShowPathbar"] = enabled;
        return enabled;
    }
    std::optional<nlohmann::json> copyPreferenceValue(const std::string& key, const std::string& domain) override {
        reads.push_back(domain + " " + key);
        const auto found = preferences.find(domain + " " + key);
        if (found == preferences.end()) return std::nullopt;
        return found->second;
    }
    std::map<std::string, nlohmann::json> preferences;  // by "<domain> <key>"
    std::vector<std::string> reads;                     // the preferences read, "<domain> <key>"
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
                      .mice = mice,
                      .aliases = aliases},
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
    // The mice as the simulated HID manager plugs them, and their names in the defaults.
    platform::SimulatedHidDeviceManager mouseManager;
    utilities::input::UtilityMouseProfileMonitor mice{mouseManager, clock};
    utilities::input::UtilityPeripheralAliasStore aliases{defaults};
    std::unique_ptr<UtilityWorkbenchModel> model;
};

}  // namespace quillmar::workbench::testing
