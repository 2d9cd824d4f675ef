#pragma once

#include <span>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Utilities/Keyboards/Views/UtilityWorkbenchKeyboardTools.h"
#include "Quillmar/Utilities/Views/WorkbenchAreaDetailSections.h"

namespace quillmar::utilities::views {

// The detail sheet's keyboard and window sections: the fast input sources, the input-source key
// and the window list, driven through `tools`; without tools the controls show but offer nothing
// and the sheet says the feature cannot be used here.
class KeyboardToolsDetailSection final : public DetailSectionOfKinds<KeyboardToolsDetailSection> {
public:
    KeyboardToolsDetailSection(UtilityWorkbenchKeyboardTools* tools, const WorkbenchDetailContext& context);

private:
    friend DetailSectionOfKinds<KeyboardToolsDetailSection>;

    // The kinds this section shows, each with the member that lays it out.
    static std::span<const DetailBuilder<KeyboardToolsDetailSection>> builders();
    void buildFastLanguage(QVBoxLayout& column, QWidget& parent);
    void buildLanguageKey(QVBoxLayout& column, QWidget& parent);
    void buildWindowSwitcher(QVBoxLayout& column, QWidget& parent);

    UtilityWorkbenchKeyboardTools* tools_;
    std::vector<base::Subscription> subscriptions_;
};

}  // namespace quillmar::utilities::views
