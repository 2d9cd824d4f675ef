#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "Quillmar/Dashboard/DashboardStatusCardContent.h"
#include "Quillmar/UIKit/CardSurface.h"
#include "Quillmar/UIKit/KitEnvironment.h"

class QGridLayout;

namespace quillmar::uikit {
class ContractActionButton;
class KitLabel;
}  // namespace quillmar::uikit

namespace quillmar::dashboard {

class DashboardIconTile;

// One of the dashboard's three large cards (fans, battery or power, sleep): an icon, title
// and subtitle, the main value under its caption, a grid of small figures and a button that
// opens the page behind the card. It shows what it is given and nothing else; its button
// does nothing while disabled.
class DashboardStatusCard : public uikit::CardSurface {
    Q_OBJECT

public:
    static constexpr int kMinimumHeight = 232;

    DashboardStatusCard(std::function<void()> action, const uikit::KitEnvironment& kit, QWidget* parent = nullptr);

    void setContent(const DashboardStatusCardContent& content);
    const DashboardStatusCardContent& content() const { return content_; }

    DashboardIconTile* iconTile() const { return icon_; }
    uikit::KitLabel* titleLabel() const { return title_; }
    uikit::KitLabel* subtitleLabel() const { return subtitle_; }
    uikit::KitLabel* primaryLabel() const { return primaryLabel_; }
    uikit::KitLabel* primaryValue() const { return primary_; }
    uikit::ContractActionButton* actionButton() const { return action_; }
    // The (label, value) of each metric tile, in order.
    const std::vector<std::pair<uikit::KitLabel*, uikit::KitLabel*>>& metricTiles() const { return tiles_; }

private:
    void setMetrics(const std::vector<DashboardStatusMetric>& metrics);

    DashboardStatusCardContent content_;
    bool filled_ = false;
    DashboardIconTile* icon_;
    uikit::KitLabel* title_;
    uikit::KitLabel* subtitle_;
    uikit::KitLabel* primaryLabel_;
    uikit::KitLabel* primary_;
    QGridLayout* grid_;
    std::vector<QWidget*> tileWidgets_;
    std::vector<std::pair<uikit::KitLabel*, uikit::KitLabel*>> tiles_;
    uikit::ContractActionButton* action_;
};

}  // namespace quillmar::dashboard
