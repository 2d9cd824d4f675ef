#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/Base/Published.h"

namespace quillmar::shell {

// The page ids of the main window.
namespace PageId {
inline constexpr std::string_view dashboard = "dashboard";
inline constexpr std::string_view fanCurve = "fancurve";
inline constexpr std::string_view power = "power";
inline constexpr std::string_view sleep = "sleep";
inline constexpr std::string_view settings = "settings";
inline constexpr std::string_view utilityWorkbench = "utility-workbench";
inline constexpr std::string_view utilityInput = "utility-input";
inline constexpr std::string_view utilityDisplayAudio = "utility-display-audio";
inline constexpr std::string_view utilityDisks = "utility-disks";
inline constexpr std::string_view utilityApps = "utility-apps";
// An older name of the input utilities.
inline constexpr std::string_view convenience = "convenience";
}  // namespace PageId

// Which page the main window shows. The sidebar selects a page directly; a page that sends
// the user elsewhere asks through navigateIfAllowed, which accepts only the window's own page
// ids (pages never reach each other any other way).
class PageRouter {
public:
    PageRouter();

    // The page shown; starts on the dashboard.
    const base::Published<std::string>& selection() const { return selection_; }
    const std::string& current() const { return selection_.value(); }

    // The sidebar's choice, taken as it is. Choosing the page already shown changes nothing.
    void select(const std::string& pageId);
    // A page's request: "convenience" means the input utilities, one of the window's page ids
    // is taken, anything else (including a different spelling) leads to the dashboard.
    void navigateIfAllowed(std::string_view pageId);

    static std::string resolvedPageId(std::string_view requested);
    // Every page id navigateIfAllowed accepts as it is.
    static const std::vector<std::string_view>& pageIds();
    // The workbench categories a utility page shows, in order; empty for the other pages.
    static std::vector<std::string> workbenchCategories(std::string_view pageId);

private:
    base::Published<std::string> selection_;
};

}  // namespace quillmar::shell
