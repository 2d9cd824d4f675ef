#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "Quillmar/UIKit/PageModule.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPage.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPeripherals.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"
#include "platform/core/Clock.h"

namespace quillmar::utilities::views {

// What the workbench page takes from the app. Everything referred to outlives the module.
struct WorkbenchServices {
    workbench::UtilityWorkbenchModel& model;
    // The input system's own report of whether the app may watch and post input.
    std::function<bool()> trustedForInput;
    const platform::Clock& clock;
    // The keyboards and mice; none while the app does not drive them.
    UtilityWorkbenchPeripherals* peripherals = nullptr;
    // The areas' own views, whose cards the pages show in this order.
    std::vector<const WorkbenchAreaViews*> areaViews = {};
};

// The workbench's part of the app: the page for each of the five utility routes, each with
// its route's categories.
class WorkbenchModule final : public uikit::PageModule {
public:
    // Gives the services, building what they refer to the first time it is called; the module
    // calls it only when it makes its first page, so an app that never shows a utility page
    // never asks. What it returns outlives the module.
    using ServicesSource = std::function<const WorkbenchServices&()>;

    explicit WorkbenchModule(ServicesSource services);
    ~WorkbenchModule() override;

    QWidget* makePage(const uikit::PageContext& context) override;

private:
    ServicesSource source_;
    const WorkbenchServices* services_ = nullptr;
};

}  // namespace quillmar::utilities::views
