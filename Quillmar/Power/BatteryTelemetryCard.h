#pragma once

#include <QWidget>
#include <string>

#include "Quillmar/UIKit/DynamicColor.h"

namespace quillmar::uikit {
class KitLabel;
}

namespace quillmar::power {

// The framed card the battery charts draw in: title and subtitle on the left, one large value
// on the right, and the chart, which the card takes ownership of, below.
class BatteryTelemetryCard : public QWidget {
    Q_OBJECT

public:
    static constexpr int minimumCardHeight = 246;

    // The colour inside the frame, which a chart in the card paints under itself to be opaque.
    static const uikit::DynamicColor& surface();

    explicit BatteryTelemetryCard(QWidget* content, QWidget* parent = nullptr);

    // Fills `owner` edge to edge with a card whose content is `plot` over the row `under`,
    // `spacing` apart; the card is the owner's child.
    static BatteryTelemetryCard* fill(QWidget& owner, QWidget* plot, QLayout* under, int spacing);

    void setTexts(const std::string& title, const std::string& value, const std::string& subtitle);
    void setValueColor(const uikit::DynamicColor& color);

    uikit::KitLabel* titleLabel() const { return title_; }
    uikit::KitLabel* subtitleLabel() const { return subtitle_; }
    uikit::KitLabel* valueLabel() const { return value_; }
    QWidget* content() const { return content_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    uikit::KitLabel* title_;
    uikit::KitLabel* subtitle_;
    uikit::KitLabel* value_;
    QWidget* content_;
};

}  // namespace quillmar::power
