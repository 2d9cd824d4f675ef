#pragma once

#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPeripherals.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::shell {

// The input sources and the language key as the workbench page's keyboard sections drive
// them, through the model. The window list joins with the window picker's share of the model;
// until then it stays empty and loading it does nothing.
class AppWorkbenchKeyboardTools final : public utilities::views::UtilityWorkbenchKeyboardTools {
public:
    explicit AppWorkbenchKeyboardTools(workbench::UtilityWorkbenchModel& model) : model_(model) {}

    const base::Published<std::vector<utilities::input::UtilityInputSourceSnapshot>>& fastInputSources()
        const override {
        return model_.fastInputSources();
    }
    const base::Published<utilities::UtilityLanguageSwitchKey>& languageKey() const override {
        return model_.languageKey();
    }
    const base::Published<std::vector<utilities::input::UtilityWindowSnapshot>>& windows() const override {
        return windows_;
    }

    void refreshFastInputSources() override { model_.refreshFastInputSources(); }
    // The page asks for the repeat values when it shows the keyboards: from then on the model
    // follows them (nothing is started while the app only launches).
    void refreshKeyboardRepeat() override {
        model_.startKeyboardProfiles();
        model_.refreshKeyboardRepeat();
    }
    void setLanguageKey(utilities::UtilityLanguageSwitchKey key) override { model_.setLanguageKey(key); }
    void applyLanguageKey() override { model_.applyLanguageKey(); }
    void loadWindows() override {}
    void raiseWindow(const utilities::input::UtilityWindowSnapshot&) override {}

private:
    workbench::UtilityWorkbenchModel& model_;
    base::Published<std::vector<utilities::input::UtilityWindowSnapshot>> windows_{{}};
};

}  // namespace quillmar::shell
