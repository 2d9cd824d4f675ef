#pragma once

#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPeripherals.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::utilities::views {

// The input sources, the language key and the window list as the workbench page's keyboard
// and window sections drive them, through the model.
class WorkbenchModelKeyboardTools final : public UtilityWorkbenchKeyboardTools {
public:
    explicit WorkbenchModelKeyboardTools(workbench::UtilityWorkbenchModel& model) : model_(model) {}

    const base::Published<std::vector<utilities::input::UtilityInputSourceSnapshot>>& fastInputSources()
        const override {
        return model_.fastInputSources();
    }
    const base::Published<utilities::UtilityLanguageSwitchKey>& languageKey() const override {
        return model_.languageKey();
    }
    const base::Published<std::vector<utilities::input::UtilityWindowSnapshot>>& windows() const override {
        return model_.windows();
    }

    void refreshFastInputSources() override { model_.refreshFastInputSources(); }
    // The keyboards are followed from the workbench's activation on; the page reads the
    // repeat values when it shows them.
    void refreshKeyboardRepeat() override { model_.refreshKeyboardRepeat(); }
    void setLanguageKey(utilities::UtilityLanguageSwitchKey key) override { model_.setLanguageKey(key); }
    void applyLanguageKey() override { model_.applyLanguageKey(); }
    void loadWindows() override { model_.loadWindows(); }
    void raiseWindow(const utilities::input::UtilityWindowSnapshot& window) override { model_.raiseWindow(window); }

private:
    workbench::UtilityWorkbenchModel& model_;
};

}  // namespace quillmar::utilities::views
