#pragma once

namespace quillmar::shell {

// The two copies of the app that may be installed side by side: the production app and the
// debug app. They share every line of code and differ only in their bundle identifier.
enum class QuillmarAppChannel { production, debug };

}  // namespace quillmar::shell
