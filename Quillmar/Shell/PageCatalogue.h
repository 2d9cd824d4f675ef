#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/UIKit/PageModule.h"

class QWidget;

namespace quillmar::shell {

using uikit::PageContext;

// The pages the main window can show, by page id. The app's composition registers each page
// module here; an id without a factory shows a plain page saying that the feature is not in
// this build. The page is built each time it is selected and dropped when another is, so
// moving between two routes of the same page starts it afresh.
class PageCatalogue {
public:
    using Factory = std::function<QWidget*(const PageContext& context)>;

    // The title key of each page, as the sidebar names it (the settings page by its button).
    static std::string_view titleKey(std::string_view pageId);

    // Registers the page for one id; the workbench page registers for each of its routes.
    void add(std::string_view pageId, Factory factory);
    // The module's pages for that id; the module must outlive the catalogue's pages.
    void add(std::string_view pageId, uikit::PageModule& module);
    bool contains(std::string_view pageId) const;
    // The page for `context.pageId`, or the not-in-this-build page; the caller owns it.
    QWidget* build(const PageContext& context) const;

private:
    std::map<std::string, Factory, std::less<>> factories_;
};

}  // namespace quillmar::shell
