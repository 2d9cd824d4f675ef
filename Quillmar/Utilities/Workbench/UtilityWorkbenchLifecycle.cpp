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
    // the input runtime's errors and the cleaning lockout).
    for (const auto& area : areas_) area->configureCallbacks();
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
    for (const auto& area : areas_) lifecycleStep("activate", "area", [&area] { area->activate(); });
}

void UtilityWorkbenchModel::deactivate() {
    constexpr const char* phase = "deactivate";
    // Handed back in the reverse order of their start.
    for (auto it = areas_.rbegin(); it != areas_.rend(); ++it)
        lifecycleStep(phase, "area", [&area = *it] { area->deactivate(); });
}

}  // namespace quillmar::workbench
