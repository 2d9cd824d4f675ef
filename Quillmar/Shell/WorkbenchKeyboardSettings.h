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

    void restore(std::function<void(bool restored)> done) override {
        auto* workbench = workbench_();
        if (!workbench) {
            done(true);
            return;
        }
        workbench->restoreKeyboards(std::move(done));
    }

private:
    std::function<utilities::app::AppWorkbench*()> workbench_;
};

}  // namespace quillmar::shell
