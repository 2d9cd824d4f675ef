#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "Quillmar/Dashboard/ActivityPressureCardContent.h"
#include "Quillmar/UIKit/KitEnvironment.h"

class QVBoxLayout;

namespace quillmar::uikit {
class KitLabel;
class LookButton;
}  // namespace quillmar::uikit

namespace quillmar::dashboard {

class PressureStatusRail;

// One card of the system status panel, a fixed 82 points high: the gauge, the title, a
// details button and two columns of labelled figures. Figures that do not fit are cut off
// at the card's edge rather than growing it; each new value shows at once.
class ActivityPressureCard : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 82;

    ActivityPressureCard(std::function<void()> onDetail, const uikit::KitEnvironment& kit, QWidget* parent = nullptr);

    void setContent(const ActivityPressureCardContent& content);
    // Texts that are keys are looked up again (on a change of language).
    void retranslate();
    const ActivityPressureCardContent& content() const { return content_; }

    PressureStatusRail* rail() const { return rail_; }
    uikit::KitLabel* titleLabel() const { return title_; }
    uikit::LookButton* detailButton() const { return details_; }
    struct FigureRow {
        uikit::KitLabel* label;
        uikit::KitLabel* value;
    };
    const std::vector<FigureRow>& leftRows() const { return left_; }
    const std::vector<FigureRow>& rightRows() const { return right_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setFigures(QVBoxLayout* column, std::vector<FigureRow>& rows, const std::vector<PressureMetric>& metrics);

    const uikit::KitEnvironment& kit_;
    ActivityPressureCardContent content_;
    PressureStatusRail* rail_;
    uikit::KitLabel* title_;
    uikit::LookButton* details_;
    QVBoxLayout* leftColumn_;
    QVBoxLayout* rightColumn_;
    std::vector<FigureRow> left_;
    std::vector<FigureRow> right_;
};

}  // namespace quillmar::dashboard
