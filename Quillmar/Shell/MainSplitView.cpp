#include "Quillmar/Shell/MainSplitView.h"

#include <malloc.h>

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "Quillmar/Shell/DaemonOutageBanner.h"
#include "Quillmar/Shell/WindowPlacement.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/PageScroll.h"

namespace quillmar::shell {

MainSplitView::MainSplitView(Environment environment, QWidget* parent) : QWidget(parent), env_(std::move(environment)) {
    setObjectName(QStringLiteral("quillmar-main-split-view"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kChromeInset, 10, kChromeInset, 14);
    row->setSpacing(kChromeInset);
    sidebar_ = new QuillmarSidebar(router_, env_.kit, env_.closeLanguage, env_.channel, env_.sidebarActions);
    row->addWidget(sidebar_);
    auto* host = new QWidget;
    host->setObjectName(QStringLiteral("quillmar-page-host"));
    pageHost_ = new QVBoxLayout(host);
    pageHost_->setContentsMargins(0, 0, 0, 0);
    pageHost_->setSpacing(kChromeInset);
    if (env_.outageNotice) {
        outageBanner_ = new DaemonOutageBanner(*env_.outageNotice);
        pageHost_->addWidget(outageBanner_);
    }
    pageScroll_ = new QScrollArea;
    pageScroll_->setObjectName(QStringLiteral("quillmar-page-scroll"));
    uikit::makeReflowScroll(*pageScroll_);
    // The split view paints the background; the scroll area only shows the pages.
    uikit::setSeeThroughContent(*pageScroll_, host);
    row->addWidget(pageScroll_, 1);

    selection_ = router_.selection().subscribe([this](const std::string& pageId) { showPage(pageId); });
    showPage(router_.current());
    if (env_.installationRequested) {
        installationRequested_ = env_.installationRequested->subscribe([this](const bool& requested) {
            if (requested) router_.navigateIfAllowed(PageId::settings);
        });
        if (env_.installationRequested->value()) router_.navigateIfAllowed(PageId::settings);
    }
}

void MainSplitView::showPage(const std::string& pageId) {
    if (page_ && pageId == shownPageId_) return;
    if (page_) {
        // The request may come from inside the old page (a card's click), so it goes once that
        // handler has returned; hidden at once, it draws and receives nothing meanwhile.
        pageHost_->removeWidget(page_);
        page_->hide();
        // A page is a large tree of small allocations: once it is gone, the heap gives back
        // what it held rather than keep it for the next page.
        connect(page_, &QObject::destroyed, [] { QTimer::singleShot(0, [] { ::malloc_trim(0); }); });
        page_->deleteLater();
    }
    shownPageId_ = pageId;
    const PageContext context{
        .pageId = pageId,
        .navigate = [this](std::string_view target) { router_.navigateIfAllowed(target); },
        .workbenchCategories = PageRouter::workbenchCategories(pageId),
        .kit = env_.kit,
    };
    page_ = env_.pages.build(context);
    pageHost_->addWidget(page_, 1);
}

void MainSplitView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), uikit::KitTheme::color(uikit::DS::bg(), *this));
}

}  // namespace quillmar::shell
