#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Quillmar/Utilities/Audio/UtilityAudioDeviceController.h"
#include "Quillmar/Utilities/Common/UtilityActivityLog.h"
#include "platform/audio/devices/SimulatedAudioDevices.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/ManualQueue.h"
#include "platform/core/SerialQueue.h"
#include "tests/support/TempDir.h"

namespace quillmar::utilities::audio::testing {

inline constexpr const char* kSpeakers = "BuiltInSpeakerDevice";
inline constexpr const char* kMicrophone = "BuiltInMicrophoneDevice";
inline constexpr const char* kUSB = "usb-interface-4ch";
inline constexpr const char* kHeadphones = "bluez-headphones-a4:c1";

using Direction = UtilityAudioDirection;
using platform::audio::AudioScope;
using platform::audio::AudioSelector;
using platform::audio::SimulatedAudioDevice;

// The kind of UtilityAudioError the action throws.
inline UtilityAudioError::Kind kindOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const UtilityAudioError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no error thrown";
    return UtilityAudioError::Kind::propertyUnavailable;
}

// The controller over the simulated device set, with its stored state in a real file (so a
// restart reads what the last run wrote), its notices on a real listener thread and everything
// else on hand-run queues.
class AudioDevicesFixture : public ::testing::Test {
protected:
    AudioDevicesFixture() { platform::audio::SimulatedAudioDevices::addStandardSet(sim); }
    ~AudioDevicesFixture() override { stop(); }

    void start(bool monitor = true) {
        stop();
        controller = std::make_unique<UtilityAudioDeviceController>(UtilityAudioDeviceControllerNeeds{
            .defaults = defaults,
            .system = system ? *system : sim,
            .queue = queue,
            .listenerQueue = listenerQueue,
            .mainQueue = mainQueue,
            .activityLog = log,
            .monitor = monitor,
            .noticeWait = noticeWait,
        });
        controller->setOnChange([this] { ++changes; });
        controller->setOnAutomationError([this](Direction which, const UtilityAudioError& error) {
            automationErrors.push_back(std::string(rawValue(which)) + ":" + error.caseDescription());
        });
    }

    void stop() {
        if (!controller) return;
        settle();
        controller.reset();
    }

    // Lets every notice the server has sent reach the controller and be handled, including the
    // notices that handling causes, then runs the main queue.
    void settle() {
        for (int round = 0; round < 50; ++round) {
            listenerQueue.sync([] {});
            if (queue.runUntilIdle() == 0) break;
        }
        mainQueue.runUntilIdle();
    }

    // The journal's lines as "action result key=value …" (sorted keys).
    std::vector<std::string> journal() {
        logQueue.runUntilIdle();
        std::vector<std::string> lines;
        std::istringstream file(directory.read("Logs/utility.jsonl"));
        for (std::string line; std::getline(file, line);) {
            auto event = UtilityActivityEvent::decode(line);
            if (!event) continue;
            std::string text = event->action + " " + event->result;
            for (const auto& [key, value] : event->details) text += " " + key + "=" + value;
            lines.push_back(text);
        }
        return lines;
    }

    std::string storedState() const {
        auto bytes = defaults.data(std::string(UtilityAudioState::defaultsKey));
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }

    float volumeOf(const std::string& uid, AudioScope scope, std::uint32_t element = 0) {
        auto device = sim.device(uid);
        auto& map = scope == AudioScope::output ? device->outputVolume : device->inputVolume;
        return map.at(element).value;
    }

    quillmar::testing::TempDir directory;
    platform::FileDefaultsStore defaults{directory / "Preferences/com.fernhollow.Quillmar.json"};
    platform::audio::SimulatedAudioDevices sim;
    platform::ManualClock clock;
    platform::ManualQueue queue{"com.fernhollow.Quillmar.utility-audio", clock};
    platform::SerialQueue listenerQueue{"com.fernhollow.Quillmar.utility-audio.events"};
    platform::ManualQueue mainQueue{"main", clock};
    platform::ManualQueue logQueue{"com.fernhollow.Quillmar.utility-log", clock};
    platform::CapturedLog console;
    UtilityActivityLog log{directory / "Logs", logQueue, clock, console.log()};
    std::chrono::milliseconds noticeWait{5000};
    // What the controller reaches the devices through, when not the simulated set itself.
    platform::audio::AudioDeviceSystem* system = nullptr;
    std::unique_ptr<UtilityAudioDeviceController> controller;
    int changes = 0;
    std::vector<std::string> automationErrors;
};

}  // namespace quillmar::utilities::audio::testing
