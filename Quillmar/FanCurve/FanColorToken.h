#pragma once

namespace quillmar::fanpage {

// The design-token colours the fan page's rules choose between; the widgets draw each with
// the UI kit's token of the same name (DS::blue() …).
enum class FanColorToken { blue, cyan, orange, red, green, grey };

}  // namespace quillmar::fanpage
