#pragma once

namespace quillmar::shared {

// How a reply's members are read. Strictly, as every page but the dashboard reads them: a value
// of another type counts as missing (ReplyFields). Leniently, as the dashboard reads them: a
// value of another kind is converted where that makes sense (LenientReplyFields).
enum class ReplyReading { strict, lenient };

}  // namespace quillmar::shared
