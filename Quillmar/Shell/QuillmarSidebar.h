#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Shell/QuillmarAppChannel.h"
#include "Quillmar/Shell/SidebarModel.h"
#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::uikit {
class KitLabel;
}

namespace quillmar::shell {

class PageRouter;
class QuillmarIcon;
class SidebarButton;

// The left column of the main window: the brand, the two groups of page buttons and, at the
// bottom, eject-all, settings and close. A page button selects its page directly; the texts
// follow the interface language as it changes.
class QuillmarSidebar : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 202;

    struct Actions {
        // Ejects every external volume; without one (the storage tools are not in this build)
        // the button is shown dimmed and does nothing.
        std::function<void()> ejectAll;
        // Hides the main window.
        std::function<void()> closeWindow;
    };

    QuillmarSidebar(PageRouter& router, const uikit::KitEnvironment& kit, std::function<std::string()> closeLanguage,
                    QuillmarAppChannel channel, Actions actions, QWidget* parent = nullptr);

    // In the order shown.
    const std::vector<SidebarButton*>& pageButtons() const { return pageButtons_; }
    std::vector<QString> groupTitles() const;
    SidebarButton* footerButton(SidebarFooterButton::Action action) const;
    QString productName() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void retranslate();
    void showSelection(const std::string& pageId);

    PageRouter& router_;
    const uikit::KitEnvironment& kit_;
    std::function<std::string()> closeLanguage_;
    Actions actions_;
    uikit::KitLabel* productName_ = nullptr;
    std::vector<uikit::KitLabel*> groupTitles_;
    std::vector<SidebarButton*> pageButtons_;
    std::vector<std::pair<SidebarFooterButton::Action, SidebarButton*>> footer_;
    base::Subscription language_;
    base::Subscription selection_;
};

}  // namespace quillmar::shell
