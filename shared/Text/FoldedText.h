#pragma once

#include <string>
#include <string_view>

namespace quillmar::shared {

// A text under full Unicode case folding, folded once so that it can be compared with many
// others ("LM Studio" and "lm studio helper" fold alike, "straße" and "STRASSE" too). Text of
// plain ASCII is folded by lowering A-Z, which is what the full folding does to it, without
// ICU and without the heap for short texts; only other text goes through ICU. Invalid UTF-8
// folds as replacement characters, so it still compares equal to itself.
class FoldedText {
public:
    explicit FoldedText(std::string_view text);

    // Whether `fragment` occurs in this text; an empty fragment occurs nowhere.
    bool contains(const FoldedText& fragment) const;
    // Whether both texts fold to the same text ("Bass" and "BASS").
    bool operator==(const FoldedText& other) const;

private:
    std::u32string wide() const;

    // Which form holds the folded text: `ascii_` when every folded code point is ASCII.
    bool isAscii_ = true;
    std::string ascii_;
    std::u32string folded_;
};

}  // namespace quillmar::shared
