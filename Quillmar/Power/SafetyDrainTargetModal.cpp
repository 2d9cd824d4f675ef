/*
 * Builds the sheet of drain targets and reports the row the user clicks. The constructor makes the
 * layout and one row for each option; retext() refills the texts and rows when the language
 * changes and then refits the height. A click only calls onSelect: the sheet neither closes nor
 * moves its mark by itself. Closing goes through done(), which drops the language subscription and
 * calls onClose.
 */
#include "Quillmar/Power/SafetyDrainTargetModal.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

#include "Quillmar/Power/PowerSheetHeader.h"
#include "Quillmar/UIKit/ContractNote.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/FollowLanguage.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"
#include "Quillmar/UIKit/SystemSymbol.h"

namespace quillmar::power {
namespace {

using uikit::DS;
using uikit::KitLabel;
using uikit::KitTheme;

constexpr int kSymbolSide = 20;
constexpr int kPadding = 14;

}  // namespace

SafetyDrainTargetModal::OptionRow::OptionRow(const SafetyDrainTargetOptions::Option& option, QWidget* parent)
    : QAbstractButton(parent),
      option_(option),
      texts_(new QWidget(this)),
      title_(new KitLabel(DS::body(), DS::textPri(), uikit::TextFit::wrapping())),
      caption_(new KitLabel(DS::caption(), DS::textSec(), uikit::TextFit::wrapping())) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* title = title_;
    auto* caption = caption_;
    // Presses on the texts pass through the labels and reach the row, so the whole face works as
    // one button.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(texts_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(title);
    column->addWidget(caption);
    auto* row = new QHBoxLayout(this);
    // The left margin is 14 + 20 + 12 = 46, which keeps the texts clear of the symbol that
    // paintEvent() draws at x 14 to 34.
    row->setContentsMargins(kPadding + kSymbolSide + 12, kPadding - 2, kPadding, kPadding - 2);
    row->addWidget(texts_);
    // The mark comes only from option_.isSelected, so a click must not toggle a checked state of
    // the button's own.
    setCheckable(false);
    setOption(option);
}

void SafetyDrainTargetModal::OptionRow::setOption(const SafetyDrainTargetOptions::Option& option) {
    option_ = option;
    title_->setPlainText(option.title);
    caption_->setPlainText(option.caption);
    setAccessibleName(QString::fromStdString(option.title));
    setAccessibleDescription(QString::fromStdString(option.caption));
    update();
}

QSize SafetyDrainTargetModal::OptionRow::sizeHint() const {
    return layout()->sizeHint();
}

void SafetyDrainTargetModal::OptionRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath face;
    face.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    const bool selected = option_.isSelected;
    painter.fillPath(face, KitTheme::color(selected ? DS::green().opacity(0.1) : DS::card(), *this));
    if (hasFocus()) {
        painter.setPen(QPen(KitTheme::color(DS::blue(), *this), 2));
        painter.drawPath(face);
    }
    const QRectF symbol(kPadding, (height() - kSymbolSide) / 2.0, kSymbolSide, kSymbolSide);
    uikit::SystemSymbol::paint(painter, symbol, selected ? "checkmark.circle.fill" : "circle",
                               KitTheme::color(selected ? DS::green() : DS::blue(), *this));
}

SafetyDrainTargetModal::SafetyDrainTargetModal(std::int64_t autoTarget, std::optional<std::int64_t> selectedTarget,
                                               Actions actions, const uikit::KitEnvironment& kit, QWidget* parent)
    : QDialog(parent),
      actions_(std::move(actions)),
      kit_(kit),
      autoTarget_(autoTarget),
      selectedTarget_(selectedTarget),
      title_(new KitLabel(DS::cardTitle(), DS::textPri(), uikit::TextFit::wrapping())),
      subtitle_(new KitLabel(DS::body(), DS::textSec(), uikit::TextFit::wrapping())) {
    setFixedWidth(520);
    const auto header = PowerSheetHeader::make(*this, title_, subtitle_);
    close_ = header.close;

    auto* options = new QVBoxLayout;
    options->setSpacing(8);
    for (const auto& option :
         SafetyDrainTargetOptions::options(kit.localizer, kit.language(), autoTarget, selectedTarget)) {
        auto* row = new OptionRow(option);
        // The target is copied into the handler because the list of options is gone after the
        // loop. The automatic choice is passed on as an empty target.
        connect(row, &QAbstractButton::clicked, this, [this, target = option.target] {
            if (actions_.onSelect) actions_.onSelect(target);
        });
        rows_.push_back(row);
        options->addWidget(row);
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addLayout(header.layout);
    column->addLayout(options);
    column->addWidget(new uikit::ContractNote("power.safety_drain.target.note", kit));
    // Comes last because retext() uses close_, the rows and layout(), which have to exist by then.
    languageSubscription_ = uikit::followLanguage(kit_, [this] { retext(); });
}

void SafetyDrainTargetModal::retext() {
    setWindowTitle(QString::fromStdString(kit_.tr("power.safety_drain.target.title")));
    title_->setPlainText(kit_.tr("power.safety_drain.target.title"));
    subtitle_->setPlainText(kit_.tr("power.safety_drain.target.subtitle"));
    close_->setLook({.title = kit_.tr("common.close"), .titleFont = DS::body(), .content = DS::textSec()});
    const auto options =
        SafetyDrainTargetOptions::options(kit_.localizer, kit_.language(), autoTarget_, selectedTarget_);
    // Rows and options are matched by position. That holds because options() gives the same order
    // in each language, so the target captured by a row's click handler still fits its text.
    for (std::size_t index = 0; index < options.size() && index < rows_.size(); ++index)
        rows_[index]->setOption(options[index]);
    fitHeight();
}

// Wrapped texts of another length or language need another height at the sheet's width.
void SafetyDrainTargetModal::fitHeight() {
    // Brings the layout up to date with the new texts before it is measured. The minimum height
    // counts when it is larger, also when the layout has no height for a width and returns -1.
    layout()->activate();
    setFixedHeight(std::max(layout()->totalHeightForWidth(width()), layout()->totalMinimumSize().height()));
}

// The subscription goes first so that no language change refits a closing sheet; it is not renewed
// if the sheet is shown again. onClose comes last, after the dialog has been hidden, and nothing
// here touches the sheet after it.
void SafetyDrainTargetModal::done(int result) {
    languageSubscription_ = {};
    QDialog::done(result);
    if (actions_.onClose) actions_.onClose();
}

void SafetyDrainTargetModal::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), KitTheme::color(DS::bg(), *this));
}

}  // namespace quillmar::power
