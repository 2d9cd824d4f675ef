#pragma once

#include <chrono>
#include <string>

#include "Quillmar/Utilities/InputRuntime/UtilityKeyboardCleaningState.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPresentation.h"
#include "platform/core/Clock.h"

// The keyboard lockout overlay's rules, without Qt: what it shows and when it ends a lockout.
namespace quillmar::utilities::views::presentation {

struct CleaningOverlay {
    std::string title;
    long count = 0;
    std::string countLabel;  // for assistive technology
    std::string explanation;
    std::string note;
    std::string secondNote;
    std::string stopTitle;
};
CleaningOverlay cleaningOverlay(const input::UtilityKeyboardCleaningState& state, platform::Clock::WallTime now,
                                const Translate& tr);

// How long after its announced end a lockout may go on without reporting idle before the
// overlay ends it by itself, so a lost report never leaves the keyboard locked.
inline constexpr std::chrono::seconds cleaningGrace{3};
// The longest the lockout runs once it begins.
inline constexpr std::chrono::seconds cleaningActiveLength{30};
// True once the state has outlived what it announced by the grace.
bool cleaningOverdue(const input::UtilityKeyboardCleaningState& state, platform::Clock::WallTime now);

}  // namespace quillmar::utilities::views::presentation
