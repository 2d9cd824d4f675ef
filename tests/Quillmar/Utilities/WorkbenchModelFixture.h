/*
 * Gives workbench tests a model built over in-memory fakes, simulated hardware and queues that run
 * when a test says so. The fixture's `areas()` collects the fakes into ports, `environment()`
 * joins them with defaults, text pack, journal and queues, and `makeModel()` builds the model from
 * the result. A test sets up devices and failures on the fakes, acts on the model, runs the queues
 * with the settle methods, and then compares status texts, recorded calls and journal events. The
 * fakes record most requests before they throw a failure they were told to give, so a refused
 * attempt still shows in the record. Status texts come from a pack whose entries mostly spell out
 * their own key, which lets a test name the expected text with `en()`. Real audio, pointer and
 * display services can take the place of the fakes, but they have to be set before the model is
 * made.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/sysmacros.h>

#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Utilities/Audio/UtilityAudioDeviceController.h"
#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "platform/storage/SimulatedStorage.h"
#include "tests/Quillmar/Utilities/BuiltInWorkbenchAreas.h"
#include "tests/Quillmar/Utilities/SimulatedDisplayArea.h"
#include "tests/Quillmar/Utilities/WorkbenchInputFixture.h"
#include "tests/support/RecordingProcessRunner.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

namespace quillmar::workbench::testing {

// The status texts the model shows, rendered as "<language>:<key>" so a test reads which text
// was chosen and in which language.
inline l10n::LanguagePack markedStatusPack() {
    // All the helpers below assign into this one map, from key to language to text, so a key
    // listed twice keeps the texts written last.
    l10n::LanguagePack::Strings strings;
    // Texts marked with their key, "en:<key>" and "ko:<key>", followed by `suffix`.
    const auto mark = [&strings](std::initializer_list<const char*> keys, const std::string& suffix = "") {
        // The copy into a std::string is what lets "en:" + key concatenate, since two plain C
        // strings cannot be added. With the suffix ":%s", key "a" becomes "en:a:%s" and "ko:a:%s".
        for (const std::string key : keys) strings[key] = {{"en", "en:" + key + suffix}, {"ko", "ko:" + key + suffix}};
    };
    // Texts as the pack words them: key, English, Korean.
    const auto word = [&strings](std::initializer_list<std::array<const char*, 3>> texts) {
        // The array is read by position. Swapping the second and third entries would still compile
        // and would file the Korean text under "en".
        for (const auto& [key, english, korean] : texts) strings[key] = {{"en", english}, {"ko", korean}};
    };
    // These carry no suffix, so the expected English text is exactly what `en(key)` returns.
    mark({"utility.ui.414f13ede8", "utility.ui.6609ccb10f", "utility.ui.0619d3235c", "utility.ui.f4a53b277b",
          "utility.ui.2c00ee0d65", "utility.ui.de79c1008a"});
    // The storage actions' counts.
    word({{"utility.ui.f2eba14611", "%s in use", "%s개 사용 중"},
          {"utility.ui.67985ba7f0", "%s ejected", "%s개 꺼냄"},
          {"utility.ui.49f9d6414b", "%s ejected, %s failed", "%s개 꺼냄, %s개 실패"},
          {"utility.ui.d107d826d2", "%s failed", "%s개 실패"}});
    mark({"utility.ui.fec12a689c", "utility.ui.298859a046", "utility.ui.c94dfa6cea"});
    // The input runtime's and the keyboards' texts.
    mark({"utility.ui.96da052d60", "utility.ui.41a1f75053", "utility.ui.395da8b879", "utility.ui.5420613720",
          "utility.ui.53f47b66cb", "utility.ui.05047e374d"});
    // The English text has two value slots and a doubled percent sign, the Korean one a single
    // slot. A caller that fills in two values therefore meets a Korean text with room for one;
    // keep that difference when rewording either.
    word({{"utility.ui.99be50d98c", "Not restored: %s (100%%) %s", "복원 실패: %s"}});
    // The input runtime's errors, as the shipped pack words them.
    word({{"utility.input_runtime.error.accessibility_required",
           "Accessibility permission is required. No input hook was installed.",
           "손쉬운 사용 권한이 필요합니다. 입력 후크를 설치하지 않았습니다."},
          {"utility.input_runtime.error.event_tap_unavailable", "The system did not create the shared input event tap.",
           "시스템이 공유 입력 이벤트 탭을 만들지 않았습니다."},
          {"utility.input_runtime.error.input_source_not_confirmed",
           "The system did not confirm the requested input source.",
           "시스템이 요청한 입력 소스를 확인해 주지 않았습니다."},
          {"utility.input_runtime.error.window_gone", "The selected window is no longer available.",
           "선택한 창이 더 이상 없습니다."},
          {"utility.input_runtime.error.window_size_failed", "The Finder window size could not be applied.",
           "Finder 창 크기를 적용하지 못했습니다."},
          {"utility.input_runtime.error.window_action_not_confirmed",
           "The system did not confirm the requested window action.",
           "시스템이 요청한 창 동작을 확인해 주지 않았습니다."},
          {"utility.input_runtime.error.restore_failed",
           "The shared input runtime stopped because its previous configuration could not be restored.",
           "이전 설정을 되돌리지 못해 공유 입력 런타임을 멈췄습니다."},
          {"utility.input_runtime.error.remapping_unavailable", "Key remapping is not available on this system.",
           "이 시스템에서는 키 재배치를 쓸 수 없습니다."},
          {"utility.input_runtime.error.switcher_keys_taken",
           "Another program already uses the window switcher's shortcut.",
           "다른 프로그램이 이미 창 전환기의 단축키를 쓰고 있습니다."},
          {"utility.input_runtime.error.navigation_buttons_taken",
           "Another program already uses the mouse's back and forward buttons.",
           "다른 프로그램이 이미 마우스의 뒤로 및 앞으로 버튼을 쓰고 있습니다."},
          {"utility.input_runtime.error.file_manager_unavailable",
           "The file manager's window features are not available here.",
           "여기서는 파일 관리자의 창 기능을 쓸 수 없습니다."}});
    // The path bar's read-back status fills in the state.
    word({{"utility.ui.d98e5af4c5", "Path bar %s (100%%)", "경로 막대 100%%"}});
    // The window picker fills in a count or a name.
    word({{"utility.ui.35ff56cc01", "%s windows", "창 %s개"}, {"utility.ui.236c473044", "%s raised", "%s 앞으로"}});
    mark({"utility.ui.829d4fe79c", "utility.ui.71f1c40d6a"});
    // Displays: plain texts as "en:<key>", texts with a value as "en:<key>:<value>".
    mark({"utility.ui.0bc86d96af", "utility.ui.2e81dd7bcf", "utility.ui.1f27e0a815", "utility.ui.5af1d5dd10",
          "utility.ui.39b61da054", "utility.ui.2e49ca0b05", "utility.ui.6ebb9355da", "utility.ui.922b40e3f9",
          "utility.ui.1fc7b15841", "utility.ui.30a72e4315", "utility.ui.3002ccb192", "utility.ui.49bb292947",
          "utility.ui.df5690c532", "utility.ui.5e821e9114", "utility.ui.766841826e", "utility.ui.a58ceaf6dc",
          "utility.ui.5ba298229e", "utility.ui.c9fc28ba46", "utility.ui.1b54460868", "utility.ui.ee5462dffa",
          "utility.ui.450c99b015", "utility.ui.b49a287ec3", "utility.ui.512ca22ac0", "utility.ui.03a64f88ea",
          "utility.ui.4bd6076ff4", "utility.ui.29e8cd84ef", "utility.ui.dddd456f8e", "utility.ui.814d04a068"});
    // With the ":%s" suffix, a key filled with the value 80 reads "en:<key>:80", the same string
    // `en(key, "80")` builds. Changing the separator here means changing it there too.
    mark({"utility.ui.46f77ca304", "utility.ui.6ad684d5f3", "utility.ui.f1997f7765", "utility.ui.7a222e9c6f",
          "utility.ui.b4dde4a9a0", "utility.ui.91612ee426", "utility.ui.51a83f9646", "utility.ui.7141aa8919",
          "utility.ui.b3e81bbc3d", "utility.ui.cc4afcb623", "utility.ui.fe1ff12284", "utility.ui.7dea8a2cc8",
          "utility.ui.a2590d1984", "utility.ui.385f17a76c", "utility.ui.347ba5ae0c"},
         ":%s");
    // Two slots followed by a literal percent sign: the values "Left" and "40" give "Left raw 40%"
    // under printf rules.
    word({{"utility.ui.4eb7f950de", "%s raw %s%%", "%s 원시값 %s%%"},
          {"utility.display.error.unsupportedDDC", "No DDC", "DDC 없음"}});
    // Audio devices, peripherals, network volumes and actions: templates show their values.
    for (const auto& [key, format] :
         std::vector<std::pair<const char*, const char*>>{{"utility.ui.412180c902", "storing %s order"},
                                                          {"utility.ui.28f3f4b639", "%s order stored"},
                                                          {"utility.ui.63d7c1de8e", "forgot %s"},
                                                          {"utility.ui.4d2c14889e", "working on %s"},
                                                          {"utility.ui.da55dfcd18", "%s is the default"},
                                                          {"utility.ui.38db89afda", "balance %s%%"},
                                                          {"utility.ui.e10a984fd8", "rate set to %s"},
                                                          {"utility.ui.9159d0c4aa", "read failed (%s)"},
                                                          {"utility.ui.970336cdfc", "write failed (%s)"},
                                                          {"utility.ui.3c2e0097c4", "%s: %s"},
                                                          {"utility.ui.ee25241081", "%s peripherals"},
                                                          {"utility.ui.7fa0a1b26e", "%s low"},
                                                          {"utility.ui.78bfa13530", "%s (log not saved)"},
                                                          {"utility.ui.f26d40d79c", "%s volumes"},
                                                          {"utility.ui.0d86b11e3d", "%s shares"},
                                                          {"utility.views.audio_output", "output"},
                                                          {"utility.views.audio_input", "input"}})
        strings[key] = {{"en", format}, {"ko", std::string("ko ") + format}};
    // Plain marks again, so tests match these with the one-argument `en`. A key that needs a value
    // shown belongs in one of the lists with a slot, as no value would appear here.
    mark({"utility.ui.1a197499be", "utility.ui.1e70eca987", "utility.ui.a209876898",
          "utility.ui.39ad857068", "utility.ui.6d930f3a94", "utility.ui.06de265b06",
          "utility.ui.139a01c221", "utility.ui.6cea5f53ec", "utility.ui.be09d590ed",
          "utility.ui.d0190abf70", "utility.ui.e994546441", "utility.ui.b0c4850e4b",
          "utility.ui.5180112766", "utility.ui.26e2b0c3d5", "utility.ui.c527fb1d98",
          "utility.ui.2467f62f41", "utility.ui.e79bb997e7", "utility.ui.867fc52514",
          "utility.ui.68b5ca833b", "utility.ui.f6a906c722", "utility.ui.7b0baacb59",
          "utility.ui.0bb1be667a", "utility.ui.acdb1c56e2", "utility.pointer.scroll_unavailable"});
    // `mark` and `word` hold a reference to `strings`, so neither may be called once the map has
    // been moved into the pack.
    return l10n::LanguagePack(std::move(strings));
}

// The English text expected for a marked key with one value: `en("a", "7")` is "en:a:7". The views
// are copied into strings because a std::string_view cannot simply be joined to a string with +.
inline std::string en(std::string_view key, std::string_view value) {
    return "en:" + std::string(key) + ":" + std::string(value);
}

// The expected text for a key marked without a suffix. It fits marked keys alone; those given
// through `word` have their own wording and must be compared literally.
inline std::string en(std::string_view key) {
    return "en:" + std::string(key);
}

// The areas a switch drives, recording what they were asked and answering as told.
struct FakeAudio final : utilities::audio::UtilityAudioController {
    using Direction = utilities::audio::UtilityAudioDirection;
    using Device = utilities::audio::UtilityAudioDevice;
    using AudioError = utilities::audio::UtilityAudioError;

    // The attempt is recorded before the failure check, so a refused mute leaves "mute" in `calls`
    // while `muted` keeps its earlier value.
    void setMicrophoneMuted(bool value) override {
        calls.push_back(value ? "mute" : "unmute");
        if (failSet) throw utilities::UtilityError("UtilityAudioError", 3, "No input device");
        muted = value;
    }
    // The error stays set after it is thrown, so each read fails until the test clears
    // `muteError`.
    bool microphoneMuted() override {
        if (muteError) throw *muteError;
        return muted;
    }
    bool muted = false;
    // Affects muting and unmuting alone; the other setters have error fields of their own.
    bool failSet = false;
    // Fails reads of the mute state, not writes. A test can thus let a mute succeed and have its
    // read-back fail.
    std::optional<AudioError> muteError;
    // Requests in the order they came: muting, automation, default device, volume, balance and
    // sample rate. Reads, ordering, inclusion and forgetting leave no entry, so check those
    // through the lists they change.
    std::vector<std::string> calls;

    // Audio devices and automation.
    void setOnChange(ChangeCallback callback) override { onChange = std::move(callback); }
    void setOnAutomationError(AutomationErrorCallback callback) override { onError = std::move(callback); }
    // A direction no test has filled yields an empty list, because indexing the map creates the
    // entry.
    std::vector<Device> devices(Direction direction) override { return lists[direction]; }
    // Priority comes first in the recorded text and volume memory second: `setAutomation(true,
    // false)` is written as "automation on/off".
    void setAutomation(bool priority, bool volumeMemory) override {
        calls.push_back("automation " + std::string(priority ? "on" : "off") + "/" + (volumeMemory ? "on" : "off"));
        automation = {priority, volumeMemory};
    }
    AutomationState automationState() override { return automation; }
    // Returns whatever the test put in `failures`; switching automation on or off does not clear
    // it.
    std::map<Direction, std::string> automationFailures() override { return failures; }
    // Rebuilds the list by looking up each uid in turn. With devices A, B and C, the order C, A
    // leaves C, A: a device not named is dropped, an unknown uid adds nothing, and a uid given
    // twice appears twice.
    void setOrder(const std::vector<std::string>& order, Direction direction) override {
        std::vector<Device> sorted;
        for (const auto& uid : order)
            for (const auto& device : lists[direction])
                if (device.uid == uid) sorted.push_back(device);
        // Replaced after the loops are done, since they still read the old list while `sorted` is
        // being filled.
        lists[direction] = sorted;
    }
    // Devices count as included until excluded, so one that was added to `lists` without further
    // setup is in use, and so is a uid that no list holds.
    bool isIncluded(const std::string& uid, Direction direction) override { return !excluded[direction].contains(uid); }
    void setIncluded(bool included, const std::string& uid, Direction direction) override {
        if (included)
            excluded[direction].erase(uid);
        else
            excluded[direction].insert(uid);
    }
    // Removes the device from the list but leaves its exclusion and any default that names it. If
    // the same uid is listed again later, it is still excluded.
    void forget(const std::string& uid, Direction direction) override {
        std::erase_if(lists[direction], [&](const Device& device) { return device.uid == uid; });
    }
    // On failure the previous default stays. The uid is not looked up in `lists`, so a default may
    // name a device that is not listed.
    void select(const std::string& uid, Direction direction) override {
        calls.push_back("select " + uid);
        if (selectError) throw *selectError;
        defaults[direction] = uid;
    }
    std::string currentDefaultUID(Direction direction) override {
        // The check must come before the indexing below, which would otherwise insert an empty uid
        // and report it as the default device instead of throwing.
        if (!defaults.contains(direction)) throw AudioError(AudioError::Kind::deviceNotFound);
        return defaults[direction];
    }
    // Changes the output or the input volume of the matching device, depending on the direction. A
    // uid that is not listed is recorded and then succeeds without changing anything.
    void setVolume(float volume, const std::string& uid, Direction direction) override {
        calls.push_back("volume " + uid);
        if (volumeError) throw *volumeError;
        for (auto& device : lists[direction])
            if (device.uid == uid) (direction == Direction::output ? device.outputVolume : device.inputVolume) = volume;
    }
    float balance() override {
        if (!balanceReadable) throw AudioError(AudioError::Kind::propertyUnavailable);
        return balanceValue;
    }
    void setBalance(float value) override {
        calls.push_back("balance");
        if (balanceError) throw *balanceError;
        // Values outside the range are pulled to its ends rather than refused: 1.4 is stored as
        // 1.0 and -0.2 as 0.0.
        balanceValue = std::clamp(value, 0.0f, 1.0f);
    }
    utilities::audio::UtilityOutputSampleRateSnapshot outputSampleRate() override {
        if (rateError) throw *rateError;
        return rate;
    }
    // The snapshot the caller passes is ignored, and the value is not checked against the rates
    // held in `rate`. A test of a stale snapshot or an unsupported rate has to set `setRateError`
    // itself.
    utilities::audio::UtilityOutputSampleRateSnapshot setOutputSampleRate(
        double value, const utilities::audio::UtilityOutputSampleRateSnapshot&) override {
        // The cast drops any fraction, so 44100.0 is recorded as "rate 44100" without the six
        // decimals std::to_string would print for a double.
        calls.push_back("rate " + std::to_string(static_cast<long>(value)));
        if (setRateError) throw *setRateError;
        rate.currentRate = value;
        return rate;
    }

    std::map<Direction, std::vector<Device>> lists;
    // Holds the exceptions rather than the members, which is why an untouched fake includes all
    // its devices.
    std::map<Direction, std::set<std::string>> excluded;
    std::map<Direction, std::string> defaults;
    AutomationState automation;
    std::map<Direction, std::string> failures;
    // Like the other optional errors here, it is thrown on each matching call for as long as it is
    // set; resetting it lets the next call through.
    std::optional<AudioError> selectError;
    std::optional<AudioError> volumeError;
    std::optional<AudioError> balanceError;
    // When false, reading the balance throws, while `setBalance` still stores its value.
    bool balanceReadable = true;
    float balanceValue = 0.5f;
    utilities::audio::UtilityOutputSampleRateSnapshot rate{"speakers", "Speakers", 48000, {44100, 48000, 96000},
                                                           true,       1};
    std::optional<AudioError> rateError;
    std::optional<AudioError> setRateError;
    bool reconnecting() override { return away; }
    bool away = false;
    // Kept for the test to call when it wants to announce a device change; editing `lists` alone
    // tells the model nothing.
    ChangeCallback onChange;
    AutomationErrorCallback onError;
};

// The pointer settings in memory. `failures` names calls that throw ("set pointer", "set
// scroll", "set trackpad", "read pointer", "read scroll"), each as many times as counted; a
// failed write changes nothing. Every write is recorded in `calls`.
struct FakePointer final : utilities::input::UtilityPointerPreferences {
    // Keeps the address of the caller's list without copying it, so that list must outlive this
    // object and can be shared with other fakes to get one common order.
    explicit FakePointer(std::vector<std::string>& calls) : calls(&calls) {}
    // `unreadable` wins over `readBack`, which wins over `value`. After a successful write of true
    // with `readBack` set to false, this returns false, as a system that did not take the setting
    // would.
    std::optional<bool> liveTrackpadIgnoreValue() override {
        if (unreadable) return std::nullopt;
        return readBack ? readBack : value;
    }
    // Recorded first, then the told failure, then the change. The order lets a test see the
    // attempt and still find the old value in place.
    void setIgnoresBuiltInTrackpadWhenMouseIsPresent(bool ignores) override {
        calls->push_back(ignores ? "trackpad on" : "trackpad off");
        failIfTold("set trackpad");
        value = ignores;
    }
    // Reads can fail but are not recorded in `calls`, so the list shows writes alone.
    double pointerSpeed() override {
        failIfTold("read pointer");
        return pointer;
    }
    double scrollSpeed() override {
        failIfTold("read scroll");
        return scroll;
    }
    std::optional<std::string> scrollSpeedUnavailable() override { return scrollUnavailable; }
    // The record is rounded to two decimals but the stored speed is not: 1.256 is written as
    // "pointer 1.26" and kept as 1.256.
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
    // Counts a failure down before throwing it. With `failures["set scroll"] = 2`, two writes fail
    // and the third succeeds. Using `find` keeps calls no test mentioned from adding entries to
    // the map.
    void failIfTold(const std::string& call) {
        if (auto found = failures.find(call); found != failures.end() && found->second > 0) {
            --found->second;
            throw utilities::UtilityError("UtilityPointerPreferenceError", 1,
                                          "The pointer setting could not be changed (" + call + ").");
        }
    }
    // May be emptied by a test to stand for a setting with no value; a later successful write
    // fills it again.
    std::optional<bool> value = false;
    std::optional<bool> readBack;  // what the system reports instead of the value set
    bool unreadable = false;
    double pointer = 1.0;
    double scroll = 0.25;
    std::optional<std::string> scrollUnavailable;  // the session lacks the scroll speed: why
    std::map<std::string, int> failures;
    std::vector<std::string>* calls;
};

// Stands in for the file manager's path bar and preferences. A successful switch also updates the
// stored preference, so a read that follows it agrees with the window; a failed one leaves the
// preference alone.
struct FakeFinder final : utilities::conveniences::UtilityInputFinderController {
    explicit FakeFinder(std::vector<std::string>& calls) : calls(&calls) {}
    bool setLiveFinderPathBar(bool enabled) override {
        calls->push_back(enabled ? "path bar on" : "path bar off");
        if (fail)
            throw utilities::UtilityError("UtilityInputFinderError", 2,
                                          "Finder 창을 열고 손쉬운 사용 권한을 확인해 주세요.");
        // As the file manager does, the preference follows the window.
        preferences["com.apple.finder ShowPathbar"] = enabled;
        // Reports the requested state as the one reached. To test a preference that disagrees with
        // it, change the entry in `preferences` after this call.
        return enabled;
    }
    // An absent entry gives an empty optional, which differs from an entry holding a JSON null:
    // that one comes back as a present value.
    std::optional<nlohmann::json> copyPreferenceValue(const std::string& key, const std::string& domain) override {
        // Written before the lookup, so reads of absent preferences are recorded too. The domain
        // comes first in the text although it is the second parameter.
        reads.push_back(domain + " " + key);
        const auto found = preferences.find(domain + " " + key);
        if (found == preferences.end()) return std::nullopt;
        return found->second;
    }
    std::map<std::string, nlohmann::json> preferences;  // by "<domain> <key>"
    std::vector<std::string> reads;                     // the preferences read, "<domain> <key>"
    // Makes switching the path bar throw; preference reads go on answering.
    bool fail = false;
    std::vector<std::string>* calls;
};

// Records starts and stops in order and keeps the change handler, which a test calls itself to
// report a network change.
struct FakeNetwork final : utilities::network::UtilityNetworkMonitoring {
    void start() override { calls.push_back("start"); }
    void stop() override { calls.push_back("stop"); }
    void setDidChange(DidChange handler) override { didChange = std::move(handler); }
    std::vector<std::string> calls;
    DidChange didChange;
};

// Peripheral batteries, network volumes, the file manager's actions and what they ask of the user.
struct FakeBatteryMonitor final : utilities::network::UtilityPeripheralBatteryMonitoring {
    // A std::set iterates in sorted order, so the text does not depend on how the ids were added:
    // "b" and "a" give "a,b".
    static std::string joined(const std::set<std::string>& ids) {
        std::string text;
        for (const auto& id : ids) text += (text.empty() ? "" : ",") + id;
        return text;
    }
    // With no ids selected the entry is "start " with the trailing space, which a comparison has
    // to include.
    void start(std::set<std::string> ids) override { calls.push_back("start " + joined(ids)); }
    void updateSelectedIDs(std::set<std::string> ids) override { calls.push_back("update " + joined(ids)); }
    void stop() override { calls.push_back("stop"); }
    void setOnLowBattery(OnLowBattery handler) override { onLow = std::move(handler); }
    std::vector<std::string> calls;
    OnLowBattery onLow;
};

// Records the requested actions and touches no disk, clipboard or terminal. One `fail` flag makes
// all three throw after they are recorded.
struct FakeFinderActions final : utilities::conveniences::UtilityFinderActions {
    // Records the name but not the folder; the folder shows in the returned path. No file exists
    // there afterwards, so a test must not try to open it.
    std::filesystem::path createNewFile(const std::filesystem::path& folder, const std::string& name) override {
        calls.push_back("create " + name);
        if (fail) throw utilities::UtilityError("UtilityInputFinderError", 5, "The new file could not be created.");
        return folder / name;
    }
    void copyPath(const std::filesystem::path& item) override {
        calls.push_back("copy " + item.string());
        if (fail) throw utilities::UtilityError("UtilityInputFinderError", 5, "The path could not be copied.");
    }
    void openTerminal(const std::filesystem::path& item) override {
        calls.push_back("terminal " + item.string());
        if (fail) throw utilities::UtilityError("UtilityInputFinderError", 5, "No terminal");
    }
    bool fail = false;
    std::vector<std::string> calls;
};

// Keeps the question until the test answers it.
struct FakePlacePicker final : WorkbenchPlacePicker {
    // `asked` and `answers` grow together, but answering shortens `answers` alone, so `asked`
    // remains the full history of questions.
    void choose(Places places, Answer answer) override {
        asked.push_back(places);
        answers.push_back(std::move(answer));
    }
    // Answers the oldest open question first, and there must be one, since taking the front of an
    // empty vector is undefined. The callback is moved out and erased before it runs, because it
    // may ask again and so change the vector under it.
    void answer(std::optional<std::filesystem::path> place) {
        auto next = std::move(answers.front());
        answers.erase(answers.begin());
        next(std::move(place));
    }
    std::vector<Places> asked;
    std::vector<Answer> answers;
};

// Keeps authorization requests open until the test calls them, but reports delivery of a posted
// alert at once, inside `post`.
struct FakeNotifications final : WorkbenchAlertNotifications {
    struct Posted {
        std::string identifier, title, body;
    };
    void requestAlertAuthorization(Authorization answer) override { authorizations.push_back(std::move(answer)); }
    void post(const std::string& identifier, const std::string& title, const std::string& body,
              Delivery delivered) override {
        // Stored before the delivery callback runs, so the alert is already listed if the callback
        // looks, and it is listed even when `postError` reports a failure.
        posted.push_back({identifier, title, body});
        delivered(postError);
    }
    std::vector<Authorization> authorizations;
    std::vector<Posted> posted;
    std::optional<std::string> postError;
};

// A model over in-memory defaults, hand-run queues and a journal in a private folder.
class WorkbenchModelFixture : public ::testing::Test {
protected:
    // The lambda reads `language` at each call, so a test can change the language after the model
    // is made. It captures the fixture, which must therefore outlive the model.
    UtilityWorkbenchEnvironment environment() {
        return environment(localizer, [this] { return language; });
    }
    // The same over another pack and language, as the view tests' kit holds them, following
    // the changes of that language where they are given.
    UtilityWorkbenchEnvironment environment(const l10n::Localizer& translations,
                                            std::function<std::string()> selectedLanguage,
                                            const base::Published<std::string>* languageChanges = nullptr) {
        // `languageChanges` may be null, as it is for the fixture's own language; changing that
        // string sends no notice by itself.
        return UtilityWorkbenchEnvironment{
            .mainQueue = mainQueue,
            .defaults = defaults,
            .localizer = translations,
            .selectedLanguage = std::move(selectedLanguage),
            .activityLog = activityLog,
            .aliases = aliases,
            .readWorkQueue = readQueue,
            .lifecycleWorkQueue = lifecycleQueue,
            .languageChanges = languageChanges,
            .areas = builtInAreas(areas(), audioQueue, displayQueue, activityLog),
        };
    }
    // The same over other queues: a main queue on the GUI thread and work queues of their own
    // threads, where a test checks what the GUI thread is spared.
    UtilityWorkbenchEnvironment environmentOn(platform::DispatchQueue& main, platform::DispatchQueue& audio,
                                              platform::DispatchQueue& display, platform::DispatchQueue& read,
                                              platform::DispatchQueue& lifecycle) {
        // The journal and the simulated input stay on the fixture's hand-run queues even here. A
        // test using threaded queues still has to run `mainQueue`, `lifecycleQueue` and `logQueue`
        // for their part of the work.
        return UtilityWorkbenchEnvironment{
            .mainQueue = main,
            .defaults = defaults,
            .localizer = localizer,
            .selectedLanguage = [this] { return language; },
            .activityLog = activityLog,
            .aliases = aliases,
            .readWorkQueue = read,
            .lifecycleWorkQueue = lifecycle,
            .areas = builtInAreas(areas(), audio, display, activityLog),
        };
    }
    // The real audio devices controller over `system`, its work and the server's notices each on
    // a serial queue of the test's; it reads the devices when an operation asks, never watching.
    std::unique_ptr<utilities::audio::UtilityAudioDeviceController> makeAudioDeviceController(
        platform::audio::AudioDeviceSystem& system, platform::DispatchQueue& queue,
        platform::DispatchQueue& listenerQueue) {
        // The caller owns the controller. To have the model use it, point `realAudio` at it before
        // `makeModel()` and keep it alive as long as the model. What it sends to the main queue
        // waits until the test runs `mainQueue`.
        return std::make_unique<utilities::audio::UtilityAudioDeviceController>(
            utilities::audio::UtilityAudioDeviceControllerNeeds{
                .defaults = defaults,
                .system = system,
                .queue = queue,
                .listenerQueue = listenerQueue,
                .mainQueue = mainQueue,
                .activityLog = activityLog,
                .monitor = false,
            });
    }
    // The areas over this fixture's fakes and simulations.
    WorkbenchAreaPorts areas() {
        // The choice between fake and real is made when this runs, so setting `realAudio` or
        // `realPointer` afterwards does not affect a model already made. The casts give both arms
        // of each choice the interface type.
        return {
            .audio = realAudio ? *realAudio : static_cast<utilities::audio::UtilityAudioController&>(audio),
            .pointer = realPointer ? *realPointer : static_cast<utilities::input::UtilityPointerPreferences&>(pointer),
            .finder = finder,
            .network = network,
            .storage = storage,
            .inputRuntime = input.runtime,
            .keyboards = input.keyboards,
            .displays = displayServices(),
            .batteryMonitor = batteryMonitor,
            .batteries = batteries,
            .nas = nas,
            .finderActions = finderActions,
            .placePicker = picker,
            .notifications = notifications,
            .mice = mice,
            .aliases = aliases};
    }
    // Displays: the simulated ones unless a suite gives the model a real session's.
    virtual utilities::displays::UtilityDisplayServices& displayServices() { return displays.services(); }
    // On a second call the new model is built before the old one is destroyed, so both briefly
    // exist over the same fakes. References returned earlier are then dangling.
    UtilityWorkbenchModel& makeModel() {
        model = std::make_unique<UtilityWorkbenchModel>(environment());
        return *model;
    }

    // A feature's status line as the model publishes it; "<none>" where it has none.
    std::string status(UtilityBackendFeatureID id) const {
        // Needs a model from `makeModel()`. The result shows what has been published so far, so
        // settle the queues first if the status depends on queued work.
        const auto& map = model->status().value();
        return map.contains(id) ? map.at(id) : "<none>";
    }
    // A USB mouse plugged as `handle`, with a serial number (a stable identity) or without one.
    void plugMouse(std::uint64_t handle, std::string name, bool stable = true) {
        // The ids are derived from the handle so that different handles make different mice:
        // handle 3 gives registry id 103, product id 0xc003 and serial "SN3".
        platform::HidServiceInfo info;
        info.registryID = 100 + handle;
        info.vendorID = 0x46d;
        info.productID = 0xc000 + static_cast<std::int64_t>(handle);
        info.product = std::move(name);
        // Without this the serial number stays unset, leaving a mouse that cannot be told by
        // serial from another of the same model.
        if (stable) info.serialNumber = "SN" + std::to_string(handle);
        info.transport = "USB";
        info.builtIn = false;
        info.mouse = true;
        // Comes last because the manager is handed the finished description; fields set after this
        // line would not be part of it.
        mouseManager.plug(handle, info);
    }
    // An external disk at /media/<name>, from /dev/sdb<minor>.
    void mountDisk(unsigned minor, const std::string& name) {
        // `mountDisk(1, "Stick")` mounts /media/Stick from /dev/sdb1 with the uuid "Stick-ID".
        // Disks mounted together need different minors and names, while mounting the same name
        // again keeps the uuid.
        volumes.mount({.mountPoint = "/media/" + name,
                       .device = ::makedev(8, minor),
                       .source = "/dev/sdb" + std::to_string(minor),
                       .fileSystemType = "exfat",
                       .name = name,
                       .uuid = name + "-ID",
                       .internal = false,
                       .local = true});
    }

    // Runs the work queues and the main queue until what they hand each other is done.
    void settleQueues() {
        // The number of rounds is fixed, so a chain that crosses the queues more than four times
        // needs another call. The display, log and rollback queues are not run here.
        for (int round = 0; round < 4; ++round) {
            audioQueue.runUntilIdle();
            readQueue.runUntilIdle();
            lifecycleQueue.runUntilIdle();
            // Runs last in the round so that answers the work queues just posted are delivered,
            // and whatever those answers start is picked up by the next round.
            mainQueue.runUntilIdle();
        }
    }

    // The display queue's work, then its answer on the main queue, until both are quiet.
    void settleDisplays() {
        // Each round covers one request and its answer, so up to eight in sequence are followed.
        // `rollbackQueue` is left out, which keeps automatic rollbacks pending until a test runs
        // it.
        for (int i = 0; i < 8; ++i) {
            displayQueue.runUntilIdle();
            mainQueue.runUntilIdle();
        }
    }

    // The journal's lines as events, after everything recorded so far is written.
    std::vector<utilities::UtilityActivityEvent> journal() {
        // Journal writes wait on this queue; reading the file without running it first would lose
        // the latest entries.
        logQueue.runUntilIdle();
        std::vector<utilities::UtilityActivityEvent> events;
        std::istringstream lines(quillmar::testing::readFile(activityLog.fileURL()));
        for (std::string line; std::getline(lines, line);) {
            auto event = utilities::UtilityActivityEvent::decode(line);
            // An unreadable line fails the test without stopping it, and the check below then
            // skips that line, so the returned list can be shorter than the file.
            EXPECT_TRUE(event) << line;
            if (event) events.push_back(*event);
        }
        // Holds the whole journal from its beginning, not just what was added since the last call.
        return events;
    }

    // Declared ahead of the log and displays, which build paths from it, and so destroyed after
    // them.
    quillmar::testing::TempDir temp;
    FakeAudio audio;
    // The real audio devices instead of the fake, where a test reads back from a sound server.
    utilities::audio::UtilityAudioController* realAudio = nullptr;
    std::vector<std::string> readCalls;  // the read queue's work in the order it ran
    // Shares `readCalls` with `finder`, so pointer writes and path bar switches appear in one list
    // in the order they happened.
    FakePointer pointer{readCalls};
    // The session's real pointer settings instead of the fake, where a test reads back from an X
    // server.
    utilities::input::UtilityPointerPreferences* realPointer = nullptr;
    FakeFinder finder{readCalls};
    FakeNetwork network;
    // The storage area over its in-memory volumes (and the processes' uses of them) and a runner
    // for its tools.
    platform::SimulatedStorage volumes;
    // Records the commands the storage controller runs, and has to be declared before `storage`,
    // which is constructed with it.
    quillmar::testing::RecordingProcessRunner lsof;
    utilities::storage::UtilityStorageController storage{volumes, volumes, lsof};
    // Peripheral batteries, network volumes, actions.
    FakeBatteryMonitor batteryMonitor;
    platform::network::SimulatedPeripheralBatteries batterySource;
    utilities::network::UtilityPeripheralBatteryController batteries{batterySource};
    platform::network::SimulatedMountedVolumes mounts;
    utilities::network::UtilityNASController nas{mounts};
    FakeFinderActions finderActions;
    FakePlacePicker picker;
    FakeNotifications notifications;
    // Has to precede the queues, the log, the input and the displays, all of which are constructed
    // with it. Time moves when a test or a simulated pause advances it.
    platform::ManualClock clock;
    // One store shared by the model, the input runtime, the keyboards and the aliases, so a
    // setting written by one can be seen by the others.
    platform::InMemoryDefaultsStore defaults;
    l10n::Localizer localizer{markedStatusPack()};
    std::string language;
    platform::CapturedLog console;
    platform::ManualQueue mainQueue{"main", clock};
    platform::ManualQueue audioQueue{"com.fernhollow.Quillmar.utility-workbench.audio", clock};
    platform::ManualQueue displayQueue{"com.fernhollow.Quillmar.utility-workbench.display", clock};
    platform::ManualQueue readQueue{"com.fernhollow.Quillmar.utility-workbench.read", clock};
    platform::ManualQueue lifecycleQueue{"com.fernhollow.Quillmar.utility-workbench.lifecycle", clock};
    // Separate from the queues `settleQueues()` runs; `journal()` runs it when the entries are
    // wanted.
    platform::ManualQueue logQueue{"com.fernhollow.Quillmar.utility-log", clock};
    utilities::UtilityActivityLog activityLog{temp.path() / "Utilities", logQueue, clock, console.log()};
    // The input runtime and the keyboards, simulated.
    SimulatedWorkbenchInput input{clock, mainQueue, defaults, lifecycleQueue};
    // The mice as the simulated HID manager plugs them (which announce the waits they stand for),
    // and their names in the defaults.
    platform::SimulatedHidDeviceManager mouseManager;
    // Built over `mouseManager`, so mice plugged with `plugMouse()` reach the model through this
    // monitor.
    utilities::input::UtilityMouseProfileMonitor mice{mouseManager, clock};
    utilities::input::UtilityPeripheralAliasStore aliases{defaults};
    // Displays: DDC's settling pauses move the clock; automatic rollbacks wait on their own queue.
    platform::ManualQueue rollbackQueue{"rollback", clock};
    SimulatedDisplayArea displays{
        clock,       mainQueue,           rollbackQueue,
        activityLog, temp.path() / "icc", [this](platform::Clock::Duration d) { clock.advance(d); }};
    // Declared last so that it is destroyed first, while the queues, fakes and stores it works
    // with still exist. New members the model uses belong above it.
    std::unique_ptr<UtilityWorkbenchModel> model;
};

}  // namespace quillmar::workbench::testing
