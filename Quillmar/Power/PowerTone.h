#pragma once

namespace quillmar::power {

// The design token a power view draws a text or mark in. The models stay free of the UI kit;
// the views turn a tone into the kit's colour.
enum class PowerTone { textPri, textSec, textTer, blue, cyan, green, orange, red, grey };

}  // namespace quillmar::power
