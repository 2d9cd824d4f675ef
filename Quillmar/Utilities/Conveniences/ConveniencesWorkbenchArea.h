#pragma once

#include <filesystem>
#include <optional>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/WeakAnchor.h"
#include "Quillmar/Utilities/Common/WorkbenchArea.h"
#include "Quillmar/Utilities/Common/WorkbenchOperations.h"
#include "Quillmar/Utilities/Common/WorkbenchUserPorts.h"
#include "Quillmar/Utilities/Conveniences/UtilityFinderActions.h"
#include "Quillmar/Utilities/Conveniences/UtilityInputFinderController.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::utilities::conveniences {

// The workbench's file manager conveniences: the path bar switch with its read-back
// ("finder-path-bar") and the one-shot actions that ask the user for a place first (a new file,
// copying a path, a terminal there). Lives on the main queue; what blocks runs on the read queue
// and comes back to the main queue while the area exists.
class ConveniencesWorkbenchArea final : public workbench::TabledWorkbenchArea<ConveniencesWorkbenchArea> {
public:
    // What the area drives; everything here outlives the area and its queues' work.
    struct Services {
        platform::DispatchQueue& mainQueue;
        platform::DispatchQueue& readQueue;
        UtilityInputFinderController& finder;
        UtilityFinderActions& finderActions;
        workbench::WorkbenchPlacePicker& placePicker;
    };

    ConveniencesWorkbenchArea(workbench::WorkbenchOperations& operations, Services services);
    // Its file manager hooks ride on the input runtime's configuration, registered before them.
    static constexpr std::string_view kNeeds[] = {"input runtime"};
    static constexpr workbench::WorkbenchAreaStart start{.name = "conveniences", .needs = kNeeds, .place = 80};
    // The area as the workbench makes it, its reads on the workbench's read queue.
    static workbench::WorkbenchAreaMaker maker(UtilityInputFinderController& finder,
                                               UtilityFinderActions& finderActions,
                                               workbench::WorkbenchPlacePicker& placePicker) {
        return [&finder, &finderActions, &placePicker](const workbench::WorkbenchAreaSupport& support) {
            return std::make_unique<ConveniencesWorkbenchArea>(
                support.operations, Services{support.mainQueue, support.readQueue, finder, finderActions, placePicker});
        };
    }

    // The workbench's view of the area: the path bar's row and read-back, and the actions.
    static std::span<const workbench::WorkbenchFeatureRow> rows();
    bool setToggle(bool enabled, UtilityBackendFeatureID id) override;
    // Asks for a place, then runs the action there; a cancelled picker changes nothing at all.
    bool perform(UtilityBackendFeatureID id) override;
    std::optional<workbench::UtilityWorkbenchText> readbackText(UtilityBackendFeatureID id,
                                                                bool enabled) const override;

    // The file the last "finder-new-file" created.
    const base::Published<std::optional<std::filesystem::path>>& lastCreatedFile() const { return lastCreatedFile_; }

    // The path bar's switch, through the workbench's queued toggle.
    void switchPathBar(bool enabled, bool previous);
    // Reads the path bar's switch back from the system on the read queue and shows it; nothing
    // is saved or journalled.
    void refreshFinderPreferences();

private:
    void createNewFile(const std::filesystem::path& folder);
    void copyPath(const std::filesystem::path& item);
    void openTerminal(const std::filesystem::path& item);

    workbench::WorkbenchOperations& ops_;
    Services services_;
    base::Published<std::optional<std::filesystem::path>> lastCreatedFile_{std::nullopt};

    base::WeakAnchor<ConveniencesWorkbenchArea> anchor_{this};  // last: goes first
};

}  // namespace quillmar::utilities::conveniences
