#pragma once

#include <QWidget>

#include "Quillmar/Power/PowerContractPanelModel.h"
#include "Quillmar/UIKit/DynamicColor.h"
#include "Quillmar/UIKit/KitEnvironment.h"

class QSlider;

namespace quillmar::uikit {
class KitLabel;
}

namespace quillmar::power {

// One of the power panel's two slider cards: title, subtitle and value, a slider over the
// card's range in its steps, and the tappable marks under it. The card reports what the user
// does (while dragging, and once on release); values it is given are shown without a report.
class ProtectionSliderCard : public QWidget {
    Q_OBJECT

public:
    enum class Phase { dragging, released };

    ProtectionSliderCard(const PowerContractPanelModel::SliderCard& card, const uikit::KitEnvironment& kit,
                         QWidget* parent = nullptr);

    // Shows a value (and the card's colour for it) without reporting it.
    void setValue(double value, const uikit::DynamicColor& color);
    double value() const { return value_; }
    void refreshTexts();

    QSlider* slider() const { return slider_; }
    uikit::KitLabel* valueLabel() const { return valueLabel_; }
    QWidget* marksStrip() const { return marks_; }
    const PowerContractPanelModel::SliderCard& card() const { return card_; }

signals:
    void valueEdited(double value, ProtectionSliderCard::Phase phase);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double valueAt(int index) const;
    void edited(double value, Phase phase);

    const PowerContractPanelModel::SliderCard& card_;
    const uikit::KitEnvironment& kit_;
    double value_;
    uikit::DynamicColor color_;
    uikit::KitLabel* title_;
    uikit::KitLabel* subtitle_;
    uikit::KitLabel* valueLabel_;
    QSlider* slider_;
    QWidget* marks_;
};

}  // namespace quillmar::power
