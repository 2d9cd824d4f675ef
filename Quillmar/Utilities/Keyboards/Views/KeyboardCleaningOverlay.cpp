/*
 * Shows a modal countdown while a keyboard lockout is pending or running. KeyboardLockoutCards
 * opens the dialog when the published phase leaves idle and closes it when idle returns; in
 * between, a timer makes the dialog read the state again and redraw its texts. The stop button
 * only asks the lockout to end, and the dialog goes once the state says so. An overdue lockout is
 * the exception: the dialog stops it and closes by itself.
 */
#include "Quillmar/Utilities/Keyboards/Views/KeyboardCleaningOverlay.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <string>

#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/FollowLanguage.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/Utilities/Keyboards/Views/KeyboardCleaningPresentation.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchActionButton.h"

namespace quillmar::utilities::views {

using uikit::DS;
using uikit::FontToken;
using uikit::KitLabel;
using uikit::TextFit;

UtilityKeyboardCleaningOverlay::UtilityKeyboardCleaningOverlay(UtilityKeyboardLockout& lockout,
                                                               const platform::Clock& clock,
                                                               const uikit::KitEnvironment& kit, QWidget* parent)
    : QDialog(parent), lockout_(lockout), clock_(clock), kit_(kit), timer_(new QTimer(this)) {
    // Closing also deletes the dialog, which clears the QPointer in KeyboardLockoutCards and lets
    // the next lockout open a new one.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    setMinimumWidth(460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(18);
    title_ = new KitLabel(FontToken{.size = 20, .weight = FontToken::Weight::bold}, DS::textPri(), TextFit::wrapping(),
                          this);
    count_ = new KitLabel(FontToken{.size = 88, .weight = FontToken::Weight::semibold}, DS::textPri(),
                          TextFit::oneLine(), this);
    explanation_ = new KitLabel(DS::body(), DS::textPri(), TextFit::wrapping(), this);
    note_ = new KitLabel(DS::body(), DS::textSec(), TextFit::wrapping(), this);
    secondNote_ = new KitLabel(FontToken{.size = 12}, DS::textSec(), TextFit::wrapping(), this);
    for (auto* label : {title_, count_, explanation_, note_, secondNote_}) {
        label->setTextAlignment(Qt::AlignHCenter);
        column->addWidget(label);
    }
    auto* stop = new UtilityWorkbenchActionButton("", "", this);
    stop->setObjectName("cleaningStop");
    stop_ = stop;
    // This does not close the dialog; closeEvent refuses until the phase is idle.
    connect(stop_, &QAbstractButton::clicked, this, [this] { lockout_.stopKeyboardCleaning(); });
    column->addWidget(stop_, 0, Qt::AlignHCenter);
    connect(timer_, &QTimer::timeout, this, &UtilityKeyboardCleaningOverlay::tick);
    // In milliseconds: far shorter than a second, so the count follows the clock closely and an
    // overdue lockout is noticed soon.
    timer_->start(100);
    language_ = uikit::followLanguage(kit_, [this] { tick(); });
}

UtilityKeyboardCleaningOverlay::~UtilityKeyboardCleaningOverlay() = default;

void UtilityKeyboardCleaningOverlay::tick() {
    const auto state = lockout_.cleaningState().value();
    const auto now = clock_.now();
    // A lockout that ran past its end without saying so is ended here: the keyboard must
    // never stay locked because a report was lost.
    if (presentation::cleaningOverdue(state, now)) {
        lockout_.stopKeyboardCleaning();
        // Must be set before close(): the phase may not be idle yet, and closeEvent would then
        // refuse.
        closing_ = true;
        close();
        return;
    }
    const auto overlay =
        presentation::cleaningOverlay(state, now, [this](std::string_view key) { return kit_.tr(key); });
    title_->setPlainText(overlay.title);
    count_->setPlainText(std::to_string(overlay.count));
    count_->setAccessibleName(QString::fromStdString(overlay.countLabel));
    explanation_->setPlainText(overlay.explanation);
    note_->setPlainText(overlay.note);
    secondNote_->setPlainText(overlay.secondNote);
    // The cast holds because the constructor puts a UtilityWorkbenchActionButton into stop_, which
    // is declared as the base class.
    static_cast<UtilityWorkbenchActionButton*>(stop_)->setTitle(overlay.stopTitle);
}

void UtilityKeyboardCleaningOverlay::keyPressEvent(QKeyEvent* event) {
    // Escape does not dismiss it: only the stop button, the end of the lockout or the
    // watchdog does.
    if (event->key() == Qt::Key_Escape) {
        // QDialog would answer Escape by rejecting the dialog. Accepting the event also keeps it
        // from going on to the parent.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void UtilityKeyboardCleaningOverlay::closeEvent(QCloseEvent* event) {
    using Phase = input::UtilityKeyboardCleaningState::Phase;
    // Refuses a close from the window system too while a lockout is pending or running, unless
    // tick() has set closing_.
    if (!closing_ && lockout_.cleaningState().value().phase != Phase::idle) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void UtilityKeyboardCleaningOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The colour is looked up at each paint rather than stored.
    painter.fillRect(rect(), uikit::KitTheme::color(DS::card(), *this));
}

KeyboardLockoutCards::KeyboardLockoutCards(UtilityKeyboardLockout& lockout, const WorkbenchCardsContext& context)
    : lockout_(lockout), kit_(context.kit), clock_(context.clock), page_(context.page) {
    subscription_ = lockout_.cleaningState().subscribe([this](const auto&) { follow(); });
    // Covers a lockout already under way when the page is built, without waiting for the next
    // change of state.
    follow();
}

std::vector<QWidget*> KeyboardLockoutCards::above(UtilityWorkbenchCategory /*category*/) {
    // The overlay is a dialog of its own, so it adds no widget to the page's cards.
    return {};
}

void KeyboardLockoutCards::follow() {
    using Phase = input::UtilityKeyboardCleaningState::Phase;
    const bool running = lockout_.cleaningState().value().phase != Phase::idle;
    // Testing overlay_ keeps one dialog from preparing through active: a further report while it
    // is up matches neither branch.
    if (running && !overlay_) {
        overlay_ = new UtilityKeyboardCleaningOverlay(lockout_, clock_, kit_, &page_);
        // open() returns at once, where exec() would hold up the state's report until the dialog
        // ended.
        overlay_->open();
    } else if (!running && overlay_) {
        // The phase is idle by now, so closeEvent lets this through.
        overlay_->close();
    }
}

}  // namespace quillmar::utilities::views
