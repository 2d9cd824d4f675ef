#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillmar/UIKit/KitEnvironment.h"

class QWidget;

namespace quillmar::uikit {

// What a page is built with each time the window shows it. A page reaches another page only
// through `navigate` (the window's navigateIfAllowed), never by naming it.
struct PageContext {
    std::string pageId;
    std::function<void(std::string_view pageId)> navigate;
    // For the workbench routes: the categories to show, in order; empty otherwise.
    std::vector<std::string> workbenchCategories;
    const KitEnvironment& kit;
};

// A page library's part of the app. The app's composition builds each module once, from the
// services the module names in its own struct, and registers it with the window's page
// catalogue; the module owns what its page needs besides those services and builds the page
// whenever the window shows it. Main queue.
class PageModule {
public:
    virtual ~PageModule() = default;

    // A new page, owned by the caller.
    virtual QWidget* makePage(const PageContext& context) = 0;
};

}  // namespace quillmar::uikit
