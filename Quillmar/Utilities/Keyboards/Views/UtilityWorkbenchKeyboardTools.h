#pragma once

#include <vector>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Utilities/Common/UtilityLanguageSwitchKey.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputSources.h"
#include "Quillmar/Utilities/InputRuntime/UtilityWindowSnapshot.h"

namespace quillmar::utilities::views {

// The input sources, the input-source key and the window list as the detail sheet's keyboard
// and window sections show and drive them; main queue, operations return at once. None while
// the input runtime is not part of the app's workbench: the sections then offer no control.
class UtilityWorkbenchKeyboardTools {
public:
    virtual ~UtilityWorkbenchKeyboardTools() = default;

    virtual const base::Published<std::vector<input::UtilityInputSourceSnapshot>>& fastInputSources() const = 0;
    virtual const base::Published<UtilityLanguageSwitchKey>& languageKey() const = 0;
    virtual const base::Published<std::vector<input::UtilityWindowSnapshot>>& windows() const = 0;

    virtual void refreshFastInputSources() = 0;
    virtual void refreshKeyboardRepeat() = 0;
    // Only the shown choice changes; applyLanguageKey applies and stores it.
    virtual void setLanguageKey(UtilityLanguageSwitchKey key) = 0;
    virtual void applyLanguageKey() = 0;
    virtual void loadWindows() = 0;
    virtual void raiseWindow(const input::UtilityWindowSnapshot& window) = 0;
};

}  // namespace quillmar::utilities::views
