/*
 * Holds the selected page id, starting at the dashboard, and turns requested ids into ones the
 * window knows. navigateIfAllowed() passes a request through resolvedPageId() before select(),
 * while select() itself takes the id unchecked. A separate table tells which workbench categories
 * a route shows.
 */
#include "Quillmar/Shell/PageRouter.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quillmar::shell {
namespace {

struct WorkbenchRoute {
    std::string_view pageId;
    std::vector<std::string> categories;
};

const std::array<WorkbenchRoute, 5>& workbenchRoutes() {
    static const std::array<WorkbenchRoute, 5> routes{{
        {PageId::utilityWorkbench, {"pointer", "keyboard"}},
        {PageId::utilityInput, {"pointer", "keyboard"}},
        {PageId::utilityDisplayAudio, {"display", "audio"}},
        {PageId::utilityDisks, {"system"}},
        {PageId::utilityApps, {"finder", "apps"}},
    }};
    return routes;
}

}  // namespace

PageRouter::PageRouter() : selection_(std::string(PageId::dashboard)) {}

void PageRouter::select(const std::string& pageId) {
    // Selecting the current page again stops here, so the stored selection is not set a second
    // time.
    if (pageId == selection_.value()) return;
    selection_.set(pageId);
}

void PageRouter::navigateIfAllowed(std::string_view pageId) {
    select(resolvedPageId(pageId));
}

// The convenience id is not in pageIds(), so it must be mapped before the lookup or it would end
// at the dashboard. Known ids come back unchanged, and any other request, an empty one included,
// gives the dashboard.
std::string PageRouter::resolvedPageId(std::string_view requested) {
    if (requested == PageId::convenience) return std::string(PageId::utilityInput);
    const auto& known = pageIds();
    if (std::find(known.begin(), known.end(), requested) != known.end()) return std::string(requested);
    return std::string(PageId::dashboard);
}

const std::vector<std::string_view>& PageRouter::pageIds() {
    static const std::vector<std::string_view> ids{
        PageId::dashboard,    PageId::fanCurve,         PageId::power,        PageId::sleep,
        PageId::settings,     PageId::utilityWorkbench, PageId::utilityInput, PageId::utilityDisplayAudio,
        PageId::utilityDisks, PageId::utilityApps,
    };
    return ids;
}

// Returns an empty list for a page without a workbench route, such as power.
std::vector<std::string> PageRouter::workbenchCategories(std::string_view pageId) {
    for (const auto& route : workbenchRoutes()) {
        if (route.pageId == pageId) return route.categories;
    }
    return {};
}

}  // namespace quillmar::shell
