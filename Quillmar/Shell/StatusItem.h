#pragma once

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>
#include <string>

#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Shell/QuillmarAppChannel.h"

class QMenu;
class QAction;

namespace quillmar::shell {

// The app's item in the desktop's status area (system tray): a click shows or hides the
// window, a right click (or a Control-click) opens its menu.
class StatusItem : public QObject {
    Q_OBJECT

public:
    static constexpr int kIconPoints = 18;
    static constexpr const char* kShowKey = "status_item.show";
    static constexpr const char* kHideKey = "status_item.hide";
    static constexpr const char* kQuitKey = "status_item.quit";

    struct Environment {
        QuillmarAppChannel channel = QuillmarAppChannel::production;
        const l10n::Localizer& localizer;
        std::function<std::string()> language;
        std::function<void()> toggleWindow;
        std::function<void()> showWindow;
        std::function<void()> hideWindow;
        std::function<void()> quit;
    };

    explicit StatusItem(Environment environment, QObject* parent = nullptr);
    ~StatusItem() override;

    // Installs the item once; without a status area on this desktop there is nothing to
    // install into and the call says so by returning false.
    bool installStatusItem(bool statusAreaAvailable);
    bool isInstalled() const { return tray_ != nullptr; }

    QSystemTrayIcon* trayIcon() const { return tray_.get(); }
    QMenu* menu() const { return menu_.get(); }

    // 18 × 18 points in full colour: the product's mark, at every scale the screens use.
    static QIcon statusIconImage(QuillmarAppChannel channel);

    // What a click does: a right click, or a plain click with Control held, opens the menu.
    void statusItemClicked(QSystemTrayIcon::ActivationReason reason, Qt::KeyboardModifiers modifiers);

private:
    void retranslateMenu();

    Environment env_;
    std::unique_ptr<QMenu> menu_;
    QAction* show_ = nullptr;
    QAction* hide_ = nullptr;
    QAction* quit_ = nullptr;
    std::unique_ptr<QSystemTrayIcon> tray_;
};

}  // namespace quillmar::shell
