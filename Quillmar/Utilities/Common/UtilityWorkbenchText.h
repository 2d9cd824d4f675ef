#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::workbench {

// A text as the workbench model wrote it, kept so that it can be written again in another
// language: a fixed text (a name, a count, the system's own message), an interface key, a
// format whose "%s" take the values in turn, or texts shown one after the other. Its parts
// may themselves be any of these, so a translated word inside a sentence follows the
// language too.
class UtilityWorkbenchText {
public:
    using Translate = std::function<std::string(std::string_view key)>;

    UtilityWorkbenchText() = default;
    // A fixed text, shown as written in every language. Implicit, so a name or the system's
    // message goes where a status goes.
    UtilityWorkbenchText(std::string literal) : text_(std::move(literal)) {}  // NOLINT(google-explicit-constructor)
    UtilityWorkbenchText(const char* literal) : text_(literal) {}             // NOLINT(google-explicit-constructor)

    static UtilityWorkbenchText key(std::string_view key);
    // Each "%s" of the format in turn replaced by the next value (a "%s" beyond the values
    // stays), then every "%%" turned into "%".
    static UtilityWorkbenchText filled(UtilityWorkbenchText format, std::initializer_list<UtilityWorkbenchText> values);
    UtilityWorkbenchText& operator+=(UtilityWorkbenchText next);

    // The text in the language `tr` looks keys up in.
    std::string rendered(const Translate& tr) const;

    bool operator==(const UtilityWorkbenchText&) const = default;

private:
    enum class Kind { literal, key, filled, joined };

    Kind kind_ = Kind::literal;
    std::string text_;                         // the literal or the key
    std::vector<UtilityWorkbenchText> parts_;  // filled: the format, then the values; joined: in order
};

// The filling rule on texts already written out.
std::string filledText(std::string_view format, const std::vector<std::string>& values);

}  // namespace quillmar::workbench
