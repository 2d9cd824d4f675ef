/*
 * Connects the button's model to a widget. Setters that affect the drawing change the model and
 * then call refresh(), which copies look and enabled state to the button; clicks travel the other
 * way, into the model's press(). The language subscription uses the same refresh().
 */
#include "Quillmar/UIKit/ContractActionButton.h"

#include "Quillmar/UIKit/FollowLanguage.h"

namespace quillmar::uikit {

ContractActionButton::ContractActionButton(std::string title, std::string systemImage, DynamicColor color,
                                           bool isDisabled, std::function<void()> action,
                                           const KitEnvironment& environment, QWidget* parent)
    : LookButton(ButtonLook{}, parent),
      model_(std::move(title), std::move(systemImage), color, isDisabled, std::move(action), environment) {
    // Going through the model means a click runs the action set last, not the one given at
    // construction.
    connect(this, &QAbstractButton::clicked, this, [this] { model_.press(); });
    languageSubscription_ = followLanguage(environment, [this] { refresh(); });
}

ContractActionButton::~ContractActionButton() = default;

void ContractActionButton::setTitle(std::string title) {
    model_.setTitle(std::move(title));
    refresh();
}

void ContractActionButton::setSystemImage(std::string systemImage) {
    model_.setSystemImage(std::move(systemImage));
    refresh();
}

void ContractActionButton::setColor(DynamicColor color) {
    model_.setColor(color);
    refresh();
}

void ContractActionButton::setDisabled(bool isDisabled) {
    model_.setDisabled(isDisabled);
    refresh();
}

// Needs no refresh, since neither the look nor the enabled state depends on the action.
void ContractActionButton::setAction(std::function<void()> action) {
    model_.setAction(std::move(action));
}

void ContractActionButton::refresh() {
    setLook(model_.look());
    // The grey look alone would not stop input; disabling the widget makes Qt ignore clicks.
    setEnabled(!model_.isDisabled());
}

}  // namespace quillmar::uikit
