#include "Quillmar/L10n/TranslationTable.h"

#include <nlohmann/json.hpp>
#include <set>

namespace quillmar::l10n {

TranslationTable TranslationTable::fromJson(std::string_view json) {
    TranslationTable table;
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
        table.columns_[table.languages_.back()];
    }

    std::set<std::string, std::less<>> seen;
    for (const auto& row : *rows) {
        const auto key = row.is_object() ? row.find("key") : row.end();
        if (!row.is_object() || key == row.end() || !key->is_string()) {
            table.problems_.push_back("a row without a text \"key\"");
            continue;
        }
        const auto& name = key->get_ref<const std::string&>();
        table.keys_.push_back(name);
        if (!seen.insert(name).second) {
            table.problems_.push_back("duplicate key \"" + name + "\"");
            continue;
        }
        for (const auto& [language, cell] : row.items()) {
            if (language == "key") continue;
            auto column = table.columns_.find(language);
            if (column == table.columns_.end()) {
                table.problems_.push_back("\"" + name + "\" has undeclared language \"" + language + "\"");
                continue;
            }
            if (!cell.is_string() || cell.get_ref<const std::string&>().empty()) {
                table.problems_.push_back("\"" + name + "\" has no text for \"" + language + "\"");
                continue;
            }
            column->second.emplace(name, cell.get<std::string>());
        }
    }
    return table;
}

std::optional<std::string_view> TranslationTable::text(std::string_view language, std::string_view key) const {
    auto column = columns_.find(language);
    if (column == columns_.end()) return std::nullopt;
    auto cell = column->second.find(key);
    if (cell == column->second.end()) return std::nullopt;
    return std::string_view(cell->second);
}

}  // namespace quillmar::l10n
