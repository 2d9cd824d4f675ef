// How the workbench joins the running system: the callbacks installed at creation, what the
// stored switches start once the app is admitted, and the teardown at quit that hands every
// device the workbench touched back to the system.
#include <exception>
#include <string>

#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::workbench {
namespace {

using F = UtilityBackendFeatureID;

constexpr const char* kLifecycleJournalFeature = "utility-workbench";

}  // namespace

void UtilityWorkbenchModel::configureCallbacks() {
    // The network and battery monitors, then the input runtime's errors and the cleaning
    // lockout, then the screen arrangement: each notice asks for a refresh; one asked for while
    // another runs becomes one more.
    network_.configureCallbacks();
    keyboards_.installInputCallbacks();
    displayObserver_ = env_.areas.displays.notices().observe(
        utilities::displays::UtilityDisplayNotices::Kind::screenParameters,
        [weak = anchor_.weak(), &mainQueue = env_.mainQueue] {
            mainQueue.async([weak] {
                base::WeakAnchor<UtilityWorkbenchModel>::with(
                    weak, [](UtilityWorkbenchModel& model) { model.screenParametersChanged(); });
            });
        });
}

void UtilityWorkbenchModel::screenParametersChanged() {
    displays_.refreshDisplays();
}

// One step of activation or teardown. The areas report their own failures; one that throws
// anyway is journalled and the remaining steps still run, so one broken utility never keeps
// the others from starting or from handing their devices back.
template <class Step>
void UtilityWorkbenchModel::lifecycleStep(const char* phase, const char* name, Step step) {
    try {
        step();
    } catch (const std::exception& error) {
        env_.activityLog.record(kLifecycleJournalFeature, phase, "failed", {{"step", name}, {"error", error.what()}});
    }
}

void UtilityWorkbenchModel::activatePersistedFeatures() {
    constexpr const char* phase = "activate";
    // Displays first, once the display queue has run the start-up recovery queued on it before
    // the model existed: what that put back silently is not put back a second time, and the
    // maintenance never applies the saved arrangement over an interrupted one.
    displays_.afterDisplayQueue([this] {
        lifecycleStep("activate", "display-recovery", [&] { displays_.recoverInterruptedDisplayLayoutIfNeeded(); });
        if (isOn(F::displayLayout))
            lifecycleStep("activate", "display-maintenance", [&] { displays_.startDisplayLayoutMaintenance(); });
    });
    lifecycleStep(phase, "mice", [&] { pointer_.startMouseProfiles(); });
    lifecycleStep(phase, "keyboards", [&] { keyboards_.startKeyboardProfiles(); });
    lifecycleStep(phase, "audio-automation", [&] { audio_.configureAudioAutomation(); });

    network_.startDropLogAsStored();
    if (isOn(F::networkPeripheralBattery))
        lifecycleStep(phase, "peripheral-battery", [&] { network_.startBatteryMonitorAfterAuthorization(); });

    keyboards_.activateRuntimeFeatures();
}

void UtilityWorkbenchModel::deactivate() {
    constexpr const char* phase = "deactivate";
    if (auto* tools = env_.areas.displayTools) {
        lifecycleStep(phase, "display-covers", [&] { tools->restoreAllCovers(); });
        lifecycleStep(phase, "test-pattern", [&] { tools->closePattern(); });
        lifecycleStep(phase, "display-tools-notice", [&] { tools->postDeactivateNotice(); });
    }
    lifecycleStep(phase, "display-maintenance", [&] { displays_.stopDisplayLayoutMaintenance(); });
    lifecycleStep(phase, "keyboards", [&] { keyboards_.stopKeyboardProfiles(); });
    lifecycleStep(phase, "mice", [&] { pointer_.stopMouseProfiles(); });

    network_.stopNetworkMonitor();
    lifecycleStep(phase, "peripheral-battery", [&] { network_.stopBatteryMonitor(); });

    audio_.stopAudioAutomation();

    lifecycleStep(phase, "input-runtime", [&] { keyboards_.removeRuntimeConfiguration(); });

    lifecycleStep(phase, "brightness-keys", [&] { displays_.stopBrightnessKeys(); });
    lifecycleStep(phase, "live-peek", [&] { displays_.stopLivePeek(); });
}

}  // namespace quillmar::workbench
