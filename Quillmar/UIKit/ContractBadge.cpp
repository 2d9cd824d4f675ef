/*
 * Turns a title and a colour into a styled badge. Setters write to the model, then refresh()
 * pushes style and display text from it into the KitBadge base; a language change runs the same
 * refresh(). The model keeps only a reference to the environment, which must outlive the badge.
 */
#include "Quillmar/UIKit/ContractBadge.h"

#include "Quillmar/UIKit/FollowLanguage.h"

namespace quillmar::uikit {
namespace {

KitBadge::Style styleFor(const ContractBadgeModel& model) {
    // The fill is the text colour at 0.14 opacity, so one setColor() changes both.
    return KitBadge::Style{.font = FontToken{.size = 11},
                           .text = model.textColor(),
                           .fill = model.fill(),
                           .horizontalPadding = 8,
                           .verticalPadding = 4,
                           .cornerRadius = 6};
}

}  // namespace

ContractBadge::ContractBadge(std::string title, DynamicColor color, const KitEnvironment& environment, QWidget* parent)
    : KitBadge(KitBadge::Style{}, parent), model_(std::move(title), color, environment) {
    languageSubscription_ = followLanguage(environment, [this] { refresh(); });
}

ContractBadge::~ContractBadge() = default;

void ContractBadge::setTitle(std::string title) {
    model_.setTitle(std::move(title));
    refresh();
}

void ContractBadge::setColor(DynamicColor color) {
    model_.setColor(color);
    refresh();
}

void ContractBadge::refresh() {
    setStyle(styleFor(model_));
    setText(model_.text());
}

}  // namespace quillmar::uikit
