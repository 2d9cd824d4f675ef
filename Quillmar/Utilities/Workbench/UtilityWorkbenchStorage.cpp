/*
 * Reads the external volumes, finds what is using them and ejects them for the workbench model.
 * Each operation calls the storage controller on the read queue, then hops to the main queue to
 * publish the outcome through a weak anchor, so a result that comes after the model has gone is
 * dropped. An eject works on the list last published and ends by having that list read again.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::workbench {
namespace {

using utilities::storage::UtilityEjectResult;
using utilities::storage::UtilityExternalVolume;
using utilities::storage::UtilityVolumeUses;

constexpr std::string_view kInspectingStatusKey = "utility.ui.fec12a689c";
constexpr std::string_view kInspectFailedStatusKey = "utility.ui.298859a046";
constexpr std::string_view kUsesStatusKey = "utility.ui.f2eba14611";
constexpr std::string_view kNoUsesStatusKey = "utility.ui.c94dfa6cea";
constexpr std::string_view kAllEjectedStatusKey = "utility.ui.67985ba7f0";
// Filled with two values in this order: volumes ejected, then volumes that failed.
constexpr std::string_view kSomeEjectedStatusKey = "utility.ui.49f9d6414b";
constexpr std::string_view kEjectFailuresErrorKey = "utility.ui.d107d826d2";
constexpr std::string_view kEjectingStatusKey = "utility.views.ejecting";

}  // namespace

void UtilityWorkbenchModel::refreshStorage() {
    env_.readWorkQueue.async([weak = anchor_.weak(), &mainQueue = env_.mainQueue, &storage = env_.areas.storage] {
        auto volumes = storage.externalVolumes();
        // The lambda is mutable so that the list can be moved into the model instead of copied.
        mainQueue.async([weak, volumes = std::move(volumes)]() mutable {
            base::WeakAnchor<UtilityWorkbenchModel>::with(
                weak, [&](UtilityWorkbenchModel& model) { model.externalVolumes_.set(std::move(volumes)); });
        });
    });
}

void UtilityWorkbenchModel::inspectVolumeUses() {
    const auto id = UtilityBackendFeatureID::storageExplainer;
    setStatus(id, text(kInspectingStatusKey));
    // The mount table and lsof are read off the main queue: a hung mount must not hang the window.
    env_.readWorkQueue.async([weak = anchor_.weak(), &mainQueue = env_.mainQueue, &storage = env_.areas.storage, id] {
        // Listed afresh rather than taken from the model, so the uses belong to the very volumes
        // published with them.
        auto volumes = storage.externalVolumes();
        auto uses = storage.inspectUses(volumes);
        mainQueue.async([weak, id, volumes = std::move(volumes), uses = std::move(uses)]() mutable {
            base::WeakAnchor<UtilityWorkbenchModel>::with(weak, [&](UtilityWorkbenchModel& model) {
                model.externalVolumes_.set(std::move(volumes));
                // No value means the inspection failed, unlike an empty result, which means no
                // uses. The new volume list stays published, and the old uses are cleared so they
                // are not shown beside it.
                if (!uses) {
                    model.reportStatusError(id, model.text(kInspectFailedStatusKey));
                    model.volumeUses_.set({});
                    return;
                }
                std::size_t total = 0;
                // Summed before the map is moved away below. Two volumes with 3 and 0 uses give 3;
                // only a total of 0 picks the no-uses text.
                for (const auto& [volume, list] : *uses) total += list.size();
                model.volumeUses_.set(std::move(*uses));
                model.setStatus(id, total > 0 ? filledTemplate(model.text(kUsesStatusKey), {std::to_string(total)})
                                              : model.text(kNoUsesStatusKey));
                model.log(id, "inspect", "verified", {{"count", std::to_string(total)}});
            });
        });
    });
}

void UtilityWorkbenchModel::ejectAllVolumes() {
    const auto id = UtilityBackendFeatureID::storageSafeEject;
    // One run at a time: a second press while the first ejects would eject what it lists anew.
    if (isBusy(id)) return;
    setBusy(id, true);
    setStatus(id, text(kEjectingStatusKey));
    // The snapshot is copied here on the calling side, so the work never reads the model's
    // published list from the read queue.
    env_.readWorkQueue.async([weak = anchor_.weak(), &mainQueue = env_.mainQueue, &storage = env_.areas.storage,
                              snapshot = externalVolumes_.value(), id] {
        auto results = storage.ejectAll(snapshot);
        mainQueue.async([weak, id, results = std::move(results)]() mutable {
            base::WeakAnchor<UtilityWorkbenchModel>::with(weak, [&](UtilityWorkbenchModel& model) {
                model.setBusy(id, false);
                const std::size_t n = results.size();
                // Both counts must be taken before the results are moved into the model.
                const auto ok = static_cast<std::size_t>(std::count_if(
                    results.begin(), results.end(), [](const UtilityEjectResult& result) { return result.ejected; }));
                model.ejectResults_.set(std::move(results));
                const std::string failures = std::to_string(n - ok);
                // With 3 results of which 2 ejected, the status gets 2 and 1, the error below gets
                // 1 and the log says partial. With no results ok equals n, so the all-ejected text
                // is shown with 0.
                model.setStatus(
                    id, ok == n ? filledTemplate(model.text(kAllEjectedStatusKey), {std::to_string(n)})
                                : filledTemplate(model.text(kSomeEjectedStatusKey), {std::to_string(ok), failures}));
                if (n > ok) model.reportStatusError(id, filledTemplate(model.text(kEjectFailuresErrorKey), {failures}));
                model.log(id, "eject", ok == n ? "verified" : "partial",
                          {{"successes", std::to_string(ok)}, {"failures", failures}});
                // The eject results do not alter the published volume list; this brings it up to
                // date.
                model.refreshStorage();
            });
        });
    });
}

}  // namespace quillmar::workbench
