#pragma once

#include <QDialog>
#include <QPointer>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Base/Subscription.h"
#include "Quillmar/UIKit/KitEnvironment.h"
#include "Quillmar/Utilities/InputRuntime/UtilityKeyboardCleaningState.h"
#include "Quillmar/Utilities/Views/WorkbenchAreaCards.h"
#include "platform/core/Clock.h"

class QAbstractButton;
class QTimer;

namespace quillmar::uikit {
class KitLabel;
}  // namespace quillmar::uikit

namespace quillmar::utilities::views {

// The keyboard-cleaning lockout as the workbench pages show and end it; main queue, the stop
// returns at once and its outcome arrives as the published state.
class UtilityKeyboardLockout {
public:
    virtual ~UtilityKeyboardLockout() = default;

    virtual const base::Published<input::UtilityKeyboardCleaningState>& cleaningState() const = 0;
    // Ends a pending or running lockout; nothing when there is none.
    virtual void stopKeyboardCleaning() = 0;
};

// Counts down to the keyboard lockout and through it, with the way to stop it. It cannot be
// dismissed otherwise; it closes once the lockout reports idle, and it ends a lockout that
// outlives its announced end without that report.
class UtilityKeyboardCleaningOverlay : public QDialog {
    Q_OBJECT

public:
    UtilityKeyboardCleaningOverlay(UtilityKeyboardLockout& lockout, const platform::Clock& clock,
                                   const uikit::KitEnvironment& kit, QWidget* parent = nullptr);
    ~UtilityKeyboardCleaningOverlay() override;

    uikit::KitLabel* title() const { return title_; }
    uikit::KitLabel* count() const { return count_; }
    uikit::KitLabel* explanation() const { return explanation_; }
    QAbstractButton* stopButton() const { return stop_; }
    // One redraw, as the timer makes ten times a second.
    void tick();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    UtilityKeyboardLockout& lockout_;
    const platform::Clock& clock_;
    const uikit::KitEnvironment& kit_;
    uikit::KitLabel* title_;
    uikit::KitLabel* count_;
    uikit::KitLabel* explanation_;
    uikit::KitLabel* note_;
    uikit::KitLabel* secondNote_;
    QAbstractButton* stop_;
    QTimer* timer_;
    bool closing_ = false;
    // A change of language is told at once, not at the next of the timer's redraws.
    base::Subscription language_;
};

// The lockout's overlay over one workbench page: it comes up while a lockout is pending or
// running, whatever category the page shows, and goes when the lockout is over.
class KeyboardLockoutCards final : public WorkbenchPageCards {
public:
    KeyboardLockoutCards(UtilityKeyboardLockout& lockout, const WorkbenchCardsContext& context);

    std::vector<QWidget*> above(UtilityWorkbenchCategory category) override;

    // None while no lockout is pending or running.
    UtilityKeyboardCleaningOverlay* cleaningOverlay() const { return overlay_; }

private:
    void follow();

    UtilityKeyboardLockout& lockout_;
    const uikit::KitEnvironment& kit_;
    const platform::Clock& clock_;
    QWidget& page_;
    QPointer<UtilityKeyboardCleaningOverlay> overlay_;
    base::Subscription subscription_;
};

}  // namespace quillmar::utilities::views
