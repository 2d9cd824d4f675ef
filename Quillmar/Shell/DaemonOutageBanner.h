#pragma once

#include <QWidget>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Shell/DaemonOutageNotice.h"

namespace quillmar::uikit {
class KitLabel;
}

namespace quillmar::shell {

// Draws the daemon outage notice across the top of the page area; hidden while the daemon
// answers.
class DaemonOutageBanner : public QWidget {
    Q_OBJECT

public:
    explicit DaemonOutageBanner(const DaemonOutageNotice& notice, QWidget* parent = nullptr);

    QString titleText() const;
    QString detailText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    const DaemonOutageNotice& notice_;
    uikit::KitLabel* title_ = nullptr;
    uikit::KitLabel* detail_ = nullptr;
    base::Subscription changes_;
};

}  // namespace quillmar::shell
