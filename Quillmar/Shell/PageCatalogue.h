#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/UIKit/KitEnvironment.h"

class QWidget;

namespace quillmar::shell {

// What a page is built with. A page reaches another page only through `navigate` (the
// window's navigateIfAllowed), never by naming it.
struct PageContext {
    std::string pageId;
    std::function<void(std::string_view pageId)> navigate;
    // For the workbench routes: the categories to show, in order; empty otherwise.
    std::vector<std::string> workbenchCategories;
    const uikit::KitEnvironment& kit;
};

// The pages the main window can show, by page id. A page library registers its factory here
// (in the app's composition of pages); an id without a factory shows a plain page saying that
// the feature is not in this build. The page is built each time it is selected and dropped
// when another is, so moving between two routes of the same page starts it afresh.
class PageCatalogue {
public:
    using Factory = std::function<QWidget*(const PageContext& context)>;

    // The title key of each page, as the sidebar names it (the settings page by its button).
    static std::string_view titleKey(std::string_view pageId);

    // Registers the page for one id; the workbench page registers for each of its routes.
    void add(std::string_view pageId, Factory factory);
    bool contains(std::string_view pageId) const;
    // The page for `context.pageId`, or the not-in-this-build page; the caller owns it.
    QWidget* build(const PageContext& context) const;

    // This build's pages.
    static PageCatalogue standard();

private:
    std::map<std::string, Factory, std::less<>> factories_;
};

}  // namespace quillmar::shell
