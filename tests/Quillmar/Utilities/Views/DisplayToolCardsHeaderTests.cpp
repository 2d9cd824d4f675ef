// The display cards' header first and alone, in a unit of its own: it brings everything its
// inline members use, so any page may include it in any order.
#include "Quillmar/Utilities/Displays/Views/DisplayToolCards.h"

#include <gtest/gtest.h>

namespace quillmar::utilities::views {
namespace {

TEST(DisplayToolCardsHeader, CompilesWithNothingBeforeIt) {
    // The modal's accessor turns a guarded pointer into a plain one, which needs the modal's
    // whole class.
    uikit::DetailModal* (DisplayPatternToolView::*accessor)() const = &DisplayPatternToolView::detailModal;
    EXPECT_NE(accessor, nullptr);
}

}  // namespace
}  // namespace quillmar::utilities::views
