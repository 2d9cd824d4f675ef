/*
 * Keeps a text as a tree of literals, keys and nested parts, and writes it out only when asked.
 * Nothing is translated while the tree is built. Rendering walks it from the leaves up and looks
 * keys up through the caller's function, so the same object can be rendered again in another
 * language.
 */
#include "Quillmar/Utilities/Common/UtilityWorkbenchText.h"

namespace quillmar::workbench {

std::string filledText(std::string_view format, const std::vector<std::string>& values) {
    std::string withValues;
    for (const auto& value : values) {
        const auto at = format.find("%s");
        if (at == std::string_view::npos) break;
        // The value goes straight to the output and the format is cut behind its "%s", so a "%s"
        // inside a value is not filled; "%s of %s" with only "3" gives "3 of %s".
        withValues += std::string(format.substr(0, at)) + value;
        format.remove_prefix(at + 2);
    }
    withValues += std::string(format);
    std::string text;
    for (std::size_t at = 0; at < withValues.size(); ++at) {
        text.push_back(withValues[at]);
        if (withValues[at] == '%' && at + 1 < withValues.size() && withValues[at + 1] == '%') ++at;
    }
    return text;
}

UtilityWorkbenchText UtilityWorkbenchText::key(std::string_view key) {
    UtilityWorkbenchText text{std::string(key)};
    text.kind_ = Kind::key;
    return text;
}

UtilityWorkbenchText UtilityWorkbenchText::filled(UtilityWorkbenchText format,
                                                  std::initializer_list<UtilityWorkbenchText> values) {
    UtilityWorkbenchText text;
    text.kind_ = Kind::filled;
    text.parts_.reserve(values.size() + 1);
    text.parts_.push_back(std::move(format));
    text.parts_.insert(text.parts_.end(), values.begin(), values.end());
    return text;
}

UtilityWorkbenchText& UtilityWorkbenchText::operator+=(UtilityWorkbenchText next) {
    // The first append wraps the old content as part one, even when it is empty; later ones only
    // add, so a, b and c make one flat list of three.
    if (kind_ != Kind::joined) {
        UtilityWorkbenchText first = std::move(*this);
        *this = UtilityWorkbenchText();
        kind_ = Kind::joined;
        parts_.push_back(std::move(first));
    }
    parts_.push_back(std::move(next));
    return *this;
}

std::string UtilityWorkbenchText::rendered(const Translate& tr) const {
    switch (kind_) {
        case Kind::literal:
            return text_;
        case Kind::key:
            return tr(text_);
        case Kind::filled: {
            std::vector<std::string> values;
            values.reserve(parts_.size() - 1);
            for (auto part = parts_.begin() + 1; part != parts_.end(); ++part) values.push_back(part->rendered(tr));
            // The format is rendered too, so a key is translated before its "%s" are filled.
            return filledText(parts_.front().rendered(tr), values);
        }
        case Kind::joined: {
            std::string text;
            for (const auto& part : parts_) text += part.rendered(tr);
            return text;
        }
    }
    return text_;
}

}  // namespace quillmar::workbench
