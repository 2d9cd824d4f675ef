#pragma once

#include <functional>

#include "Quillmar/Shell/KeyboardSettingsRestoration.h"
#include "Quillmar/Utilities/App/AppWorkbench.h"

namespace quillmar::shell {

// The keyboards as the workbench changed them, put back before the app quits; a failure keeps
// the quit from going ahead. Before the app's runtime exists there is no workbench, and nothing
// was changed.
class WorkbenchKeyboardSettings final : public KeyboardSettingsRestoration {
public:
    explicit WorkbenchKeyboardSettings(std::function<utilities::app::AppWorkbench*()> workbench)
        : workbench_(std::move(workbench)) {}

    bool restoreKeyMappings() override {
        auto* workbench = workbench_();
        return !workbench || workbench->restoreKeyMappings();
    }
    bool restoreProfileOverrides() override {
        auto* workbench = workbench_();
        return !workbench || workbench->restoreKeyboardOverrides();
    }

private:
    std::function<utilities::app::AppWorkbench*()> workbench_;
};

}  // namespace quillmar::shell
