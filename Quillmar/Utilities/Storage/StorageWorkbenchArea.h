#pragma once

#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/Utilities/Common/WorkbenchArea.h"
#include "Quillmar/Utilities/Common/WorkbenchOperations.h"
#include "Quillmar/Utilities/Storage/UtilityStorageController.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::utilities::storage {

// The workbench's storage area: the external volumes it lists, which processes use them and
// eject-all ("storage-safe-eject", "storage-explainer"). Lives on the main queue; listing, the
// in-use checks and the ejects run on the read queue and come back to the main queue while the
// area exists.
class StorageWorkbenchArea final : public workbench::TabledWorkbenchArea<StorageWorkbenchArea> {
public:
    // Everything referred to outlives the area.
    StorageWorkbenchArea(workbench::WorkbenchOperations& operations, platform::DispatchQueue& mainQueue,
                         platform::DispatchQueue& readQueue, const UtilityStorageController& storage);
    static constexpr workbench::WorkbenchAreaStart start{.name = "storage", .place = 70};
    // The area as the workbench makes it, its reads on the workbench's read queue.
    static workbench::WorkbenchAreaMaker maker(const UtilityStorageController& storage) {
        return [&storage](const workbench::WorkbenchAreaSupport& support) {
            return std::make_unique<StorageWorkbenchArea>(support.operations, support.mainQueue, support.readQueue,
                                                          storage);
        };
    }

    // The workbench's view of the area: the benchmark's row and the volume panes' actions.
    static std::span<const workbench::WorkbenchFeatureRow> rows();
    bool perform(UtilityBackendFeatureID id) override;

    const base::Published<std::vector<UtilityExternalVolume>>& externalVolumes() const { return externalVolumes_; }
    const base::Published<std::vector<UtilityEjectResult>>& ejectResults() const { return ejectResults_; }
    const base::Published<UtilityVolumeUses>& volumeUses() const { return volumeUses_; }

    // Lists the external volumes again.
    void refreshStorage();
    // Lists them again as the row's action: a reading status, then the count found and a journal
    // line "inspect" "verified" on "storage-safe-eject".
    void listVolumes();
    // Shows which processes hold files on the external volumes ("storage-explainer").
    void inspectVolumeUses();
    // Ejects every listed external volume, all of them or none when any is in use or cannot be
    // checked ("storage-safe-eject"), then lists them again. While it runs the feature is busy
    // with an "ejecting" status and a second call does nothing; then it publishes the results,
    // a status with the count ejected (and failed), an error mark when any failed, and the
    // journal line "eject" "verified" or "partial".
    void ejectAllVolumes();

private:
    // Runs `read` with the controller on the read queue and `done` with its result on the main
    // queue, while the area exists.
    template <class Read, class Done>
    void onReadQueue(Read read, Done done);

    workbench::WorkbenchOperations& ops_;
    platform::DispatchQueue& mainQueue_;
    platform::DispatchQueue& readQueue_;
    const UtilityStorageController& storage_;

    base::Published<std::vector<UtilityExternalVolume>> externalVolumes_{{}};
    base::Published<std::vector<UtilityEjectResult>> ejectResults_{{}};
    base::Published<UtilityVolumeUses> volumeUses_{{}};

    base::WeakAnchor<StorageWorkbenchArea> anchor_{this};  // last: goes first
};

}  // namespace quillmar::utilities::storage
