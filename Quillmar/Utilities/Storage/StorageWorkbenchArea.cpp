/*
 * Turns the workbench's storage actions into reads and ejects on the read queue, and their results
 * into published lists, statuses and journal lines on the main queue. Every action goes through
 * one helper that takes a blocking step and a finishing step; the blocking step sees only the
 * controller, and the finishing step alone touches the area. The volumes published by a listing
 * are also the input of the next eject, so what was last shown is what gets ejected.
 */
#include "Quillmar/Utilities/Storage/StorageWorkbenchArea.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "Quillmar/Utilities/Common/AnchoredPost.h"

namespace quillmar::utilities::storage {
namespace {

using workbench::UtilityWorkbenchText;

constexpr std::string_view kInspectingStatusKey = "utility.ui.fec12a689c";
constexpr std::string_view kInspectFailedStatusKey = "utility.ui.298859a046";
constexpr std::string_view kUsesStatusKey = "utility.ui.f2eba14611";
constexpr std::string_view kNoUsesStatusKey = "utility.ui.c94dfa6cea";
constexpr std::string_view kAllEjectedStatusKey = "utility.ui.67985ba7f0";
constexpr std::string_view kSomeEjectedStatusKey = "utility.ui.49f9d6414b";
constexpr std::string_view kEjectFailuresErrorKey = "utility.ui.d107d826d2";
constexpr std::string_view kEjectingStatusKey = "utility.views.ejecting";
constexpr std::string_view kVolumesReadingKey = "utility.ui.68b5ca833b";
constexpr std::string_view kVolumesFoundKey = "utility.ui.f26d40d79c";
constexpr std::string_view kNoVolumesKey = "utility.ui.f6a906c722";

UtilityWorkbenchText text(std::string_view key) {
    return UtilityWorkbenchText::key(key);
}

}  // namespace

StorageWorkbenchArea::StorageWorkbenchArea(workbench::WorkbenchOperations& operations,
                                           platform::DispatchQueue& mainQueue, platform::DispatchQueue& readQueue,
                                           const UtilityStorageController& storage)
    : ops_(operations), mainQueue_(mainQueue), readQueue_(readQueue), storage_(storage) {}

// Splits an action into a blocking half and a publishing half. The task captures the weak anchor,
// the queue and the controller instead of the area itself, because the area may go away while the
// read is still running. The result is then dropped.
template <class Read, class Done>
void StorageWorkbenchArea::onReadQueue(Read read, Done done) {
    readQueue_.async([weak = anchor_.weak(), &mainQueue = mainQueue_, &storage = storage_, read = std::move(read),
                      done = std::move(done)]() mutable {
        auto result = read(storage);
        // Both values are moved into the posted task, which therefore can run only once; this also
        // spares copying the lists.
        postOnce<StorageWorkbenchArea>(
            mainQueue, weak, [done = std::move(done), result = std::move(result)](StorageWorkbenchArea& area) mutable {
                done(area, std::move(result));
            });
    });
}

void StorageWorkbenchArea::refreshStorage() {
    // Only the list is replaced: no status or journal line is written, so the outcome an eject has
    // just reported stays visible when this follows it.
    onReadQueue([](const UtilityStorageController& storage) { return storage.externalVolumes(); },
                [](StorageWorkbenchArea& area, std::vector<UtilityExternalVolume> volumes) {
                    area.externalVolumes_.set(std::move(volumes));
                });
}

void StorageWorkbenchArea::listVolumes() {
    const auto id = UtilityBackendFeatureID::storageSafeEject;
    ops_.setStatus(id, text(kVolumesReadingKey));
    onReadQueue([](const UtilityStorageController& storage) { return storage.externalVolumes(); },
                [id](StorageWorkbenchArea& area, std::vector<UtilityExternalVolume> volumes) {
                    // The count is taken before the list is moved into the published value, since
                    // afterwards `volumes` can no longer be relied on.
                    const std::size_t count = volumes.size();
                    area.externalVolumes_.set(std::move(volumes));
                    area.ops_.setStatus(
                        id, count > 0 ? UtilityWorkbenchText::filled(text(kVolumesFoundKey), {std::to_string(count)})
                                      : text(kNoVolumesKey));
                    area.ops_.log(id, "inspect", "verified", {{"count", std::to_string(count)}});
                });
}

void StorageWorkbenchArea::inspectVolumeUses() {
    const auto id = UtilityBackendFeatureID::storageExplainer;
    ops_.setStatus(id, text(kInspectingStatusKey));
    // The mount table and the processes are read off the main queue: a hung mount must not hang
    // the window.
    onReadQueue(
        [](const UtilityStorageController& storage) {
            // The uses are inspected for exactly the volumes listed here, and both travel back
            // together, so the published volumes and uses describe the same moment.
            auto volumes = storage.externalVolumes();
            auto uses = storage.inspectUses(volumes);
            return std::pair{std::move(volumes), std::move(uses)};
        },
        [id](StorageWorkbenchArea& area,
             std::pair<std::vector<UtilityExternalVolume>, std::optional<UtilityVolumeUses>> read) {
            auto& [volumes, uses] = read;
            area.externalVolumes_.set(std::move(volumes));
            // No value means the check itself failed, which differs from a check that found
            // nothing. The old uses are cleared so that they don't stand beside the new volume
            // list as if they were current. The volumes were read and stay published.
            if (!uses) {
                area.ops_.reportStatusError(id, text(kInspectFailedStatusKey));
                area.volumeUses_.set({});
                return;
            }
            // This adds up the entries of each volume's list, not distinct processes: lists of 2
            // and 1 entries give 3, even when one process appears in both. It must be summed
            // before the uses are moved out below.
            std::size_t total = 0;
            for (const auto& [volume, list] : *uses) total += list.size();
            area.volumeUses_.set(std::move(*uses));
            area.ops_.setStatus(id, total > 0
                                        ? UtilityWorkbenchText::filled(text(kUsesStatusKey), {std::to_string(total)})
                                        : text(kNoUsesStatusKey));
            area.ops_.log(id, "inspect", "verified", {{"count", std::to_string(total)}});
        });
}

void StorageWorkbenchArea::ejectAllVolumes() {
    const auto id = UtilityBackendFeatureID::storageSafeEject;
    // One run at a time: a second press while the first ejects would eject what it lists anew.
    if (ops_.isBusy(id)) return;
    // Marked busy here on the main queue, before anything is posted, so a second press is turned
    // away even if the read queue has not yet reached the first.
    ops_.setBusy(id, true);
    ops_.setStatus(id, text(kEjectingStatusKey));
    // The published list is copied now, on the main queue, because the read queue must not read
    // the area's state. The eject therefore works on the volumes shown at the press and leaves
    // alone one attached since.
    onReadQueue(
        [snapshot = externalVolumes_.value()](const UtilityStorageController& storage) {
            return storage.ejectAll(snapshot);
        },
        [id](StorageWorkbenchArea& area, std::vector<UtilityEjectResult> results) {
            auto& ops = area.ops_;
            // The feature is freed before the outcome is written, so the final status replaces the
            // ejecting one on a feature that is no longer busy.
            ops.setBusy(id, false);
            const std::size_t n = results.size();
            const auto ok = static_cast<std::size_t>(std::count_if(
                results.begin(), results.end(), [](const UtilityEjectResult& result) { return result.ejected; }));
            area.ejectResults_.set(std::move(results));
            const std::string failures = std::to_string(n - ok);
            // With 3 results of which 2 were ejected, `ok` is 2 and `failures` is "1", so the
            // second text is filled with 2 and 1. An empty result list has `ok` equal to `n` and
            // takes the first text with 0.
            ops.setStatus(id, ok == n ? UtilityWorkbenchText::filled(text(kAllEjectedStatusKey), {std::to_string(n)})
                                      : UtilityWorkbenchText::filled(text(kSomeEjectedStatusKey),
                                                                     {std::to_string(ok), failures}));
            // The error is reported after the status, in addition to it.
            if (n > ok)
                ops.reportStatusError(id, UtilityWorkbenchText::filled(text(kEjectFailuresErrorKey), {failures}));
            ops.log(id, "eject", ok == n ? "verified" : "partial",
                    {{"successes", std::to_string(ok)}, {"failures", failures}});
            // The published list still names the ejected volumes until this new listing arrives.
            area.refreshStorage();
        });
}

namespace {

using workbench::WorkbenchControl;
using workbench::WorkbenchDetailKind;
using workbench::WorkbenchFeatureRow;
using Section = UtilityWorkbenchCategory;

// The last two rows leave their section, control and place at the defaults of the row type. Their
// ids are the ones `perform` handles.
constexpr std::array<WorkbenchFeatureRow, 3> kStorageRows{{
    // The benchmark's sheet is the page's own: the page offers it whenever it has the disks.
    {.id = UtilityBackendFeatureID::storageBenchmark,
     .section = Section::system,
     .control = WorkbenchControl::detail,
     .titleKey = "utility.ui.ed376cbb25",
     .summaryKey = "utility.ui.54fca7fb50",
     .conditionKey = "utility.ui.78c9d92707",
     .actionTitleKey = "utility.ui.78f7bd68a0",
     .detail = WorkbenchDetailKind::benchmark,
     .approvedCopy = 31,
     .driven = false,
     .place = 200},
    {.id = UtilityBackendFeatureID::storageSafeEject,
     .titleKey = "utility.views.title.safe_eject",
     .detail = WorkbenchDetailKind::safeEject,
     .explanationKey = "utility.ui.5ba6da0f95"},
    {.id = UtilityBackendFeatureID::storageExplainer,
     .titleKey = "utility.views.title.volume_uses",
     .detail = WorkbenchDetailKind::volumeUses,
     .explanationKey = "utility.ui.f8fedf8051"},
}};

}  // namespace

std::span<const WorkbenchFeatureRow> StorageWorkbenchArea::rows() {
    return kStorageRows;
}

// Returns whether this area took the action, not whether it succeeded: the work has only been
// queued by then. The benchmark's id yields false. The safe-eject row only lists the volumes here;
// the eject itself starts from `ejectAllVolumes`.
bool StorageWorkbenchArea::perform(UtilityBackendFeatureID id) {
    if (id == UtilityBackendFeatureID::storageSafeEject) {
        listVolumes();
        return true;
    }
    if (id == UtilityBackendFeatureID::storageExplainer) {
        inspectVolumeUses();
        return true;
    }
    return false;
}

}  // namespace quillmar::utilities::storage
