#pragma once

namespace quillmar::uikit {

// Which of its two values a dynamic colour takes.
enum class Appearance { light, dark };

}  // namespace quillmar::uikit
