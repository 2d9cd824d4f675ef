/*
 * Shows one selectable feature card, with the texts, symbols and colours taken from a
 * FanChoiceCardModel. Choosing it, by the mark button or by a click on the card's face, just calls
 * the select callback; the look changes when the owner answers with setSelected. That rebuilds the
 * model and calls refresh, which passes its values to the child widgets and asks for a repaint.
 * The second button opens a detail modal and leaves the selection alone.
 */
#include "Quillmar/FanCurve/FanChoiceCard.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Quillmar/FanCurve/FanViewColors.h"
#include "Quillmar/UIKit/Binding.h"
#include "Quillmar/UIKit/ButtonLook.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"

namespace quillmar::fanpage {
namespace {

using uikit::ButtonLook;
using uikit::DS;
using uikit::FontToken;
using uikit::KitTheme;

constexpr double kRadius = 12;

ButtonLook markLook(const FanChoiceCardModel& model) {
    return ButtonLook{
        .systemImage = model.markSymbol(),
        .symbolFont = FontToken{.size = 20, .weight = FontToken::Weight::bold},
        .content = FanViewColors::of(model.markColor()),
        .cornerRadius = 10,
    };
}

ButtonLook moreLook(const FanChoiceCardModel& model) {
    return ButtonLook{
        .title = model.moreTitle(),
        .systemImage = "chevron.right",
        .symbolPlacement = ButtonLook::SymbolPlacement::trailing,
        .titleFont = FontToken{.size = 12, .weight = FontToken::Weight::semibold},
        .symbolFont = FontToken{.size = 10, .weight = FontToken::Weight::semibold},
        .content = DS::blue(),
        .cornerRadius = 6,
        .spacing = 4,
    };
}

}  // namespace

// Both buttons start with an empty look and the labels without text; the refresh at the end fills
// them, so it has to come after the children exist.
FanChoiceCard::FanChoiceCard(uikit::FeatureSpec spec, bool isSelected, std::function<void()> select,
                             const uikit::KitEnvironment& kit, QWidget* parent)
    : QWidget(parent),
      kit_(kit),
      model_(std::move(spec), isSelected, kit.localizer, kit.language()),
      select_(std::move(select)),
      mark_(new uikit::LookButton({}, this)),
      title_(new uikit::KitLabel(DS::cardTitle(), DS::textPri(), uikit::TextFit::oneLine(0.82), this)),
      description_(new uikit::KitLabel(DS::body(), DS::textSec(), uikit::TextFit::lines(2), this)),
      notApplied_(new uikit::KitLabel(DS::caption(), DS::red(), uikit::TextFit::lines(2), this)),
      more_(new uikit::LookButton({}, this)) {
    setMinimumHeight(126);
    setCursor(Qt::PointingHandCursor);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(9);
    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    header->addWidget(mark_);
    header->addWidget(title_, 1);
    header->addSpacing(4);
    column->addLayout(header);
    column->addWidget(description_);
    column->addWidget(notApplied_);
    column->addWidget(more_, 0, Qt::AlignLeft);
    // Takes up the extra height when a layout makes the card taller, keeping the content together
    // at the top.
    column->addStretch(1);

    // The card sets no focus policy of its own, so these two buttons are how the keyboard reaches
    // it: Tab stops at the mark to choose and at the other button for details.
    mark_->setFocusPolicy(Qt::StrongFocus);
    more_->setFocusPolicy(Qt::StrongFocus);
    connect(mark_, &QAbstractButton::clicked, this, [this] {
        if (select_) select_();
    });
    connect(more_, &QAbstractButton::clicked, this, [this] { openDetailModal(); });
    refresh();
}

void FanChoiceCard::setSelected(bool isSelected, bool notApplied) {
    // The new model is built completely from the old one's spec before the assignment replaces it.
    model_ = FanChoiceCardModel(model_.spec(), isSelected, kit_.localizer, kit_.language(), notApplied);
    refresh();
}

void FanChoiceCard::refresh() {
    // Rebuilt with the same spec and flags so that the texts follow the language the environment
    // reports now. After a language change a call to refresh is enough, and the selection survives
    // it.
    model_ =
        FanChoiceCardModel(model_.spec(), model_.isSelected(), kit_.localizer, kit_.language(), model_.isNotApplied());
    mark_->setLook(markLook(model_));
    const std::string notApplied = model_.notAppliedText();
    // The mark shows a symbol without a title, so its accessible name has to identify the card.
    // When there is a not-applied text it is appended after the title, since the separate red
    // label is not part of the button.
    mark_->setAccessibleName(
        QString::fromStdString(notApplied.empty() ? model_.title() : model_.title() + " · " + notApplied));
    notApplied_->setPlainText(notApplied);
    // A box layout skips hidden widgets, so an empty text leaves no blank row or doubled spacing
    // between the description and the button below.
    notApplied_->setVisible(!notApplied.empty());
    title_->setPlainText(model_.title());
    description_->setPlainText(model_.description());
    more_->setLook(moreLook(model_));
    // Several cards can carry the same button title, so the card's own title is added to tell them
    // apart when read aloud.
    more_->setAccessibleName(QString::fromStdString(model_.moreTitle() + " · " + model_.title()));
    // The background and outline are painted by the card itself from the model, and changing the
    // children does not repaint them.
    update();
}

void FanChoiceCard::mousePressEvent(QMouseEvent* event) {
    // Taken here, so the release (which chooses) comes back to the card.
    event->setAccepted(event->button() == Qt::LeftButton);
}

void FanChoiceCard::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget that took the press, even when the pointer has left it.
    // The rectangle test therefore lets the user cancel by dragging off the card before letting
    // go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && select_) select_();
    QWidget::mouseReleaseEvent(event);
}

void FanChoiceCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double border = model_.borderWidth();
    // The outline is centred on its path, so the face is drawn in by half the border: with a
    // border of 2 the path lies 1 inside the edge and the stroke covers 0 to 2 without being
    // clipped.
    const QRectF face = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    QPainterPath shape;
    shape.addRoundedRect(face, kRadius, kRadius);
    const bool selected = model_.isSelected();
    // Filled before the outline is drawn, because the fill reaches the middle of the stroke and
    // would cover its inner half.
    painter.fillPath(shape, KitTheme::color(selected ? DS::interactiveSurfaceSelected() : DS::card(), *this));
    const auto outline = selected ? FanViewColors::of(model_.outlineColor()).opacity(0.85) : DS::widgetBorder();
    painter.setPen(QPen(KitTheme::color(outline, *this), border));
    painter.drawPath(shape);
}

void FanChoiceCard::openDetailModal() {
    // A further press while a modal is still held does nothing, so one card does not stack
    // several.
    if (modal_) return;
    // Set before present, because the binding passed to it reads this flag; a read during that
    // call must already find true. The binding's functions use this card's own member, so they
    // depend on the card still existing whenever the modal calls them.
    showModal_ = true;
    modal_ = uikit::DetailModal::present(
        model_.spec(), uikit::Binding<bool>{[this] { return showModal_; }, [this](bool shown) { showModal_ = shown; }},
        this, kit_);
}

}  // namespace quillmar::fanpage
