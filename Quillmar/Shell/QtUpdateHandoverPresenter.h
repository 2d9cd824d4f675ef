#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <string>

#include "Quillmar/Shell/UpdateHandover.h"

class QMessageBox;
class QWidget;

namespace quillmar::shell {

// The update hand-over's window and alerts on Qt Widgets: the release notes as an
// application-modal alert, the update prompt as a window-modal sheet on the dashboard window.
// Their texts come from resources and the network, so they are shown as plain text. It also
// tells when any sheet on the dashboard window ended, so a waiting prompt can follow it.
class QtUpdateHandoverPresenter final : public QObject, public UpdateHandover::Presenter {
    Q_OBJECT

public:
    struct Environment {
        // The dashboard window; null until it was first made.
        std::function<QWidget*()> dashboardWindow;
        std::function<void()> showDashboardWindow;
        // A window-modal dialog on the dashboard window was closed.
        std::function<void()> sheetDidEnd;
        QString windowTitle;
    };

    explicit QtUpdateHandoverPresenter(Environment environment, QObject* parent = nullptr);
    ~QtUpdateHandoverPresenter() override;

    void showDashboardWindow() override;
    bool canPresentSheet() const override;
    void showReleaseNotes(const std::string& title, const std::string& text, const std::string& closeLabel,
                          std::function<void()> onClosed) override;
    void showUpdatePrompt(const std::string& title, const std::string& text, const std::string& install,
                          const std::string& later, std::function<void(bool install)> onResponse) override;

    // The alert on screen, if any.
    QMessageBox* currentAlert() const { return alert_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMessageBox* makeAlert(QWidget* parent, const std::string& title, const std::string& text);

    Environment env_;
    QPointer<QMessageBox> alert_;
};

}  // namespace quillmar::shell
