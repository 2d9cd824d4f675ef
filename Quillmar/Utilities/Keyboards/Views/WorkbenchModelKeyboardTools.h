#pragma once

#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Utilities/Keyboards/KeyboardWorkbenchArea.h"
#include "Quillmar/Utilities/Keyboards/Views/KeyboardCleaningOverlay.h"
#include "Quillmar/Utilities/Keyboards/Views/KeyboardWorkbenchViews.h"
#include "Quillmar/Utilities/Keyboards/Views/UtilityWorkbenchKeyboardTools.h"
#include "Quillmar/Utilities/Workbench/UtilityWorkbenchModel.h"

namespace quillmar::utilities::views {

// The input sources, the language key and the window list as the workbench page's keyboard
// and window sections drive them, through the model.
class WorkbenchModelKeyboardTools final : public UtilityWorkbenchKeyboardTools {
public:
    explicit WorkbenchModelKeyboardTools(workbench::UtilityWorkbenchModel& model) : model_(model) {}

    const base::Published<std::vector<utilities::input::UtilityInputSourceSnapshot>>& fastInputSources()
        const override {
        return model_.keyboards().fastInputSources();
    }
    const base::Published<utilities::UtilityLanguageSwitchKey>& languageKey() const override {
        return model_.keyboards().languageKey();
    }
    const base::Published<std::vector<utilities::input::UtilityWindowSnapshot>>& windows() const override {
        return model_.keyboards().windows();
    }

    void refreshFastInputSources() override { model_.keyboards().refreshFastInputSources(); }
    // The keyboards are followed from the workbench's activation on; the page reads the
    // repeat values when it shows them.
    void refreshKeyboardRepeat() override { model_.keyboards().refreshKeyboardRepeat(); }
    void setLanguageKey(utilities::UtilityLanguageSwitchKey key) override { model_.keyboards().setLanguageKey(key); }
    void applyLanguageKey() override { model_.keyboards().applyLanguageKey(); }
    void loadWindows() override { model_.keyboards().loadWindows(); }
    void raiseWindow(const utilities::input::UtilityWindowSnapshot& window) override {
        model_.keyboards().raiseWindow(window);
    }

private:
    workbench::UtilityWorkbenchModel& model_;
};

// The keyboard lockout as the pages' overlay shows and ends it, through the model.
class WorkbenchModelLockout final : public UtilityKeyboardLockout {
public:
    explicit WorkbenchModelLockout(workbench::UtilityWorkbenchModel& model) : model_(model) {}

    const base::Published<input::UtilityKeyboardCleaningState>& cleaningState() const override {
        return model_.keyboards().cleaningState();
    }
    void stopKeyboardCleaning() override { model_.keyboards().stopKeyboardCleaning(); }

private:
    workbench::UtilityWorkbenchModel& model_;
};

// The keyboards' views over the model's own input sources, window list and lockout, as the app
// hands them to its pages. The model outlives them.
struct WorkbenchModelKeyboardViews {
    explicit WorkbenchModelKeyboardViews(workbench::UtilityWorkbenchModel& model)
        : tools(model), lockout(model), views(&tools, &lockout) {}
    WorkbenchModelKeyboardViews(const WorkbenchModelKeyboardViews&) = delete;
    WorkbenchModelKeyboardViews& operator=(const WorkbenchModelKeyboardViews&) = delete;

    WorkbenchModelKeyboardTools tools;
    WorkbenchModelLockout lockout;
    KeyboardWorkbenchViews views;
};

}  // namespace quillmar::utilities::views
