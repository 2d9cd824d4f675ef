/*
 * Holds a model, a click action and an opacity, and rebuilds the button's whole look whenever the
 * model or the opacity changes.
 */
#include "Quillmar/UIKit/DSFeatureActionButton.h"

namespace quillmar::uikit {

DSFeatureActionButton::DSFeatureActionButton(std::string title, std::string systemImage, DynamicColor color,
                                             DynamicColor foregroundColor, std::function<void()> action,
                                             QWidget* parent)
    : LookButton(ButtonLook{}, parent),
      model_(std::move(title), std::move(systemImage), color, foregroundColor),
      action_(std::move(action)) {
    setModel(model_);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_) action_();
    });
}

void DSFeatureActionButton::setModel(DSFeatureActionButtonModel model) {
    model_ = std::move(model);
    ButtonLook look = model_.look();
    // The model knows nothing of opacity, so it is added to every fresh look; otherwise a new
    // model would undim a dimmed button.
    look.opacity = opacity_;
    setLook(look);
}

void DSFeatureActionButton::setOpacity(double opacity) {
    opacity_ = opacity;
    setModel(model_);
}

}  // namespace quillmar::uikit
