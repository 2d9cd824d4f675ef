/*
 * Reads the bundled release notes and picks the entry for a language. load() measures and reads
 * the file, decode() turns its JSON into a Document and returns it only if isStructurallyValid()
 * agrees, and notes() searches that Document through a list of fallbacks. Decoding is all or
 * nothing: one bad entry rejects the document, whichever language it is in.
 */
#include "Quillmar/Update/QuillmarUpdateReleaseNotes.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <fstream>

#include <nlohmann/json.hpp>

namespace quillmar::settings {
namespace {

using Json = nlohmann::json;

constexpr std::array<std::string_view, 7> kLanguages = {"en", "zh-Hans", "ja", "de", "fr", "zh-Hant", "ko"};

// Lengths are UTF-8 bytes, not characters: at three bytes each, 53 Japanese characters (159 bytes)
// fit a limit of 160 and 54 do not.
bool lengthBetween(const std::string& text, std::size_t minimum, std::size_t maximum) {
    return text.size() >= minimum && text.size() <= maximum;
}

std::optional<std::string> text(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<QuillmarUpdateReleaseNotes::LocalizedNotes> decodeNotes(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    QuillmarUpdateReleaseNotes::LocalizedNotes notes;
    auto title = text(value, "title");
    auto items = value.find("items");
    if (!title || items == value.end() || !items->is_array()) return std::nullopt;
    notes.title = *title;
    for (const auto& item : *items) {
        // One item that is not a string voids the whole entry instead of being skipped.
        if (!item.is_string()) return std::nullopt;
        notes.items.push_back(item.get<std::string>());
    }
    return notes;
}

}  // namespace

bool QuillmarUpdateReleaseNotes::Document::isStructurallyValid() const {
    if (schemaVersion != kSchemaVersion) return false;
    if (version.empty() || bundleVersion.empty()) return false;
    // Languages may be missing, but one outside kLanguages fails the document, so a new language
    // must be added there first.
    for (const auto& [language, entry] : localized) {
        if (std::find(kLanguages.begin(), kLanguages.end(), language) == kLanguages.end()) return false;
        if (!lengthBetween(entry.title, 1, 160)) return false;
        if (entry.items.empty() || entry.items.size() > 6) return false;
        for (const auto& item : entry.items)
            if (!lengthBetween(item, 1, 500)) return false;
    }
    return true;
}

std::optional<QuillmarUpdateReleaseNotes::LocalizedNotes> QuillmarUpdateReleaseNotes::Document::notes(
    std::string_view language) const {
    // Tried in order, the first match wins: "zh-Hant" with only "ja" and "en" present gives "en".
    // Plain "zh" needs its own case because it is not an accepted key.
    std::vector<std::string_view> candidates;
    if (language == "zh")
        candidates = {"zh-Hans", "en"};
    else if (language == "zh-Hant")
        candidates = {"zh-Hant", "zh-Hans", "en"};
    else if (language == "en")
        candidates = {"en"};
    else
        candidates = {language, "en"};
    for (std::string_view candidate : candidates)
        if (auto found = localized.find(std::string(candidate)); found != localized.end()) return found->second;
    return std::nullopt;
}

std::optional<QuillmarUpdateReleaseNotes::Document> QuillmarUpdateReleaseNotes::decode(std::string_view bytes) {
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // line tests.
    const Json document = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    Document decoded;
    auto schema = text(document, "schema_version");
    auto version = text(document, "version");
    auto build = text(document, "bundle_version");
    auto localized = document.find("localized");
    if (!schema || !version || !build || localized == document.end() || !localized->is_object()) return std::nullopt;
    decoded.schemaVersion = *schema;
    decoded.version = *version;
    decoded.bundleVersion = *build;
    for (const auto& [language, value] : localized->items()) {
        auto notes = decodeNotes(value);
        if (!notes) return std::nullopt;
        decoded.localized.emplace(language, std::move(*notes));
    }
    if (!decoded.isStructurallyValid()) return std::nullopt;
    return decoded;
}

std::optional<QuillmarUpdateReleaseNotes::Document> QuillmarUpdateReleaseNotes::load(
    const l10n::ResourceLocator& bundle) {
    auto file = bundle.url("ReleaseNotes", "json");
    if (!file) return std::nullopt;
    struct stat status {};
    // Checked before opening, because a directory has no bytes to read and opening a pipe could
    // block.
    if (::stat(file->c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    const auto size = static_cast<std::size_t>(status.st_size);
    if (size < 1 || size > kMaximumDocumentBytes) return std::nullopt;
    std::ifstream in(*file, std::ios::binary);
    if (!in) return std::nullopt;
    // Never more than the size measured, even if the file grew since.
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    // A file that shrank since it was measured sets only the end and fail bits, so it passes here;
    // the string is then cut to the bytes that arrived, and decode() judges them.
    if (in.bad()) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return decode(bytes);
}

}  // namespace quillmar::settings
