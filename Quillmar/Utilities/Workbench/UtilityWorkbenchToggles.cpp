/*
 * Takes a feature's switch from the press to its settled value, and keeps the busy marks,
 * unavailability reasons and log entries that go with it. setToggle turns away presses that must
 * wait and hands the others to the owning area; runQueuedToggle shows the requested value at once,
 * does the work on a given queue and posts the outcome to finishQueuedToggle on the main queue.
 * Every begun operation raises its feature's generation, and an outcome carrying an older number
 * is ignored, so a late result cannot overwrite a newer one.
 */
#include <string>

#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::workbench {
namespace {

using utilities::UtilityErrorReport;

constexpr std::string_view kApplyingStatusKey = "utility.ui.0619d3235c";
constexpr std::string_view kRuntimeOnStatusKey = "utility.ui.f4a53b277b";
constexpr std::string_view kSwitchedOffStatusKey = "utility.ui.6609ccb10f";
constexpr std::string_view kNoSwitchStatusKey = "utility.ui.2c00ee0d65";

std::string boolText(bool value) {
    return value ? "true" : "false";
}

}  // namespace

std::string UtilityWorkbenchModel::preferenceReadbackStatus(UtilityBackendFeatureID id, bool enabled) const {
    return shown(preferenceReadbackText(id, enabled));
}

UtilityWorkbenchText UtilityWorkbenchModel::preferenceReadbackText(UtilityBackendFeatureID id, bool enabled) const {
    // The owning area's own wording wins; the general on or off text serves features with no owner
    // or whose area gives none.
    if (const auto* area = owner(id))
        if (auto written = area->readbackText(id, enabled)) return std::move(*written);
    return text(enabled ? kRuntimeOnStatusKey : kSwitchedOffStatusKey);
}

void UtilityWorkbenchModel::setBusy(UtilityBackendFeatureID id, bool busy) {
    auto ids = busyFeatureIDs_.value();
    // Returns without publishing when the mark already stands as asked. The marks are a set, not a
    // count, so one call with false ends the busy state however many calls with true came before.
    if (busy ? !ids.insert(id).second : ids.erase(id) == 0) return;
    busyFeatureIDs_.set(std::move(ids));
}

void UtilityWorkbenchModel::showReadback(UtilityBackendFeatureID id, bool enabled) {
    setToggleValue(id, enabled);
    setStatus(id, preferenceReadbackText(id, enabled));
}

bool UtilityWorkbenchModel::isCurrent(UtilityBackendFeatureID id, std::uint64_t generation) const {
    const auto found = operationGenerations_.find(id);
    // A feature that has begun no operation has no entry, so no generation is current for it, not
    // even 0.
    return found != operationGenerations_.end() && found->second == generation;
}

void UtilityWorkbenchModel::beginQueuedToggle(bool enabled, UtilityBackendFeatureID id) {
    setToggleValue(id, enabled);
    setBusy(id, true);
    beginQueuedOperation(id, text(kApplyingStatusKey));
}

std::uint64_t UtilityWorkbenchModel::beginQueuedOperation(UtilityBackendFeatureID id, UtilityWorkbenchText statusText) {
    // A missing entry starts at 0, so the first operation gets 1. Raised before the log call,
    // which reads the number from this map.
    const std::uint64_t generation = ++operationGenerations_[id];
    setStatus(id, std::move(statusText));
    log(id, "request", "started", {});
    return generation;
}

bool UtilityWorkbenchModel::finishBusyOperation(UtilityBackendFeatureID id, std::uint64_t generation) {
    // The busy mark is left alone here, since it now belongs to the newer operation.
    if (!isCurrent(id, generation)) return false;
    setBusy(id, false);
    return true;
}

void UtilityWorkbenchModel::finishQueuedToggle(UtilityBackendFeatureID id, bool previous, std::uint64_t generation,
                                               const ToggleOutcome& result) {
    // A newer operation of the feature has begun: this outcome is no longer wanted.
    if (!isCurrent(id, generation)) return;
    setBusy(id, false);
    if (const auto* error = std::get_if<UtilityErrorReport>(&result)) {
        // The switch has shown the requested value since the start, so a failure must put the
        // earlier one back.
        setToggleValue(id, previous);
        fail(id, *error);
    } else {
        // The value the work returned counts, not the one requested: if true was asked and the
        // work returns false, the switch, status and log all say false.
        const bool value = std::get<bool>(result);
        setToggleValue(id, value);
        setStatus(id, preferenceReadbackText(id, value));
        log(id, "toggle", "verified", {{"enabled", boolText(value)}});
    }
    saveToggles();
    // Every area is told, not only the owner, and only after the switch holds its settled value.
    for (const auto& area : areas_) area->toggleSettled(id);
}

void UtilityWorkbenchModel::fail(UtilityBackendFeatureID id, const UtilityErrorReport& error) {
    // The user sees the error's shown text; the log gets only its type name and code.
    reportStatusError(id, error.shown());
    log(id, "operation", "failed", {{"error", error.typeName}, {"error_code", std::to_string(error.code)}});
}

void UtilityWorkbenchModel::setUnavailableReason(UtilityBackendFeatureID id,
                                                 std::optional<UtilityWorkbenchText> reason) {
    // An empty reason removes the entry, and publishes only if there was one. A given reason is
    // published each time, even when unchanged.
    auto reasons = unavailableReasons_.value();
    if (reason)
        reasons[id] = std::move(*reason);
    else if (reasons.erase(id) == 0)
        return;
    unavailableReasons_.set(std::move(reasons));
}

void UtilityWorkbenchModel::log(UtilityBackendFeatureID id, std::string action, std::string result,
                                std::map<std::string, std::string> details) {
    // Looked up with find so that logging adds no entry; a feature without operations is logged as
    // generation 0.
    const auto found = operationGenerations_.find(id);
    // A value the caller gives wins over the current generation.
    details.emplace("operation_generation", std::to_string(found == operationGenerations_.end() ? 0 : found->second));
    env_.activityLog.record(std::string(utilities::rawValue(id)), std::move(action), std::move(result),
                            std::move(details));
}

void UtilityWorkbenchModel::runQueuedToggle(bool enabled, bool previous, UtilityBackendFeatureID id,
                                            platform::DispatchQueue& queue, std::function<bool()> work) {
    beginQueuedToggle(enabled, id);
    // beginQueuedToggle has just raised this number, so it identifies this run when the outcome
    // comes back.
    const std::uint64_t generation = operationGenerations_[id];
    queue.async([weak = anchor_.weak(), &mainQueue = env_.mainQueue, work = std::move(work), id, previous, generation] {
        ToggleOutcome outcome = false;
        try {
            // Runs on the given queue, so the work must not touch the model. A std::exception it
            // throws becomes the outcome instead of leaving the queue's task.
            outcome = work();
        } catch (const std::exception& error) {
            outcome = UtilityErrorReport::of(error);
        }
        base::WeakAnchor<UtilityWorkbenchModel>::post(
            mainQueue, weak, [id, previous, generation, outcome](UtilityWorkbenchModel& model) {
                model.finishQueuedToggle(id, previous, generation, outcome);
            });
    });
}

bool UtilityWorkbenchModel::drivesFeature(UtilityBackendFeatureID id) const {
    const auto* row = catalogue_.row(id);
    return row && row->driven;
}

void UtilityWorkbenchModel::setToggle(bool enabled, UtilityBackendFeatureID id) {
    if (isBusy(id)) return;
    const auto* row = catalogue_.row(id);
    // A row may name another feature whose running operation must end first; such a press is
    // dropped without a status.
    if (row && row->waitsFor && isBusy(*row->waitsFor)) return;
    auto* area = owner(id);
    // False from the area means it has no such switch, which gets the same status as a feature
    // without an owner.
    if (area && area->setToggle(enabled, id)) return;
    setStatus(id, text(kNoSwitchStatusKey));
}

}  // namespace quillmar::workbench
