/*
 * Turns a lockout state and a given time into the overlay's texts and count, and tells when a
 * lockout has outlived its end. Both functions take the time as an argument and keep nothing
 * between calls.
 */
#include "Quillmar/Utilities/Keyboards/Views/KeyboardCleaningPresentation.h"

namespace quillmar::utilities::views::presentation {

CleaningOverlay cleaningOverlay(const input::UtilityKeyboardCleaningState& state, platform::Clock::WallTime now,
                                const Translate& tr) {
    using Phase = input::UtilityKeyboardCleaningState::Phase;
    const bool preparing = state.phase == Phase::preparing;
    CleaningOverlay overlay;
    // Read once for both the large number and the active explanation, so the two agree.
    overlay.count = state.remainingSeconds(now);
    overlay.title = tr(preparing ? "utility.ui.b037e264fd" : "utility.ui.035b7a76f9");
    overlay.countLabel = tr(preparing ? "utility.ui.abf72b94d4" : "utility.ui.d8aa8e8f29");
    overlay.explanation =
        preparing ? tr("utility.ui.cdb8d191d8") : filled(tr("utility.ui.3ef5b01f84"), {std::to_string(overlay.count)});
    overlay.note = tr("utility.ui.d28e0537c8");
    overlay.secondNote = tr("utility.ui.cf00615d20");
    overlay.stopTitle = tr(preparing ? "utility.ui.be87643399" : "utility.ui.5420613720");
    return overlay;
}

bool cleaningOverdue(const input::UtilityKeyboardCleaningState& state, platform::Clock::WallTime now) {
    using Phase = input::UtilityKeyboardCleaningState::Phase;
    switch (state.phase) {
        case Phase::idle:
            return false;
        case Phase::preparing:
            // While preparing, the whole active length still lies ahead of instant, so it is added
            // before the grace.
            return now >= state.instant + cleaningActiveLength + cleaningGrace;
        case Phase::active:
            // Here instant needs only the grace: at second 100 with a grace of 2, second 102
            // itself would already be overdue.
            return now >= state.instant + cleaningGrace;
    }
    return false;
}

}  // namespace quillmar::utilities::views::presentation
