#pragma once

namespace quillmar::shell {

// Where the user stands in onboarding; the order matters (the progress row compares phases).
enum class QuillmarOnboardingPhase { language = 0, permissions = 1, complete = 2 };

}  // namespace quillmar::shell
