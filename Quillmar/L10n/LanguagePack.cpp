#include "Quillmar/L10n/LanguagePack.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <vector>

namespace quillmar::l10n {
namespace {

// A "strings" object: every value an object whose values are all texts. One value of
// another kind makes the whole object unusable, as the pack's decoding requires. The texts are
// moved out of the parsed document, which is dropped right after: the pack is read on the way to
// the first frame, and a copy of every text would only slow it and leave the heap fuller.
bool isStringsObject(const nlohmann::json& object) {
    if (!object.is_object()) return false;
    for (const auto& translations : object) {
        if (!translations.is_object()) return false;
        for (const auto& text : translations)
            if (!text.is_string()) return false;
    }
    return true;
}

std::optional<LanguagePack::Strings> decodeStrings(nlohmann::json& object) {
    if (!isStringsObject(object)) return std::nullopt;
    LanguagePack::Strings strings;
    for (auto& [key, translations] : object.items()) {
        LanguagePack::Translations texts;
        for (auto& [language, text] : translations.items())
            texts.emplace_hint(texts.end(), language, std::move(text.get_ref<std::string&>()));
        strings.emplace_hint(strings.end(), key, std::move(texts));
    }
    return strings;
}

// The pack record: "strings" required, "fallbackLanguage" optional (read, not used).
std::optional<LanguagePack::Strings> decodePackFile(nlohmann::json& document) {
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
    auto document = nlohmann::json::parse(json, nullptr, false);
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
