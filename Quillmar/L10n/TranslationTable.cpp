/*
 * Turns a table's JSON into one column of cells per language, sorted by key, and answers lookups
 * by finding the language's index and then searching its column by halves. Keys and texts are
 * appended to one shared buffer, and cells refer to them by offset, so growth of the buffer does
 * not disturb earlier cells. A language and its column share an index. Returned views point into
 * the table's buffer and last only as long as it does.
 */
#include "Quillmar/L10n/TranslationTable.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

namespace quillmar::l10n {

TranslationTable TranslationTable::fromJson(std::string_view json) {
    TranslationTable table;
    // With exceptions switched off, malformed input comes back as a discarded value, which the
    // next check turns into a problem entry.
    const auto document = nlohmann::json::parse(json, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        table.problems_.push_back("not a JSON object");
        return table;
    }
    const auto languages = document.find("languages");
    const auto rows = document.find("rows");
    if (languages == document.end() || !languages->is_array() || rows == document.end() || !rows->is_array()) {
        table.problems_.push_back("\"languages\" and \"rows\" must be arrays");
        return table;
    }
    for (const auto& language : *languages) {
        if (!language.is_string()) {
            table.problems_.push_back("a language code is not a text");
            continue;
        }
        table.languages_.push_back(language.get<std::string>());
    }
    // Sized once all languages are accepted, so skipped codes leave no gap in the indexes and the
    // column pointers handed out below stay valid.
    table.columns_.resize(table.languages_.size());
    // A language declared twice has one column, the first, as a lookup by its code finds.
    const auto columnOf = [&table](std::string_view language) -> std::vector<Cell>* {
        const auto found = std::find(table.languages_.begin(), table.languages_.end(), language);
        return found == table.languages_.end() ? nullptr : &table.columns_[found - table.languages_.begin()];
    };

    std::set<std::string, std::less<>> seen;
    for (const auto& row : *rows) {
        const auto key = row.is_object() ? row.find("key") : row.end();
        if (!row.is_object() || key == row.end() || !key->is_string()) {
            table.problems_.push_back("a row without a text \"key\"");
            continue;
        }
        const auto& name = key->get_ref<const std::string&>();
        table.keys_.push_back(name);
        // A repeated key loses its whole row: it cannot fill in languages that the first row left
        // out.
        if (!seen.insert(name).second) {
            table.problems_.push_back("duplicate key \"" + name + "\"");
            continue;
        }
        // The key is stored once, at the row's first usable cell, and shared by all its languages.
        // In an empty buffer, key "ok" with en "OK" and ko "확인" gives the key span 0+2 and the
        // text spans 2+2 and 4+6. A row without usable cells adds no bytes.
        std::optional<Span> keySpan;
        for (const auto& [language, cell] : row.items()) {
            if (language == "key") continue;
            auto* column = columnOf(language);
            if (!column) {
                table.problems_.push_back("\"" + name + "\" has undeclared language \"" + language + "\"");
                continue;
            }
            // Leaving empty texts out makes a lookup report nothing, so the caller can go on to
            // its next source.
            if (!cell.is_string() || cell.get_ref<const std::string&>().empty()) {
                table.problems_.push_back("\"" + name + "\" has no text for \"" + language + "\"");
                continue;
            }
            if (!keySpan) keySpan = table.append(name);
            column->push_back(Cell{.key = *keySpan, .text = table.append(cell.get_ref<const std::string&>())});
        }
    }
    // Sorting must use the same byte order as the search in text(). Keys are unique within a
    // column, so an unstable sort is enough.
    for (auto& column : table.columns_) {
        std::sort(column.begin(), column.end(),
                  [&table](const Cell& a, const Cell& b) { return table.view(a.key) < table.view(b.key); });
        column.shrink_to_fit();
    }
    table.bytes_.shrink_to_fit();
    return table;
}

// The offset is taken before the bytes are added. Offsets and sizes are 32 bits wide, so the
// buffer has to stay below 4 GiB.
TranslationTable::Span TranslationTable::append(std::string_view piece) {
    const Span span{.at = static_cast<std::uint32_t>(bytes_.size()), .size = static_cast<std::uint32_t>(piece.size())};
    bytes_.append(piece);
    return span;
}

std::optional<std::string_view> TranslationTable::text(std::string_view language, std::string_view key) const {
    const auto found = std::find(languages_.begin(), languages_.end(), language);
    if (found == languages_.end()) return std::nullopt;
    const auto& column = columns_[found - languages_.begin()];
    const auto cell =
        std::lower_bound(column.begin(), column.end(), key,
                         [this](const Cell& entry, std::string_view wanted) { return view(entry.key) < wanted; });
    // The search stops at the first key not below the wanted one, which may be another key: with
    // "a" and "c" stored, "b" lands on "c" and must count as a miss.
    if (cell == column.end() || view(cell->key) != key) return std::nullopt;
    return view(cell->text);
}

}  // namespace quillmar::l10n
