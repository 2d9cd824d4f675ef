/*
 * Rebuilds a button's look from each new title and runs a stored action on click.
 */
#include "Quillmar/UIKit/DSMoreButton.h"

namespace quillmar::uikit {

DSMoreButton::DSMoreButton(std::string title, std::function<void()> action, QWidget* parent)
    : LookButton(ButtonLook{}, parent), model_(std::move(title)), action_(std::move(action)) {
    setLook(model_.look());
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Read at click time, so a replaced action applies to the next click.
        if (action_) action_();
    });
}

void DSMoreButton::setTitle(std::string title) {
    model_ = DSMoreButtonModel(std::move(title));
    setLook(model_.look());
}

}  // namespace quillmar::uikit
