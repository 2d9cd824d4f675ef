#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "Quillmar/Utilities/Audio/AudioDevicesAssembly.h"
#include "Quillmar/Utilities/Audio/UtilityAudioController.h"
#include "Quillmar/Utilities/Common/WorkbenchUserPorts.h"
#include "Quillmar/Utilities/Conveniences/FinderPreferenceController.h"
#include "Quillmar/Utilities/Conveniences/QuillmarFinderRenameService.h"
#include "Quillmar/Utilities/Conveniences/UtilityFinderActions.h"
#include "platform/audio/devices/AudioDeviceSystem.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/QueueFactory.h"
#include "platform/notifications/UserNotificationCenter.h"

namespace quillmar::shell {

// The audio devices, built at their first use. Every use comes from the workbench's audio work
// queue, so reaching the sound server (a socket at "/") never holds up the window.
class DeferredAudioDevices final : public utilities::audio::UtilityAudioController {
public:
    struct Built {
        std::unique_ptr<platform::audio::AudioDeviceSystem> system;
        utilities::audio::AudioDevicesParts parts;
    };
    explicit DeferredAudioDevices(std::function<Built()> build) : build_(std::move(build)) {}
    ~DeferredAudioDevices() override;

    void setOnChange(ChangeCallback callback) override;
    void setOnAutomationError(AutomationErrorCallback callback) override;
    std::vector<utilities::audio::UtilityAudioDevice> devices(utilities::audio::UtilityAudioDirection d) override;
    void setAutomation(bool priorityEnabled, bool volumeMemoryEnabled) override;
    AutomationState automationState() override;
    std::map<utilities::audio::UtilityAudioDirection, std::string> automationFailures() override;
    void setOrder(const std::vector<std::string>& order, utilities::audio::UtilityAudioDirection d) override;
    bool isIncluded(const std::string& uid, utilities::audio::UtilityAudioDirection d) override;
    void setIncluded(bool included, const std::string& uid, utilities::audio::UtilityAudioDirection d) override;
    void forget(const std::string& uid, utilities::audio::UtilityAudioDirection d) override;
    void select(const std::string& uid, utilities::audio::UtilityAudioDirection d) override;
    std::string currentDefaultUID(utilities::audio::UtilityAudioDirection d) override;
    void setVolume(float volume, const std::string& uid, utilities::audio::UtilityAudioDirection d) override;
    void setMicrophoneMuted(bool muted) override;
    bool microphoneMuted() override;
    float balance() override;
    void setBalance(float value) override;
    utilities::audio::UtilityOutputSampleRateSnapshot outputSampleRate() override;
    utilities::audio::UtilityOutputSampleRateSnapshot setOutputSampleRate(
        double rate, const utilities::audio::UtilityOutputSampleRateSnapshot& expected) override;

private:
    utilities::audio::UtilityAudioController& devices();

    std::function<Built()> build_;
    std::once_flag once_;
    Built built_;
};

// The conveniences' reveal: the item selected in a window of the desktop's file manager, asked
// on a queue of its own since the bus call waits; a refusal is only logged (the rename it
// follows is done either way).
class AppFileManagerReveal final : public utilities::conveniences::FinderReveal {
public:
    AppFileManagerReveal(platform::QueueFactory& queues, const platform::ConsoleLog& console);
    ~AppFileManagerReveal() override;

    void reveal(const std::filesystem::path& item) override;

private:
    struct Bus;
    const platform::ConsoleLog& console_;
    std::shared_ptr<Bus> bus_;
    std::unique_ptr<platform::DispatchQueue> queue_;  // goes first, finishing what it runs
};

// The file manager's actions with the clipboard the app's window system gives.
class AppFinderActions final : public utilities::conveniences::UtilityFinderActions {
public:
    explicit AppFinderActions(utilities::conveniences::FinderPreferenceController& finder) : finder_(finder) {}

    std::filesystem::path createNewFile(const std::filesystem::path& folder, const std::string& preferredName) override;
    void copyPath(const std::filesystem::path& item) override;
    void openTerminal(const std::filesystem::path& item) override;

private:
    utilities::conveniences::FinderPreferenceController& finder_;
};

// The desktop's file chooser, shown without a nested event loop.
class AppPlacePicker final : public workbench::WorkbenchPlacePicker {
public:
    void choose(Places places, Answer answer) override;
};

// The low-battery alerts through the desktop's notification centre, the same road as the app's
// other alerts: nothing when the user switched the app's notifications off.
class AppAlertNotifications final : public workbench::WorkbenchAlertNotifications {
public:
    AppAlertNotifications(platform::DefaultsStore& defaults, platform::UserNotificationCenter& center)
        : defaults_(defaults), center_(center) {}

    void requestAlertAuthorization(Authorization answer) override;
    void post(const std::string& identifier, const std::string& title, const std::string& body,
              Delivery delivered) override;

private:
    bool switchedOff() const;

    platform::DefaultsStore& defaults_;
    platform::UserNotificationCenter& center_;
};

}  // namespace quillmar::shell
