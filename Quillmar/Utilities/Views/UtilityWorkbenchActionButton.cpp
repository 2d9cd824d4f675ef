/*
 * Keeps a button's look in step with its title and its enabled and pressed states. Each such
 * change ends in restyle(), which computes the whole look anew from the current state.
 */
#include "Quillmar/Utilities/Views/UtilityWorkbenchActionButton.h"

#include "Quillmar/Utilities/Views/UtilityWorkbenchPresentation.h"

namespace quillmar::utilities::views {

UtilityWorkbenchActionButton::UtilityWorkbenchActionButton(std::string title, std::string systemImage, QWidget* parent)
    : LookButton({}, parent), title_(std::move(title)), systemImage_(std::move(systemImage)) {
    // Pressing and releasing cause no change event handled below, so the held-down look follows
    // these two signals.
    connect(this, &QAbstractButton::pressed, this, &UtilityWorkbenchActionButton::restyle);
    connect(this, &QAbstractButton::released, this, &UtilityWorkbenchActionButton::restyle);
    restyle();
}

void UtilityWorkbenchActionButton::setTitle(std::string title) {
    title_ = std::move(title);
    restyle();
}

void UtilityWorkbenchActionButton::changeEvent(QEvent* event) {
    LookButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) restyle();
}

void UtilityWorkbenchActionButton::restyle() {
    setLook(presentation::actionButtonLook(title_, systemImage_, isEnabled(), isDown()));
    setAccessibleName(QString::fromStdString(title_));
}

}  // namespace quillmar::utilities::views
