/*
 * Opens the detail modal of one copy entry and keeps the button's texts in the interface language.
 * The model decides whether a press may open it; the modal then reports its closing through a
 * binding, which frees the model for the next press.
 */
#include "Quillmar/UIKit/UtilityCopyMoreButton.h"

#include "Quillmar/UIKit/DetailModal.h"
#include "Quillmar/UIKit/FollowLanguage.h"

namespace quillmar::uikit {

UtilityCopyMoreButton::UtilityCopyMoreButton(std::int64_t number, const KitEnvironment& environment, QWidget* parent)
    : DSMoreButton({}, {}, parent), model_(number, environment), environment_(environment) {
    setAction([this] {
        if (!model_.press()) return;
        Binding<bool> showing{[this] { return model_.isShowing(); },
                              [this](bool shown) {
                                  if (!shown) model_.dismissed();
                              }};
        modal_ = DetailModal::present(model_.spec(), std::move(showing), this, environment_);
    });
    languageSubscription_ = followLanguage(environment, [this] { refresh(); });
}

UtilityCopyMoreButton::~UtilityCopyMoreButton() {
    // The binding captures this button, so a modal still open is closed before the model goes
    // away.
    if (modal_) modal_->close();
}

void UtilityCopyMoreButton::refresh() {
    setTitle(model_.title());
    setAccessibleName(QString::fromStdString(model_.title()));
}

DetailModal* UtilityCopyMoreButton::detailModal() const {
    return modal_.data();
}

}  // namespace quillmar::uikit
