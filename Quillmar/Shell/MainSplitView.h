#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Shell/DaemonOutageNotice.h"
#include "Quillmar/Shell/PageCatalogue.h"
#include "Quillmar/Shell/PageRouter.h"
#include "Quillmar/Shell/QuillmarAppChannel.h"
#include "Quillmar/Shell/QuillmarSidebar.h"
#include "Quillmar/Shell/WindowPlacement.h"
#include "Quillmar/UIKit/KitEnvironment.h"

class QScrollArea;
class QVBoxLayout;

namespace quillmar::shell {

class DaemonOutageBanner;

// The content of the main window: the sidebar on the left, the selected page filling the rest.
// It starts on the dashboard. Pages are built by the catalogue when selected and dropped when
// another page is, and go elsewhere only through navigateIfAllowed.
class MainSplitView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kChromeInset = 10;

    struct Environment {
        const uikit::KitEnvironment& kit;
        const PageCatalogue& pages;
        QuillmarAppChannel channel = QuillmarAppChannel::production;
        // The language the close button reads ("selectedLanguage" in the defaults).
        std::function<std::string()> closeLanguage;
        QuillmarSidebar::Actions sidebarActions;
        // The start-up prompt's request to install an update: whenever it becomes true, the
        // settings page, which takes it up, is shown. None: no such request.
        const base::Published<bool>* installationRequested = nullptr;
        // The notice above every page while the daemon does not answer; none: no notice.
        const DaemonOutageNotice* outageNotice = nullptr;
    };

    explicit MainSplitView(Environment environment, QWidget* parent = nullptr);

    PageRouter& router() { return router_; }
    void navigateIfAllowed(std::string_view pageId) { router_.navigateIfAllowed(pageId); }

    QuillmarSidebar* sidebar() const { return sidebar_; }
    // Where the pages show: it scrolls them down when they are taller than the window.
    QScrollArea* pageScroll() const { return pageScroll_; }
    DaemonOutageBanner* outageBanner() const { return outageBanner_; }
    QWidget* currentPage() const { return page_; }
    const std::string& currentPageId() const { return shownPageId_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showPage(const std::string& pageId);

    Environment env_;
    PageRouter router_;
    QuillmarSidebar* sidebar_ = nullptr;
    QScrollArea* pageScroll_ = nullptr;
    QVBoxLayout* pageHost_ = nullptr;
    DaemonOutageBanner* outageBanner_ = nullptr;
    QPointer<QWidget> page_;
    std::string shownPageId_;
    base::Subscription selection_;
    base::Subscription installationRequested_;
};

}  // namespace quillmar::shell
