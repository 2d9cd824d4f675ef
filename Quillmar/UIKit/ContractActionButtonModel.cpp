/*
 * Decides what the action button shows and whether a press does anything. The look is computed
 * from the current fields at each call, so a setter shows only once the owner asks for it again.
 */
#include "Quillmar/UIKit/ContractActionButtonModel.h"

#include "Quillmar/UIKit/ContractText.h"
#include "Quillmar/UIKit/DS.h"

namespace quillmar::uikit {

std::string ContractActionButtonModel::title() const {
    return ContractText::display(title_, environment_);
}

ButtonLook ContractActionButtonModel::look() const {
    ButtonLook look{
        .title = title(),
        .systemImage = systemImage_,
        .symbolPlacement = ButtonLook::SymbolPlacement::leading,
        .titleFont = FontToken{.size = 12},
        .symbolFont = FontToken{.size = 12},
        .titleFit = TextFit::oneLine(0.8),
        .content = DynamicColor::white(),
        .fill = color_,
        .outline = DynamicColor::white().opacity(0.14),
        .outlineWidth = 1,
        .shadow = ButtonLook::Shadow{.color = color_.opacity(0.16), .blurRadius = 6, .offsetX = 0, .offsetY = 2},
        .cornerRadius = 8,
        .horizontalPadding = 10,
        .verticalPadding = 7,
        .spacing = 7,
    };
    // Only colours and shadow are replaced, so fonts, padding and spacing stay the same when the
    // button is switched on or off.
    if (isDisabled_) {
        look.content = DS::textDisabled();
        look.fill = DS::grey().opacity(0.12);
        look.outline = DS::grey().opacity(0.16);
        look.shadow.reset();
    }
    return look;
}

bool ContractActionButtonModel::press() {
    // Tests the flag itself instead of relying on the widget; an empty action returns false, as
    // calling it would throw.
    if (isDisabled_ || !action_) return false;
    action_();
    return true;
}

}  // namespace quillmar::uikit
