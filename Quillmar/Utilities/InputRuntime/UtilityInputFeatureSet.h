#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Utilities/InputRuntime/UtilityFinderCommandT.h"
#include "Quillmar/Utilities/InputRuntime/UtilityFinderControllerHooks.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeFeatures.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputSources.h"
#include "Quillmar/Utilities/InputRuntime/UtilityKeyboardCleaningLockout.h"
#include "Quillmar/Utilities/InputRuntime/UtilityWindowList.h"
#include "Quillmar/Utilities/InputRuntime/UtilityWindowSwitcher.h"
#include "platform/core/Clock.h"
#include "platform/core/DefaultsStore.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/QueueFactory.h"
#include "platform/input/InputEventSystem.h"
#include "platform/input/InputSources.h"
#include "platform/windows/WindowSystem.h"

namespace quillmar::utilities::input {

class UtilityInputRuntimeController;

// The features that ride on the runtime's tap, gathered behind the one interface the runtime
// calls: input sources, the window list and switcher, the keyboard-cleaning lockout, the file
// manager's Command-T hook and (when handed in) the file manager's
// controllers. Built before the runtime and attached to it once it exists.
class UtilityInputFeatureSet final : public UtilityInputRuntimeFeatures {
public:
    // Why the file manager's window features fail where no controller for them was handed in.
    static constexpr std::string_view fileManagerUnavailableText =
        "The file manager's window features are not available here.";

    struct Environment {
        platform::DispatchQueue& mainQueue;
        platform::QueueFactory& queues;  // the switcher's own queue
        const platform::Clock& clock;
        platform::InputEventSystem& events;
        platform::InputSourceSystem& inputSources;
        platform::DefaultsStore& defaults;
        platform::WindowSystem& windows;
        std::function<void()> beep{};  // the switcher found no window
        UtilityFinderControllerHooks finder{};
    };

    explicit UtilityInputFeatureSet(Environment environment);
    ~UtilityInputFeatureSet() override;

    void attach(UtilityInputRuntimeController& runtime);

    UtilityInputSources& inputSources() { return inputSources_; }
    UtilityKeyboardCleaningLockout& lockout() { return lockout_; }
    UtilityWindowList& windowList() { return windowList_; }
    UtilityWindowSwitcher& windowSwitcher() { return switcher_; }
    UtilityFinderCommandT& finderCommandT() { return finderCommandT_; }

    // The workbench's keyboard-clean action. Throws eventTapUnavailable when the feature is off
    // or the tap is missing.
    void startKeyboardCleaning(double countdownSeconds) { lockout_.startKeyboardCleaning(countdownSeconds); }
    void stopKeyboardCleaning() { lockout_.stopKeyboardCleaning(); }

    void postPreviousInputSource() override { inputSources_.postPreviousInputSource(); }
    void releaseInputSourceShortcut() override { inputSources_.releaseInputSourceShortcut(); }
    void applicationDidActivate(const platform::RunningApplication& application) override {
        inputSources_.applicationDidActivate(application);
    }
    void selectedInputSourceDidChange() override { inputSources_.selectedInputSourceDidChange(); }

    bool handleWindowSwitcher(platform::InputEventType type, const platform::InputEvent& event) override {
        return switcher_.handle(type, event);
    }
    void cancelWindowSwitcher() override { switcher_.cancel(); }
    void forgetSwitcherSuppressedKeys() override { switcher_.forgetSuppressedKeys(); }
    void forgetWindows() override;
    std::vector<UtilityWindowSnapshot> availableWindows() override;
    void raiseWindow(const shared::Uuid& id) override;

    bool lockoutActive() override { return lockout_.lockoutActive(); }
    bool cleaningActivationPending() override { return lockout_.cleaningActivationPending(); }
    void beginCleaningActivation() override { lockout_.beginCleaningActivation(); }
    void finishCleaningActivation() override { lockout_.finishCleaningActivation(); }
    bool stopCleaning() override { return lockout_.stopSilently(); }

    void dispatchFinderCommandT() override { finderCommandT_.dispatch(); }
    void cancelFinderCommandT() override { finderCommandT_.cancel(); }
    void prepareFinderRenameCommit() override;
    void startFinderRenameWatcher() override;
    void startFinderWindowSizeMemory(std::function<void(const std::string& failure)> onFailure) override;
    void stopFinderControllers() override;

private:
    Environment environment_;
    UtilityInputRuntimeController* runtime_ = nullptr;
    UtilityInputSources inputSources_;
    UtilityKeyboardCleaningLockout lockout_;
    UtilityWindowList windowList_;
    std::unique_ptr<platform::DispatchQueue> switcherQueue_;
    UtilityWindowSwitcher switcher_;
    std::unique_ptr<platform::DispatchQueue> finderCommandQueue_;
    UtilityFinderCommandT finderCommandT_;
};

}  // namespace quillmar::utilities::input
