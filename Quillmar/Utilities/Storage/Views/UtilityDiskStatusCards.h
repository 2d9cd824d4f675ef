#pragma once

#include <QWidget>
#include <vector>

#include "Quillmar/Base/Subscription.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Utilities/Storage/UtilityDiskTemperatureModel.h"

class QGridLayout;
class QVBoxLayout;

namespace quillmar::utilities::views {

// One card per mounted external disk: its temperature, power-on hours and health, and, once it
// has been benchmarked, its connection class, speeds and the day of the measurement. Reads the
// disk model only, and asks it for a refresh each time it is shown.
class UtilityDiskStatusCards : public QWidget {
public:
    static constexpr int minimumCardWidth = 280;
    static constexpr int spacing = 12;

    UtilityDiskStatusCards(storage::UtilityDiskTemperatureModel& monitor, const uikit::KitEnvironment& environment,
                           QWidget* parent = nullptr);

    // The cards in the model's order, for tests.
    const std::vector<QWidget*>& cards() const { return cards_; }
    int columns() const { return columns_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void placeCards();
    QWidget* makeCard(const storage::UtilityExternalVolume& volume);

    storage::UtilityDiskTemperatureModel& monitor_;
    const uikit::KitEnvironment& environment_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* body_ = nullptr;
    QGridLayout* grid_ = nullptr;
    std::vector<QWidget*> cards_;
    int columns_ = 1;
    std::vector<base::Subscription> subscriptions_;
};

}  // namespace quillmar::utilities::views
