/*
 * Builds the window's left column once, in the constructor, and afterwards changes just its texts
 * and its selection marks. The page buttons and the settings button pass their page id to the
 * router, and the mark comes back through the router's selection subscription, so a page selected
 * elsewhere is marked too. Titles are filled in by position from a fresh SidebarModel, which ties
 * the order of the stored widgets to the order of the model's groups and items.
 */
#include "Quillmar/Shell/QuillmarSidebar.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Quillmar/Shell/PageRouter.h"
#include "Quillmar/Shell/QuillmarIcon.h"
#include "Quillmar/Shell/QuillmarRuntimeEnvironment.h"
#include "Quillmar/Shell/SidebarButton.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"

namespace quillmar::shell {
namespace {

using uikit::DS;
using uikit::KitLabel;
using uikit::KitTheme;
using uikit::TextFit;

constexpr qreal kSidebarCornerRadius = 16;
constexpr qreal kOutlineWidth = 1.2;
constexpr int kIconSide = 26;

// The layout is made without a parent, so the caller has to hand it over with setLayout or
// addLayout, which takes ownership.
QVBoxLayout* column(int spacing, int left, int top, int right, int bottom) {
    auto* layout = new QVBoxLayout;
    layout->setSpacing(spacing);
    layout->setContentsMargins(left, top, right, bottom);
    return layout;
}

}  // namespace

QuillmarSidebar::QuillmarSidebar(PageRouter& router, const uikit::KitEnvironment& kit,
                                 std::function<std::string()> closeLanguage, QuillmarAppChannel channel,
                                 Actions actions, QWidget* parent)
    : QWidget(parent),
      router_(router),
      kit_(kit),
      closeLanguage_(std::move(closeLanguage)),
      actions_(std::move(actions)) {
    setObjectName(QStringLiteral("quillmar-sidebar"));
    setFixedWidth(kWidth);
    auto* stack = column(14, 0, 0, 0, 0);
    setLayout(stack);

    // The brand.
    auto* brand = new QHBoxLayout;
    brand->setContentsMargins(10, 10, 10, 0);
    brand->setSpacing(9);
    auto* icon = new QuillmarIcon;
    icon->setFixedSize(kIconSide, kIconSide);
    productName_ = new KitLabel(uikit::FontToken{.size = 17}, DS::textPri(), TextFit::oneLine(0.72));
    productName_->setPlainText(QuillmarRuntimeEnvironment::productName(channel));
    brand->addWidget(icon);
    brand->addWidget(productName_, 1);
    stack->addLayout(brand);

    // The groups of pages.
    auto* groups = column(18, 8, 0, 8, 0);
    // The titles and buttons are stored in the order they are made, and the buttons of successive
    // groups share one flat list. retranslate() counts through that list to match texts to
    // widgets, so another order here would put titles on the wrong buttons.
    for (const auto& spec : SidebarModel::groupSpecs()) {
        auto* group = column(6, 0, 0, 0, 0);
        auto* title = new KitLabel(DS::caption(), DS::textTer(), TextFit::oneLine());
        title->setContentsMargins(12, 0, 12, 0);
        groupTitles_.push_back(title);
        group->addWidget(title);
        auto* items = column(3, 0, 0, 0, 0);
        for (const auto& item : spec.items) {
            auto* button = new SidebarButton(std::string(item.id));
            button->setSystemImage(std::string(item.systemImage));
            connect(button, &SidebarButton::clicked, this, [this, id = std::string(item.id)] { router_.select(id); });
            pageButtons_.push_back(button);
            items->addWidget(button);
        }
        group->addLayout(items);
        groups->addLayout(group);
    }
    stack->addLayout(groups);
    stack->addSpacing(14);
    // The stretch takes the spare height and so keeps the footer at the bottom; the fixed spacing
    // before it keeps a gap when there is no height to spare.
    stack->addStretch(1);

    // The buttons at the bottom.
    auto* footer = column(8, 8, 0, 8, 10);
    using Action = SidebarFooterButton::Action;
    // This model supplies the actions and images; its titles are left to retranslate(), which
    // finds each button again by its action.
    for (const auto& footerButton : SidebarModel(kit_, closeLanguage_()).footerButtons()) {
        auto* button = new SidebarButton(footerButton.action == Action::settings ? std::string(PageId::settings) : "");
        button->setSystemImage(footerButton.systemImage);
        switch (footerButton.action) {
            case Action::ejectAll:
                // Whether the button is enabled is settled here, once, by the presence of the
                // callback.
                button->setEnabled(static_cast<bool>(actions_.ejectAll));
                connect(button, &SidebarButton::clicked, this, [this] {
                    if (actions_.ejectAll) actions_.ejectAll();
                });
                break;
            case Action::settings:
                connect(button, &SidebarButton::clicked, this,
                        [this] { router_.select(std::string(PageId::settings)); });
                break;
            case Action::closeWindow:
                connect(button, &SidebarButton::clicked, this, [this] {
                    if (actions_.closeWindow) actions_.closeWindow();
                });
                break;
        }
        footer_.emplace_back(footerButton.action, button);
        footer->addWidget(button);
    }
    stack->addLayout(footer);

    // Tab goes through the pages in the order shown, then the bottom buttons.
    QWidget* previous = nullptr;
    // setTabOrder links two widgets at a time, so the first call merely remembers its widget and
    // each later one links it to the one before.
    const auto chain = [&](QWidget* next) {
        if (previous) setTabOrder(previous, next);
        previous = next;
    };
    for (auto* button : pageButtons_) chain(button);
    for (const auto& [action, button] : footer_) chain(button);

    // Both handlers go through the stored labels and buttons, so they are subscribed after those
    // have been built.
    language_ = kit_.selectedLanguage.subscribe([this](const std::string&) { retranslate(); });
    selection_ = router_.selection().subscribe([this](const std::string& pageId) { showSelection(pageId); });
    // The first texts and the first mark are set explicitly, so they do not depend on a
    // subscription reporting its current value.
    retranslate();
    showSelection(router_.current());
}

std::vector<QString> QuillmarSidebar::groupTitles() const {
    std::vector<QString> titles;
    for (const auto* title : groupTitles_) titles.push_back(title->text());
    return titles;
}

// Null when no footer button has this action; retranslate() and showSelection() both check for
// that.
SidebarButton* QuillmarSidebar::footerButton(SidebarFooterButton::Action action) const {
    for (const auto& [kind, button] : footer_) {
        if (kind == action) return button;
    }
    return nullptr;
}

QString QuillmarSidebar::productName() const {
    return productName_->text();
}

// A new model is made for each call, with closeLanguage_ asked again, so the texts follow its
// present answer. A change in that answer alone does not bring about a call.
void QuillmarSidebar::retranslate() {
    const SidebarModel model(kit_, closeLanguage_());
    const auto groups = model.groups();
    std::size_t buttonIndex = 0;
    // The button index runs on across the groups: if the first group has three items, the second
    // group starts at button 3. Both bounds are checked, so a model with more entries than widgets
    // is cut short, and with fewer the remaining widgets keep their old text.
    for (std::size_t index = 0; index < groups.size() && index < groupTitles_.size(); ++index) {
        groupTitles_[index]->setPlainText(groups[index].title.value_or(""));
        for (const auto& item : groups[index].items) {
            if (buttonIndex < pageButtons_.size()) pageButtons_[buttonIndex++]->setTitle(item.title);
        }
    }
    for (const auto& footerButton : model.footerButtons()) {
        if (auto* button = this->footerButton(footerButton.action)) button->setTitle(footerButton.title);
    }
}

// Each button is set, not just the new one, which also clears the earlier mark. An id that belongs
// to no button leaves them all unmarked.
void QuillmarSidebar::showSelection(const std::string& pageId) {
    for (auto* button : pageButtons_) button->setSelected(button->itemId() == pageId);
    if (auto* settings = footerButton(SidebarFooterButton::Action::settings)) {
        settings->setSelected(pageId == PageId::settings);
    }
}

void QuillmarSidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen paints half its width on either side of the path, so the shape is drawn in by 0.6 on
    // each edge. Without that the outer half of the 1.2 outline would fall outside the widget and
    // be cut off.
    const QRectF bounds =
        QRectF(rect()).adjusted(kOutlineWidth / 2, kOutlineWidth / 2, -kOutlineWidth / 2, -kOutlineWidth / 2);
    QPainterPath shape;
    shape.addRoundedRect(bounds, kSidebarCornerRadius, kSidebarCornerRadius);
    // The gradient runs from corner to corner, and its colours are looked up for this widget on
    // each paint instead of being stored, so they can follow a change of appearance.
    QLinearGradient gradient(bounds.topLeft(), bounds.bottomRight());
    gradient.setColorAt(0, KitTheme::color(DS::card(), *this));
    gradient.setColorAt(1, KitTheme::color(DS::interactiveSurface().opacity(0.62), *this));
    painter.fillPath(shape, gradient);
    painter.strokePath(shape, QPen(KitTheme::color(DS::widgetBorder(), *this), kOutlineWidth));
}

}  // namespace quillmar::shell
