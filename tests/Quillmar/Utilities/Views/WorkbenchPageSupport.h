#pragma once

#include <QSize>
#include <memory>
#include <utility>
#include <vector>

#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPage.h"
#include "platform/core/Clock.h"

namespace quillmar::workbench::testing {

// A workbench page over `model` that shows, besides its rows, only the cards and sections of
// `areaViews`: no devices of its own, trusted for input, running no action itself. It comes back
// sized and shown; the caller lets the event loop place it.
inline std::unique_ptr<utilities::views::UtilityWorkbenchPage> showAreaPage(
    UtilityWorkbenchModel& model, const platform::Clock& clock, const uikit::KitEnvironment& kit,
    std::vector<const utilities::views::WorkbenchAreaViews*> areaViews,
    std::vector<utilities::UtilityWorkbenchCategory> categories, QSize size = {900, 900}) {
    auto page = std::make_unique<utilities::views::UtilityWorkbenchPage>(
        utilities::views::UtilityWorkbenchPageServices{
            .model = model,
            .trustedForInput = [] { return true; },
            .clock = clock,
            .perform = {},
            .areaViews = std::move(areaViews),
        },
        std::move(categories), kit);
    page->resize(size);
    page->show();
    return page;
}

}  // namespace quillmar::workbench::testing
