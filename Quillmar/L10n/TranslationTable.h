#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::l10n {

// One built-in table of (key, text) pairs per language, read from its JSON form:
//   {"languages": ["en", "ko", …], "rows": [{"key": "…", "en": "…", "ko": "…"}, …]}
// A row may leave out a language; that language then gets no hit for the key.
class TranslationTable {
public:
    TranslationTable() = default;

    // Never fails: whatever is malformed is left out and described in problems().
    static TranslationTable fromJson(std::string_view json);

    std::optional<std::string_view> text(std::string_view language, std::string_view key) const;

    const std::vector<std::string>& languages() const { return languages_; }
    // Every row's key in table order, duplicates included.
    const std::vector<std::string>& keys() const { return keys_; }
    // Malformed JSON, rows without a key, cells of undeclared languages, empty or
    // non-text cells and repeated keys (the first row of a key wins).
    const std::vector<std::string>& problems() const { return problems_; }

private:
    using Column = std::map<std::string, std::string, std::less<>>;

    std::vector<std::string> languages_;
    std::vector<std::string> keys_;
    std::map<std::string, Column, std::less<>> columns_;
    std::vector<std::string> problems_;
};

}  // namespace quillmar::l10n
