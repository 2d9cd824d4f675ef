/*
 * Searches text and JSON values for forbidden substrings. The JSON search walks objects and arrays
 * recursively and hands keys and strings to the plain text search. A string that looks like a JSON
 * document is also parsed and searched, up to a fixed nesting limit. One match ends the search.
 */
#include "daemon/store/DiagnosticContentScanner.h"

#include <algorithm>

namespace quillmar::store {

namespace {

// Payloads hold JSON that may quote further JSON; a few levels cover every real record while
// keeping a hostile chain of quoted documents from recursing without end.
constexpr int kMaxNestedDocuments = 4;

// A cheap test on the first character after JSON whitespace, which spares ordinary texts a parse:
// " [1]" passes, "hello" and a blank text do not.
bool looksLikeJsonDocument(const std::string& text) {
    auto first = text.find_first_not_of(" \t\r\n");
    return first != std::string::npos && (text[first] == '{' || text[first] == '[');
}

}  // namespace

bool DiagnosticContentScanner::containsForbiddenContent(std::string_view text) {
    return std::any_of(kForbiddenPatterns.begin(), kForbiddenPatterns.end(),
                       [&](std::string_view pattern) { return text.find(pattern) != std::string_view::npos; });
}

bool DiagnosticContentScanner::containsForbiddenContent(const nlohmann::json& value) {
    return containsForbiddenContent(value, 0);
}

bool DiagnosticContentScanner::containsForbiddenContent(const nlohmann::json& value, int nestedDocuments) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // The cast selects the substring search, since a std::string converts to a JSON value as
        // well. The raw text is tested before the limit applies, so text at the limit is still
        // searched but no longer parsed.
        if (containsForbiddenContent(std::string_view(text))) return true;
        if (nestedDocuments >= kMaxNestedDocuments || !looksLikeJsonDocument(text)) return false;
        // Parsing without exceptions gives a discarded value for malformed text, which then counts
        // only by its raw search above.
        auto nested = nlohmann::json::parse(text, nullptr, false);
        return !nested.is_discarded() && containsForbiddenContent(nested, nestedDocuments + 1);
    }
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            if (containsForbiddenContent(std::string_view(key))) return true;
            // The count is passed on unchanged, because only parsing a quoted document raises it;
            // plain nesting of objects and arrays does not use up the limit.
            if (containsForbiddenContent(member, nestedDocuments)) return true;
        }
        return false;
    }
    if (value.is_array()) {
        return std::any_of(value.begin(), value.end(), [&](const nlohmann::json& element) {
            return containsForbiddenContent(element, nestedDocuments);
        });
    }
    return false;
}

}  // namespace quillmar::store
