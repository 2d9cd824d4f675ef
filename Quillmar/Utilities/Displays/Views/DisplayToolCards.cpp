/*
 * Builds the display tool cards: one covers and restores displays, the others start a pattern or
 * the adjustment walkthrough on a picked display. The cards hold no display state of their own
 * beyond the last screen list and the selection; clicks go to the controllers, and the values
 * these publish drive the redraw. Texts are set again on each language change. The pattern cards
 * share one layout and one base view, which keeps the selection valid as displays come and go and
 * closes the controller's window when the card leaves the page.
 */
#include "Quillmar/Utilities/Displays/Views/DisplayToolCards.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QScreen>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "Quillmar/L10n/L10n.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/DSFeatureActionButton.h"
#include "Quillmar/UIKit/DSMoreButton.h"
#include "Quillmar/UIKit/DetailModal.h"
#include "Quillmar/UIKit/FollowLanguage.h"
#include "Quillmar/UIKit/KitComboBox.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/LookButton.h"
#include "Quillmar/UIKit/UtilityApprovedCopy.h"
#include "Quillmar/UIKit/UtilityCopyMoreButton.h"
#include "Quillmar/Utilities/Views/DisplayCardParts.h"

namespace quillmar::utilities::views {
namespace {

using uikit::DS;
using uikit::KitLabel;
using uikit::TextFit;

constexpr std::string_view kBlackoutTitleKey = "utility.ui.2071c55906";
constexpr std::string_view kBlackoutSummaryKey = "utility.ui.08c26eea50";
constexpr std::string_view kCoverAllKey = "utility.ui.3fe94b8c43";
constexpr std::string_view kRestoreAllKey = "utility.ui.1fbfaa0f3f";
constexpr std::string_view kCoverKey = "utility.ui.46ed7f0895";
constexpr std::string_view kRestoreKey = "utility.ui.e727491474";
constexpr std::string_view kCoverNamedKey = "display.blackout.row.cover_named";
constexpr std::string_view kRestoreNamedKey = "display.blackout.row.restore_named";
constexpr std::string_view kPickerKey = "utility.ui.49ef70b238";
constexpr std::string_view kCommonMoreKey = "common.more";
constexpr std::string_view kPatternTitleKey = "utility.ui.d96e0fb948";
constexpr std::string_view kPatternSummaryKey = "utility.ui.9b8801b87d";
constexpr std::string_view kPatternActionKey = "utility.ui.5b202474e3";
constexpr std::string_view kAdjustTitleKey = "display.adjust.title";
constexpr std::string_view kAdjustSummaryKey = "display.adjust.summary";
constexpr std::string_view kAdjustActionKey = "display.adjust.measure";

uikit::LookButton* cardButton(const std::string& title, uikit::DynamicColor tint) {
    auto* button = new uikit::LookButton(displayCardButtonLook(title, tint));
    button->setAccessibleName(QString::fromStdString(title));
    return button;
}

// Look and accessible name change together, so a screen reader announces the title that is drawn.
void setButtonTitle(uikit::LookButton& button, const std::string& title, uikit::DynamicColor tint) {
    button.setLook(displayCardButtonLook(title, tint));
    button.setAccessibleName(QString::fromStdString(title));
}

}  // namespace

// The blackout card.

DisplayBlackoutView::DisplayBlackoutView(displays::DisplayBlackoutController& controller,
                                         displays::DisplayToolScreens& screens,
                                         const uikit::KitEnvironment& environment, QWidget* parent)
    : uikit::CardSurface(false, parent), controller_(controller), screenSource_(screens), environment_(environment) {
    auto* card = new QVBoxLayout;
    card->setContentsMargins(16, 16, 16, 16);
    card->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    title_ = new KitLabel(DS::cardTitle(), DS::textPri(), TextFit::wrapping());
    // Both buttons start without a title; refresh() supplies it along with their enabled and
    // visible state.
    coverAll_ = cardButton({}, DS::blue());
    restoreAll_ = cardButton({}, DS::blue());
    header->addWidget(title_, 1, Qt::AlignVCenter);
    header->addWidget(coverAll_, 0, Qt::AlignVCenter);
    header->addWidget(restoreAll_, 0, Qt::AlignVCenter);
    card->addLayout(header);

    summary_ = new KitLabel(DS::body(), DS::textSec(), TextFit::wrapping());
    card->addWidget(summary_);

    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setSpacing(14);
    card->addLayout(rowsLayout_);

    more_ = new uikit::UtilityCopyMoreButton(kCopyNumber, environment_);
    card->addWidget(more_, 0, Qt::AlignLeft);
    setLayout(card);

    connect(coverAll_, &QAbstractButton::clicked, this, [this] { controller_.coverAll(); });
    // Goes by the controller's own window keys rather than the listed screens, so a cover whose
    // display has dropped out of the list is restored too.
    connect(restoreAll_, &QAbstractButton::clicked, this, [this] {
        for (const std::uint32_t id : controller_.windowKeys()) controller_.restore(id);
    });
    watchScreenChanges(*this, [this] { readScreens(); });
    // A change in what is covered redraws from the screens last read; the screen list itself is
    // read again on a screen change or when the card is shown.
    subscriptions_.push_back(controller_.coveredDisplays().subscribe([this](const auto&) { refresh(); }));
    subscriptions_.push_back(uikit::followLanguage(environment_, [this] { refresh(); }));
}

void DisplayBlackoutView::showEvent(QShowEvent* event) {
    uikit::CardSurface::showEvent(event);
    // Reads the screens anew each time the card appears, so the rows start from the current list.
    readScreens();
}

void DisplayBlackoutView::readScreens() {
    screens_ = screenSource_.screens();
    refresh();
}

void DisplayBlackoutView::refresh() {
    title_->setPlainText(
        uikit::UtilityApprovedCopy::text(kCopyNumber, "title", environment_.tr(kBlackoutTitleKey), environment_));
    summary_->setPlainText(
        uikit::UtilityApprovedCopy::text(kCopyNumber, "summary", environment_.tr(kBlackoutSummaryKey), environment_));
    setButtonTitle(*coverAll_, environment_.tr(kCoverAllKey), DS::blue());
    setButtonTitle(*restoreAll_, environment_.tr(kRestoreAllKey), DS::blue());
    // Covering needs at least one screen in the list, and restoring is offered only while
    // something is covered.
    coverAll_->setEnabled(!screens_.empty());
    restoreAll_->setVisible(!controller_.coveredDisplays().value().empty());
    rebuildRows();
}

// Builds the rows from scratch on each refresh. The layout and rows_ are emptied together, because
// rows_ holds plain pointers to widgets inside the rows being cleared.
void DisplayBlackoutView::rebuildRows() {
    clearRows(*rowsLayout_);
    rows_.clear();
    const auto& covered = controller_.coveredDisplays().value();
    for (const auto& screen : screens_) {
        // Covering and restoring both go by id, so a screen without one gets no row.
        if (!screen.id) continue;
        // Copied out because the click handler outlives this loop, and screens_ may be replaced in
        // the meantime.
        const std::uint32_t id = *screen.id;
        const bool isCovered = covered.contains(id);
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* identity = new QHBoxLayout;
        identity->setSpacing(8);
        Row shown{.displayID = id};
        shown.symbol = new DisplaySymbol(screen.builtIn);
        shown.name = new KitLabel(DS::body(), DS::textPri(), TextFit::lines(2));
        shown.name->setPlainText(screen.name);
        identity->addWidget(shown.symbol, 0, Qt::AlignVCenter);
        identity->addWidget(shown.name, 1, Qt::AlignVCenter);
        line->addLayout(identity, 1);
        // A covered display offers restoring in blue; an uncovered one offers covering in the
        // primary text colour.
        shown.button =
            cardButton(environment_.tr(isCovered ? kRestoreKey : kCoverKey), isCovered ? DS::blue() : DS::textPri());
        // The display's name with what the button does to it, in the window's language.
        shown.button->setAccessibleName(QString::fromStdString(
            l10n::L10n::format(environment_.tr(isCovered ? kRestoreNamedKey : kCoverNamedKey), {screen.name})));
        line->addWidget(shown.button, 0, Qt::AlignVCenter);
        connect(shown.button, &QAbstractButton::clicked, this, [this, id] {
            // Asks the controller at the moment of the click instead of trusting the state the row
            // was built with, so the action fits what is covered now.
            if (controller_.coveredDisplays().value().contains(id))
                controller_.restore(id);
            else
                controller_.cover(id);
        });
        rowsLayout_->addWidget(row);
        rows_.push_back(shown);
    }
}

// The shared layout of the pattern cards.

DisplayPatternFeatureCard::DisplayPatternFeatureCard(uikit::Binding<std::optional<std::uint32_t>> selectedDisplay,
                                                     std::function<void()> onMore, std::function<void()> action,
                                                     QWidget* parent)
    : uikit::CardSurface(false, parent), selectedDisplay_(std::move(selectedDisplay)) {
    // Texts on the left take the spare width, the picker and the action button keep their size on
    // the right, and the more button sits below. The titles stay empty until setTexts() is called.
    auto* card = new QVBoxLayout;
    card->setContentsMargins(16, 16, 16, 16);
    card->setSpacing(8);

    auto* main = new QHBoxLayout;
    main->setSpacing(16);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    title_ = new KitLabel(DS::cardTitle(), DS::textPri(), TextFit::wrapping());
    summary_ = new KitLabel(DS::body(), DS::textSec(), TextFit::wrapping());
    summary_->setLineSpacing(4);
    texts->addWidget(title_);
    texts->addWidget(summary_);
    main->addLayout(texts, 1);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(12);
    picker_ = new QComboBox;
    uikit::adoptKitBehaviour(*picker_);
    picker_->setFixedSize(200, 32);
    action_ =
        new uikit::DSFeatureActionButton({}, "play.fill", DS::blue(), uikit::DynamicColor::white(), std::move(action));
    controls->addWidget(picker_, 0, Qt::AlignVCenter);
    controls->addWidget(action_, 0, Qt::AlignVCenter);
    main->addLayout(controls, 0);
    main->setAlignment(controls, Qt::AlignVCenter);
    card->addLayout(main);

    card->addSpacing(4);
    more_ = new uikit::DSMoreButton({}, std::move(onMore));
    card->addWidget(more_, 0, Qt::AlignLeft);
    setLayout(card);

    // This signal comes from a choice by the user and not from setCurrentIndex(), so
    // selectionChanged() can move the picker without writing the selection back.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        // Picker items are added in the order of screens_, so the item's index is also the
        // screen's. With ids 7 and 9 listed, choosing index 1 writes 9.
        if (index >= 0 && index < static_cast<int>(screens_.size()))
            selectedDisplay_.write(screens_[static_cast<std::size_t>(index)].id);
        // Reads the selection back through the binding, so picker, tooltip and button follow the
        // stored value rather than the click.
        selectionChanged();
    });
    selectionChanged();
}

void DisplayPatternFeatureCard::setTexts(const std::string& title, const std::string& summary,
                                         const std::string& actionTitle, const std::string& pickerLabel,
                                         const std::string& moreTitle) {
    title_->setPlainText(title);
    summary_->setPlainText(summary);
    // The button's title is part of its model, so a new title means a whole new model with the
    // same icon and colours.
    action_->setModel(
        uikit::DSFeatureActionButtonModel(actionTitle, "play.fill", DS::blue(), uikit::DynamicColor::white()));
    action_->setAccessibleName(QString::fromStdString(actionTitle));
    picker_->setAccessibleName(QString::fromStdString(pickerLabel));
    more_->setTitle(moreTitle);
    more_->setAccessibleName(QString::fromStdString(moreTitle));
}

// Replaces the list and the picker's items in one go, keeping their positions equal, then puts the
// picker back on the stored selection.
void DisplayPatternFeatureCard::setScreens(std::vector<displays::DisplayPatternScreen> screens) {
    screens_ = std::move(screens);
    // Clearing and filling would otherwise signal index changes that no user made.
    const QSignalBlocker quiet(picker_);
    picker_->clear();
    for (const auto& screen : screens_) picker_->addItem(QString::fromStdString(screen.name), screen.id);
    // Qt makes the first item added to an empty combo box current by itself; this puts the index
    // back to the stored selection, or to -1 without one.
    selectionChanged();
}

// Brings the controls in line with the stored selection and never changes it. With ids 7 and 9
// listed, a selection of 9 gives index 1 and that display's name as tooltip; a selection of 12 or
// none gives index -1 and no tooltip.
void DisplayPatternFeatureCard::selectionChanged() {
    const auto selected = selectedDisplay_.value();
    const auto found = std::find_if(screens_.begin(), screens_.end(),
                                    [&](const auto& screen) { return selected && screen.id == *selected; });
    const QSignalBlocker quiet(picker_);
    if (found == screens_.end()) {
        picker_->setCurrentIndex(-1);
        picker_->setToolTip(QString());
    } else {
        picker_->setCurrentIndex(static_cast<int>(found - screens_.begin()));
        picker_->setToolTip(QString::fromStdString(found->name));
    }
    // Depends on there being a selection, not on finding it in the list; the owning view replaces
    // a selection that is no longer listed.
    action_->setEnabled(selected.has_value());
    action_->setOpacity(selected ? 1.0 : 0.45);
}

// The two pattern cards.

DisplayPatternToolView::DisplayPatternToolView(displays::DisplayPatternController& controller,
                                               const uikit::KitEnvironment& environment, DisplayPatternToolTexts texts,
                                               bool showsError, std::function<void(std::uint32_t)> start,
                                               QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      environment_(environment),
      texts_(std::move(texts)),
      start_(std::move(start)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The card reads and writes selectedDisplay_ through the binding, so the value lives here and
    // the start action below sees what was picked.
    card_ = new DisplayPatternFeatureCard(
        uikit::Binding<std::optional<std::uint32_t>>::to(selectedDisplay_), [this] { openInfo(); },
        [this] {
            if (selectedDisplay_) start_(*selectedDisplay_);
        });
    layout->addWidget(card_);
    // Without error display error_ stays null, which is why retranslate() tests it before calling
    // showError().
    if (showsError) {
        error_ = new KitLabel(DS::body(), DS::red(), TextFit::wrapping());
        layout->addWidget(error_);
        subscriptions_.push_back(controller_.errorMessage().subscribe([this](const auto&) { showError(); }));
        showError();
    }
    subscriptions_.push_back(controller_.screens().subscribe([this](const auto& screens) {
        // The card gets the new list first, so that reconcileSelection() finds its choice among
        // the picker's items.
        card_->setScreens(screens);
        std::vector<std::uint32_t> ids;
        for (const auto& screen : screens) ids.push_back(screen.id);
        // Only a change in the ids or their order touches the selection. A renamed display gives
        // the same ids, so just the picker's text changes.
        if (ids != listedIDs_) {
            listedIDs_ = std::move(ids);
            reconcileSelection();
        }
    }));
    subscriptions_.push_back(environment_.selectedLanguage.subscribe([this](const auto&) { retranslate(); }));
    // The list as it stands; the selection waits until the card is shown.
    card_->setScreens(controller_.screens().value());
    // Recording the ids here keeps a later publication of the same list from counting as a change
    // and selecting a display before the card is shown.
    for (const auto& screen : controller_.screens().value()) listedIDs_.push_back(screen.id);
    retranslate();
}

DisplayPatternToolView::~DisplayPatternToolView() {
    // The sheet is bound to showingInfo_, a member of this view, so it is closed before the view
    // goes.
    if (modal_) modal_->close();
    // Once this destructor has run, the base class's hiding no longer reaches hideEvent() here, so
    // a view destroyed while visible closes the controller itself.
    if (isVisible()) controller_.close();
}

void DisplayPatternToolView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    controller_.refreshScreens();
    // Called outright, because a refresh that brings the same ids leaves the subscription above
    // without a reason to reconcile, and the first showing still needs a selection.
    reconcileSelection();
}

void DisplayPatternToolView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Taken off the page (not a window minimised by the desktop): the tool's window goes too.
    if (!event->spontaneous()) controller_.close();
}

// Keeps a selection that is still listed, otherwise takes the first display, or none if the list
// is empty. With 2 selected, a list of 1, 2, 3 keeps 2; a list of 1, 3 moves to 1; an empty list
// clears it and disables the action.
void DisplayPatternToolView::reconcileSelection() {
    const auto& screens = controller_.screens().value();
    const bool listed = selectedDisplay_ && std::any_of(screens.begin(), screens.end(), [this](const auto& screen) {
                            return screen.id == *selectedDisplay_;
                        });
    if (!listed) selectedDisplay_ = screens.empty() ? std::nullopt : std::optional(screens.front().id);
    // Runs even when the selection stayed, since the list around it may have changed the index it
    // belongs to.
    card_->selectionChanged();
}

// Asks for the title and summary through functions that take the environment, so each call yields
// them in the language current then. An error on display is translated again as well.
void DisplayPatternToolView::retranslate() {
    card_->setTexts(texts_.title(environment_), texts_.summary(environment_), environment_.tr(texts_.actionKey),
                    environment_.tr(kPickerKey), environment_.tr(kCommonMoreKey));
    if (error_) showError();
}

void DisplayPatternToolView::showError() {
    const auto& message = controller_.errorMessage().value();
    // The controller publishes a text key, not a finished sentence, so it can be translated anew
    // after a language change. Without a message the label is emptied and hidden, leaving no blank
    // line.
    error_->setPlainText(message ? environment_.tr(*message) : std::string());
    error_->setVisible(message.has_value());
}

void DisplayPatternToolView::openInfo() {
    // While a sheet is still held, further clicks on the more button open no second one.
    if (modal_) return;
    modal_ = uikit::DetailModal::present(uikit::UtilityApprovedCopy::spec(texts_.copyNumber),
                                         uikit::Binding<bool>::to(showingInfo_), this, environment_);
}

// Starts the test sequence at white on the chosen display and shows the controller's errors below
// the card. The start function holds the controller by reference, so the controller must outlive
// this view.
DisplayTestIntegrationView::DisplayTestIntegrationView(displays::DisplayPatternController& controller,
                                                       const uikit::KitEnvironment& environment, QWidget* parent)
    : DisplayPatternToolView(
          controller, environment,
          {.copyNumber = kCopyNumber,
           .title = [](const uikit::KitEnvironment& kit) { return kit.tr(kPatternTitleKey); },
           .summary =
               [](const uikit::KitEnvironment& kit) {
                   return uikit::UtilityApprovedCopy::text(kCopyNumber, "summary", kit.tr(kPatternSummaryKey), kit);
               },
           .actionKey = std::string(kPatternActionKey)},
          true, [&controller](std::uint32_t id) { controller.show(displays::DisplayTestPattern::white, id); }, parent) {
}

// Starts the walkthrough instead of a pattern, and shows no error line. Title and summary both
// pass through the approved copy, where the test card does so for its summary alone.
DisplayAdjustmentIntegrationView::DisplayAdjustmentIntegrationView(displays::DisplayPatternController& controller,
                                                                   const uikit::KitEnvironment& environment,
                                                                   QWidget* parent)
    : DisplayPatternToolView(
          controller, environment,
          {.copyNumber = kCopyNumber,
           .title =
               [](const uikit::KitEnvironment& kit) {
                   return uikit::UtilityApprovedCopy::text(kCopyNumber, "title", kit.tr(kAdjustTitleKey), kit);
               },
           .summary =
               [](const uikit::KitEnvironment& kit) {
                   return uikit::UtilityApprovedCopy::text(kCopyNumber, "summary", kit.tr(kAdjustSummaryKey), kit);
               },
           .actionKey = std::string(kAdjustActionKey)},
          false,
          [&controller, &environment](std::uint32_t id) {
              // The walkthrough keeps the language chosen now, whatever is chosen later.
              const l10n::Localizer* localizer = &environment.localizer;
              // The translator is handed to the controller and holds the language by value but the
              // localizer by pointer, so the localizer has to live as long as the walkthrough can
              // still ask for text. It captures nothing of this view.
              controller.showAdjustment(id, [localizer, language = environment.language()](std::string_view key) {
                  return localizer->tr(key, language);
              });
          },
          parent) {}

}  // namespace quillmar::utilities::views
