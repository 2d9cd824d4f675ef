#include "Quillmar/L10n/LanguagePack.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <vector>

namespace quillmar::l10n {
namespace {

// A "strings" object: every value an object whose values are all texts. One value of
// another kind makes the whole object unusable, as the pack's decoding requires.
std::optional<LanguagePack::Strings> decodeStrings(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    LanguagePack::Strings strings;
    for (const auto& [key, translations] : object.items()) {
        if (!translations.is_object()) return std::nullopt;
        LanguagePack::Translations texts;
        for (const auto& [language, text] : translations.items()) {
            if (!text.is_string()) return std::nullopt;
            texts.emplace(language, text.get<std::string>());
        }
        strings.emplace(key, std::move(texts));
    }
    return strings;
}

// The pack record: "strings" required, "fallbackLanguage" optional (read, not used).
std::optional<LanguagePack::Strings> decodePackFile(const nlohmann::json& document) {
    if (!document.is_object()) return std::nullopt;
    if (auto fallback = document.find("fallbackLanguage");
        fallback != document.end() && !fallback->is_null() && !fallback->is_string()) {
        return std::nullopt;
    }
    auto strings = document.find("strings");
    if (strings == document.end()) return std::nullopt;
    return decodeStrings(*strings);
}

std::optional<std::string> readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return content;
}

}  // namespace

std::optional<LanguagePack> LanguagePack::parse(std::string_view json) {
    const auto document = nlohmann::json::parse(json, nullptr, false);
    if (document.is_discarded()) return std::nullopt;
    if (auto strings = decodePackFile(document)) return LanguagePack(std::move(*strings));
    if (auto strings = decodeStrings(document)) return LanguagePack(std::move(*strings));
    return std::nullopt;
}

LanguagePack LanguagePack::load(const ResourceLocator& resources) {
    std::vector<std::filesystem::path> files;
    if (auto file = resources.url(kResourceName, kResourceExtension)) files.push_back(*file);
    if (auto file = resources.url(kResourceName, kResourceExtension, kSubdirectory)) {
        files.push_back(*file);
    }
    for (const auto& file : files) {
        auto content = readFile(file);
        if (!content) continue;
        if (auto pack = parse(*content)) return std::move(*pack);
    }
    return {};
}

const LanguagePack::Translations* LanguagePack::entry(std::string_view key) const {
    auto found = strings_.find(key);
    return found == strings_.end() ? nullptr : &found->second;
}

}  // namespace quillmar::l10n
