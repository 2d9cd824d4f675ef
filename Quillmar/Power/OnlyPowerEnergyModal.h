#pragma once

#include <QDialog>
#include <functional>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/Power/OnlyPowerEnergyChart.h"
#include "Quillmar/Power/OnlyPowerEnergyModalModel.h"
#include "Quillmar/UIKit/KitEnvironment.h"

class QGridLayout;

namespace quillmar::uikit {
class KitLabel;
class LookButton;
}  // namespace quillmar::uikit

namespace quillmar::power {

// The power-only study sheet: today's energy chart, nine figures that reflow with the sheet's
// width, and the savings line. It loads the study when shown and every ten seconds while open,
// off the interface's thread; closing it stops the loads.
class OnlyPowerEnergyModal : public QDialog {
    Q_OBJECT

public:
    struct Collaborators {
        OnlyPowerEnergyModalModel::Collaborators model;
        OnlyPowerEnergyChart::StartOfDay startOfDay;
        std::function<void()> onClose;  // the sheet is gone
    };

    OnlyPowerEnergyModal(Collaborators collaborators, const uikit::KitEnvironment& kit, QWidget* parent = nullptr);
    ~OnlyPowerEnergyModal() override;

    OnlyPowerEnergyModalModel& model() { return model_; }
    OnlyPowerEnergyChart* chart() const { return chart_; }
    struct Cell {
        QWidget* cell;
        uikit::KitLabel* value;
        uikit::KitLabel* label;
    };
    const std::vector<Cell>& cells() const { return cells_; }
    uikit::KitLabel* savingsStatus() const { return savingsStatus_; }
    uikit::LookButton* closeButton() const { return close_; }
    int gridColumns() const { return columns_; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void reflow();

    Collaborators c_;
    const uikit::KitEnvironment& kit_;
    OnlyPowerEnergyModalModel model_;
    uikit::KitLabel* title_;
    uikit::KitLabel* subtitle_;
    uikit::LookButton* close_;
    OnlyPowerEnergyChart* chart_;
    QGridLayout* grid_;
    std::vector<Cell> cells_;
    int columns_ = 0;
    uikit::KitLabel* savingsTitle_;
    uikit::KitLabel* savingsStatus_;
    base::Subscription modelSubscription_;
    base::Subscription languageSubscription_;
};

}  // namespace quillmar::power
