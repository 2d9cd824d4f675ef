/*
 * Makes two kinds of button from a ButtonLook, one a lone symbol and the other text on a filled,
 * outlined ground. Both leave here with an accessible name and strong focus but no click handler,
 * so the caller connects the press.
 */
#include "Quillmar/Utilities/Views/UtilityWorkbenchWidgets.h"

#include <QString>

namespace quillmar::utilities::views {

using uikit::ButtonLook;
using uikit::DS;

uikit::LookButton* closeSymbolButton(const std::string& accessibleName, QWidget* parent) {
    auto* button = new uikit::LookButton(
        ButtonLook{
            .systemImage = "xmark.circle.fill",
            .symbolFont = uikit::FontToken{.size = 18},
            .content = DS::textTer(),
        },
        parent);
    // The look carries no title, so this name is the only wording assistive technology gets from
    // here.
    button->setAccessibleName(QString::fromStdString(accessibleName));
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

uikit::LookButton* plainTextButton(const std::string& title, QWidget* parent, const uikit::DynamicColor& color) {
    auto* button = new uikit::LookButton(
        ButtonLook{
            .title = title,
            .titleFont = uikit::FontToken{.size = 13},
            .content = color,
            .fill = DS::interactiveSurface(),
            .outline = DS::interactiveBorder(),
            .cornerRadius = 7,
            .horizontalPadding = 12,
            .verticalPadding = 6,
            .disabledOpacity = 0.45,
        },
        parent);
    // The visible title doubles as the accessible name.
    button->setAccessibleName(QString::fromStdString(title));
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

}  // namespace quillmar::utilities::views
