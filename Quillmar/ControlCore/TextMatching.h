#pragma once

#include <string>
#include <string_view>

namespace quillmar::controlcore {

// Small text tests the readers share.
namespace TextMatching {

// ASCII letters compared without case ("MacBook" finds "macbookpro18,3").
bool containsIgnoringCase(std::string_view text, std::string_view fragment);

// True when the text has one or more ASCII digits directly followed by "%".
bool hasPercentFigure(std::string_view text);

}  // namespace TextMatching
}  // namespace quillmar::controlcore
