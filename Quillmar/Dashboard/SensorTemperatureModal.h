#pragma once

#include <array>
#include <string>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/ControlCore/SensorReading.h"
#include "Quillmar/Dashboard/DashboardSheet.h"
#include "Quillmar/UIKit/KitEnvironment.h"

class QScrollArea;
class QVBoxLayout;

namespace quillmar::uikit {
class KitLabel;
}

namespace quillmar::dashboard {

class DashboardSheetCard;

// The sheet that lists every temperature sensor the app reads, grouped by part of the
// machine, under three summary tiles (CPU, SSD, battery). With nothing to list it says it is
// waiting for readings. Redrawn from fresh inputs whenever the page hands them over.
class SensorTemperatureModal : public DashboardSheet {
    Q_OBJECT

public:
    static constexpr int kWidth = 680;
    static constexpr int kHeight = 620;

    struct Inputs {
        std::vector<controlcore::SensorReading> sensors;
        std::string cpuText;
        std::string ssdText;
        std::string batteryText;
    };

    SensorTemperatureModal(Inputs inputs, const uikit::KitEnvironment& kit, QWidget* parent = nullptr);

    void setInputs(Inputs inputs);

    // Title and value of the CPU, SSD and battery tiles.
    const std::vector<std::pair<uikit::KitLabel*, uikit::KitLabel*>>& summaryTiles() const { return tiles_; }
    QScrollArea* groupList() const { return scroll_; }
    // Shown in the list's place while there is nothing to list.
    QWidget* emptyCard() const { return empty_; }
    struct GroupView {
        uikit::KitLabel* title;
        uikit::KitLabel* count;
        // Label, key and value of each row.
        std::vector<std::array<uikit::KitLabel*, 3>> rows;
    };
    const std::vector<GroupView>& groups() const { return groups_; }

private:
    void refresh();
    void rebuildGroups(const std::vector<std::vector<std::string>>& shape);

    Inputs inputs_;
    const uikit::KitEnvironment& kit_;
    std::vector<std::pair<uikit::KitLabel*, uikit::KitLabel*>> tiles_;
    std::vector<DashboardSheetCard*> tileCards_;
    QScrollArea* scroll_;
    QVBoxLayout* list_;
    QWidget* empty_;
    uikit::KitLabel* emptyHeading_;
    uikit::KitLabel* emptyExplanation_;
    std::vector<std::vector<std::string>> shape_;  // the keys of each group, as built
    std::vector<GroupView> groups_;
    std::vector<QWidget*> groupCards_;
    base::Subscription language_;
};

}  // namespace quillmar::dashboard
