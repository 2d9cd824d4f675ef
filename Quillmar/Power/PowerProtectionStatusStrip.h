#pragma once

#include <QWidget>
#include <vector>

#include "Quillmar/Power/PowerProtectionStripModel.h"
#include "Quillmar/UIKit/KitEnvironment.h"

class QHBoxLayout;

namespace quillmar::uikit {
class KitLabel;
}

namespace quillmar::power {

// The row of tiles under the power panel's sliders: power source, charge limit, charge
// protector, safety drain, heat protection and, when the page shows it, the alerts.
class PowerProtectionStatusStrip : public QWidget {
    Q_OBJECT

public:
    explicit PowerProtectionStatusStrip(const uikit::KitEnvironment& kit, QWidget* parent = nullptr);

    void setInputs(PowerProtectionStripModel::Inputs inputs);
    const PowerProtectionStripModel::Inputs& inputs() const { return inputs_; }
    void refresh();

    struct TileLabels {
        QWidget* tile;
        uikit::KitLabel* title;
        uikit::KitLabel* value;
    };
    const std::vector<TileLabels>& tiles() const { return tiles_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const uikit::KitEnvironment& kit_;
    PowerProtectionStripModel::Inputs inputs_;
    QHBoxLayout* row_;
    std::vector<TileLabels> tiles_;
};

}  // namespace quillmar::power
