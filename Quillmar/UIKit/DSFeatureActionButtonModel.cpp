/*
 * Turns a title, a symbol name and two colours into a complete button look with fixed fonts and
 * spacing.
 */
#include "Quillmar/UIKit/DSFeatureActionButtonModel.h"

namespace quillmar::uikit {

ButtonLook DSFeatureActionButtonModel::look() const {
    // The shadow takes its opacity from the face colour: a face at 0.5 gets a shadow at 0.5 × 0.22
    // = 0.11.
    return ButtonLook{
        .title = title_,
        .systemImage = systemImage_,
        .symbolPlacement = ButtonLook::SymbolPlacement::leading,
        .titleFont = FontToken{.size = 12, .weight = FontToken::Weight::semibold},
        .symbolFont = FontToken{.size = 11, .weight = FontToken::Weight::semibold},
        .titleFit = TextFit::oneLine(),
        .content = foregroundColor_,
        .fill = color_,
        .outline = DynamicColor::white().opacity(0.16),
        .outlineWidth = 1,
        .shadow = ButtonLook::Shadow{.color = color_.opacity(0.22), .blurRadius = 7, .offsetX = 0, .offsetY = 3},
        .cornerRadius = 8,
        .horizontalPadding = 11,
        .verticalPadding = 7,
        .spacing = 6,
    };
}

}  // namespace quillmar::uikit
