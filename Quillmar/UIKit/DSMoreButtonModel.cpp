/*
 * Turns a title into a button look with a trailing chevron. Text, face and outline share one blue
 * token at full, 0.09 and 0.18 opacity, so a change to that token recolours them together.
 */
#include "Quillmar/UIKit/DSMoreButtonModel.h"

#include "Quillmar/UIKit/DS.h"

namespace quillmar::uikit {

ButtonLook DSMoreButtonModel::look() const {
    return ButtonLook{
        .title = title_,
        .systemImage = "chevron.right",
        .symbolPlacement = ButtonLook::SymbolPlacement::trailing,
        .titleFont = FontToken{.size = 12},
        .symbolFont = FontToken{.size = 10},
        .titleFit = TextFit::oneLine(),
        .content = DS::blue(),
        .fill = DS::blue().opacity(0.09),
        .outline = DS::blue().opacity(0.18),
        .outlineWidth = 1,
        .cornerRadius = 8,
        .horizontalPadding = 9,
        .verticalPadding = 5,
        .spacing = 5,
    };
}

}  // namespace quillmar::uikit
