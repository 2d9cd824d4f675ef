/*
 * Stacks an icon over the app's name in one column; the channel is read once, at construction, and
 * decides only the name.
 */
#include "Quillmar/Shell/OnboardingBrandMark.h"

#include <QVBoxLayout>

#include "Quillmar/Shell/QuillmarIcon.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"

namespace quillmar::shell {

OnboardingBrandMark::OnboardingBrandMark(QuillmarAppChannel channel, QWidget* parent) : QWidget(parent) {
    // Constructed with this widget as parent, the layout is installed on it and deleted with it by
    // Qt.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // The sidebar's mark: the shipped icon, or the "wind" symbol on the same surface.
    auto* icon = new QuillmarIcon(this);
    icon->setObjectName("onboarding-brand-icon");
    icon->setFixedSize(62, 62);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto* name = new uikit::KitLabel({.size = 15, .weight = uikit::FontToken::Weight::bold}, uikit::DS::textPri(),
                                     uikit::TextFit::oneLine(), this);
    name->setObjectName("onboarding-brand-name");
    name->setPlainText(std::string(channel == QuillmarAppChannel::debug ? "Quillmar Debug" : "Quillmar"));
    // The item's alignment centres the label as a whole under the icon, so the text needs none.
    column->addWidget(name, 0, Qt::AlignHCenter);
}

}  // namespace quillmar::shell
