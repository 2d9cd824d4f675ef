/*
 * Folds both texts on each call; to test one text against many, keep a FoldedText instead.
 */
#include "shared/Text/TextSearch.h"

#include "shared/Text/FoldedText.h"

namespace quillmar::shared {

bool TextSearch::containsIgnoringCase(std::string_view text, std::string_view fragment) {
    return FoldedText(text).contains(FoldedText(fragment));
}

}  // namespace quillmar::shared
