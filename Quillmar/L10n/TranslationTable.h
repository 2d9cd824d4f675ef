#pragma once

#include <cstdint>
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
    // Every key and text lives in one buffer, and each language's cells, sorted by key, point
    // into it: the tables are kept for the process's life, and a map node with copies of its key
    // and text for each cell weighed several times the texts themselves.
    struct Span {
        std::uint32_t at = 0;
        std::uint32_t size = 0;
    };
    struct Cell {
        Span key;
        Span text;
    };

    std::string_view view(Span span) const { return std::string_view(bytes_).substr(span.at, span.size); }
    Span append(std::string_view piece);

    std::vector<std::string> languages_;
    std::vector<std::string> keys_;
    std::string bytes_;
    std::vector<std::vector<Cell>> columns_;  // one for each of `languages_`, by index
    std::vector<std::string> problems_;
};

}  // namespace quillmar::l10n
