#pragma once

#include <optional>
#include <string>

#include "Quillmar/UIKit/DynamicColor.h"
#include "Quillmar/UIKit/FontToken.h"
#include "Quillmar/UIKit/TextFit.h"

namespace quillmar::uikit {

// Everything a kit button draws: a title beside an optional symbol, on an optional rounded
// face with outline and shadow. The button models decide it; `LookButton` only paints it.
struct ButtonLook {
    enum class SymbolPlacement { leading, trailing };

    struct Shadow {
        DynamicColor color{};
        double blurRadius = 0;
        double offsetX = 0;
        double offsetY = 0;

        bool operator==(const Shadow&) const = default;
    };

    std::string title{};
    std::string systemImage{};  // a symbol name ("chevron.right"); empty draws none
    SymbolPlacement symbolPlacement = SymbolPlacement::leading;
    FontToken titleFont{};
    FontToken symbolFont{};
    TextFit titleFit = TextFit::oneLine();
    DynamicColor content{};  // title and symbol
    std::optional<DynamicColor> fill{};
    std::optional<DynamicColor> outline{};
    double outlineWidth = 1;
    std::optional<Shadow> shadow{};
    double cornerRadius = 8;
    double horizontalPadding = 0;
    double verticalPadding = 0;
    double spacing = 0;  // between symbol and title
    double opacity = 1;  // of the whole button
    // Further opacity while the button (or a section around it) is disabled; 1 for looks
    // that draw their disabled state themselves.
    double disabledOpacity = 1;

    bool operator==(const ButtonLook&) const = default;
};

}  // namespace quillmar::uikit
