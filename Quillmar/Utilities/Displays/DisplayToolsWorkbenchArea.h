#pragma once

#include <span>

#include "Quillmar/Utilities/Common/WorkbenchArea.h"
#include "Quillmar/Utilities/Common/WorkbenchOperations.h"
#include "Quillmar/Utilities/Displays/DisplaysWorkbenchArea.h"

namespace quillmar::workbench {

// The display tools as the workbench's teardown closes them: every blackout cover lifted, the
// test pattern closed, and the notice that tells the other display tools to close. Main queue.
class WorkbenchDisplayTools {
public:
    virtual ~WorkbenchDisplayTools() = default;
    virtual void restoreAllCovers() = 0;
    virtual void closePattern() = 0;
    virtual void postDeactivateNotice() = 0;
};

}  // namespace quillmar::workbench

namespace quillmar::utilities::displays {

// The display tools on the workbench's list: no row of their own, only the teardown. Listed last,
// so their covers and pattern go first, before the displays they lie over are handed back.
class DisplayToolsWorkbenchArea final : public workbench::WorkbenchArea {
public:
    DisplayToolsWorkbenchArea(workbench::WorkbenchOperations& operations, workbench::WorkbenchDisplayTools& tools)
        : ops_(operations), tools_(tools) {}
    // Last of all, so that their covers go first at the teardown, before the displays they cover.
    static constexpr std::string_view kNeeds[] = {DisplaysWorkbenchArea::start.name};
    static constexpr workbench::WorkbenchAreaStart start{.name = "display tools", .needs = kNeeds, .place = 1000};
    // The area as the workbench makes it.
    static workbench::WorkbenchAreaMaker maker(workbench::WorkbenchDisplayTools& tools) {
        return [&tools](const workbench::WorkbenchAreaSupport& support) {
            return std::make_unique<DisplayToolsWorkbenchArea>(support.operations, tools);
        };
    }

    std::span<const workbench::WorkbenchFeatureRow> features() const override { return {}; }
    void deactivate() override;

private:
    workbench::WorkbenchOperations& ops_;
    workbench::WorkbenchDisplayTools& tools_;
};

}  // namespace quillmar::utilities::displays
