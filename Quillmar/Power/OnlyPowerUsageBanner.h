#pragma once

#include <QWidget>
#include <functional>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/UIKit/KitEnvironment.h"

namespace quillmar::uikit {
class KitLabel;
class LookButton;
}  // namespace quillmar::uikit

namespace quillmar::power {

// The power page's invitation to the power-only study: a title, a line of explanation and
// the button that opens the study sheet.
class OnlyPowerUsageBanner : public QWidget {
    Q_OBJECT

public:
    OnlyPowerUsageBanner(std::function<void()> openUsage, const uikit::KitEnvironment& kit, QWidget* parent = nullptr);
    ~OnlyPowerUsageBanner() override;

    uikit::LookButton* openButton() const { return open_; }
    uikit::KitLabel* titleLabel() const { return title_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    const uikit::KitEnvironment& kit_;
    uikit::KitLabel* title_;
    uikit::KitLabel* subtitle_;
    uikit::LookButton* open_;
    base::Subscription languageSubscription_;
};

}  // namespace quillmar::power
