#pragma once

#include <QWidget>
#include <optional>
#include <string>

#include "Quillmar/UIKit/DynamicColor.h"

namespace quillmar::shell {

// A rounded box the onboarding draws its cards, rows, pills and symbol tiles on: a fill at an
// opacity, an optional outline, and optionally a system symbol centred in it.
class OnboardingBox : public QWidget {
    Q_OBJECT

public:
    struct Style {
        uikit::DynamicColor fill{};
        double fillOpacity = 1;
        std::optional<uikit::DynamicColor> outline{};
        double outlineOpacity = 1;
        double outlineWidth = 1;
        double cornerRadius = 12;
        std::string symbol{};  // drawn centred when not empty
        uikit::DynamicColor symbolColor{};
        double symbolSize = 16;
    };

    explicit OnboardingBox(Style style, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Style style_;
};

}  // namespace quillmar::shell
