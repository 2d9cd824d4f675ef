// How the workbench joins the running system: the callbacks installed at creation, what the
// stored switches start once the app is admitted, and the teardown at quit that hands every
// device the workbench touched back to the system.
#include <exception>
#include <string>

#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::workbench {
namespace {

constexpr const char* kLifecycleJournalFeature = "utility-workbench";

}  // namespace

void UtilityWorkbenchModel::configureCallbacks() {
    // Each area's monitors and callbacks in area order (the network and battery monitors before
    // the input runtime's errors and the cleaning lockout), then the screen arrangement: each
    // notice asks for a refresh; one asked for while another runs becomes one more.
    for (auto* area : areas_) area->configureCallbacks();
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

void UtilityWorkbenchModel::lifecycleStep(const char* phase, const char* name, const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& error) {
        env_.activityLog.record(kLifecycleJournalFeature, phase, "failed", {{"step", name}, {"error", error.what()}});
    }
}

void UtilityWorkbenchModel::activatePersistedFeatures() {
    // The areas journal their own steps; one that throws past them still leaves the rest to run.
    for (auto* area : areas_) lifecycleStep("activate", "area", [area] { area->activate(); });
}

void UtilityWorkbenchModel::deactivate() {
    constexpr const char* phase = "deactivate";
    // The page's display tools first: their covers and pattern are over the screens the
    // displays area hands back.
    if (auto* tools = env_.areas.displayTools) {
        lifecycleStep(phase, "display-covers", [&] { tools->restoreAllCovers(); });
        lifecycleStep(phase, "test-pattern", [&] { tools->closePattern(); });
        lifecycleStep(phase, "display-tools-notice", [&] { tools->postDeactivateNotice(); });
    }
    // Handed back in the reverse order of their start.
    for (auto it = areas_.rbegin(); it != areas_.rend(); ++it)
        lifecycleStep(phase, "area", [area = *it] { area->deactivate(); });
}

}  // namespace quillmar::workbench
