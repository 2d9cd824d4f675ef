/*
 * Answers interface text lookups from two futures, one for the language pack and one for the
 * built-in tables, so a lookup may block until loading is done. Lookups by key pass through
 * found(), which tries the pack in every candidate language before any table. A pack text in a
 * later candidate therefore beats a table text in an earlier one. Results are copied into strings,
 * so callers hold nothing that points into the pack or tables.
 */
#include "Quillmar/L10n/Localizer.h"

#include "Quillmar/L10n/L10n.h"
#include "shared/Text/UnicodeText.h"

namespace quillmar::l10n {
namespace {

constexpr std::string_view kCurvePrefix = "curve_";

// The hyphen keeps other codes that begin with the same letters out: "ko-KR" matches, "kok" does
// not.
bool isKoreanInterface(std::string_view lang) {
    return lang == "ko" || lang.starts_with("ko-");
}

// Wraps a value at hand in a fulfilled future, so lookups read it the same way as one still
// loading and get() returns at once.
template <class T>
std::shared_future<T> ready(T value) {
    std::promise<T> promise;
    promise.set_value(std::move(value));
    return promise.get_future().share();
}

}  // namespace

// Only the address of the tables is kept, so they must outlive the Localizer.
Localizer::Localizer(LanguagePack pack, const BuiltInTranslationTables& tables)
    : pack_(ready(std::move(pack))), tables_(ready(&tables)) {}

Localizer::Localizer(std::shared_future<LanguagePack> pending, const BuiltInTranslationTables& tables)
    : pack_(std::move(pending)), tables_(ready(&tables)) {}

Localizer::Localizer(std::shared_future<LanguagePack> pending,
                     std::shared_future<const BuiltInTranslationTables*> tables)
    : pack_(std::move(pending)), tables_(std::move(tables)) {}

std::optional<std::string> Localizer::languagePackValue(std::string_view key, std::string_view lang) const {
    const LanguagePack& pack = pack_.get();
    for (const auto& candidate : L10n::languageCandidates(lang)) {
        // An empty pack text counts as missing, and the search goes on with the next candidate.
        if (auto text = pack.text(key, candidate); text && !text->empty()) return std::string(*text);
    }
    return std::nullopt;
}

std::optional<std::string> Localizer::found(std::string_view key, std::string_view lang) const {
    if (auto text = languagePackValue(key, lang)) return text;
    for (const auto& candidate : L10n::languageCandidates(lang)) {
        if (auto text = tables().sidebar().text(candidate, key)) return std::string(*text);
        if (auto text = tables().main().text(candidate, key)) return std::string(*text);
    }
    return std::nullopt;
}

std::string Localizer::tr(std::string_view key, std::string_view lang) const {
    if (linuxWordings_) {
        std::string variant(key);
        variant += kLinuxSuffix;
        // The variant is searched through all candidates first, so a Linux wording in a later
        // candidate beats the plain wording in an earlier one.
        if (auto text = found(variant, lang)) return std::move(*text);
    }
    if (auto text = found(key, lang)) return std::move(*text);
    if (!isKoreanInterface(lang) && L10n::containsHangul(key)) {
        return tables().koreanFallback().englishFallbackForKoreanLiteral(key);
    }
    return std::string(key);
}

std::string Localizer::displayName(std::string_view identifier, std::string_view lang) const {
    const std::string trimmed = shared::UnicodeText::trimmingWhitespaceAndNewlines(identifier);
    if (trimmed.empty()) return std::string(identifier);

    std::string translated = tr(trimmed, lang);
    // A result equal to the identifier is taken as no translation, because tr() hands back the key
    // when it finds nothing.
    if (translated != trimmed) return translated;

    const std::string lowered = shared::UnicodeText::asciiLowercased(trimmed);
    for (const auto& candidate : L10n::languageCandidates(lang)) {
        if (auto text = tables().displayNames().text(candidate, lowered)) return std::string(*text);
    }
    // The prefix is tested on the lowered copy but cut from the original, which relies on lowering
    // keeping the length. "curve_ease_in" becomes "ease in" before its words are capitalized.
    if (lowered.starts_with(kCurvePrefix)) {
        std::string words(trimmed.substr(kCurvePrefix.size()));
        for (char& c : words) {
            if (c == '_') c = ' ';
        }
        return shared::UnicodeText::capitalizedWords(words);
    }
    return std::string(trimmed);
}

}  // namespace quillmar::l10n
