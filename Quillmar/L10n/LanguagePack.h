#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Quillmar/L10n/ResourceLocator.h"

namespace quillmar::l10n {

// The translations shipped as the resource "QuillmarLanguagePack.json": key → language
// code → text. Read-only once loaded.
class LanguagePack {
public:
    using Translations = std::map<std::string, std::string, std::less<>>;
    using Strings = std::map<std::string, Translations, std::less<>>;

    static constexpr std::string_view kResourceName = "QuillmarLanguagePack";
    static constexpr std::string_view kResourceExtension = "json";
    static constexpr std::string_view kSubdirectory = "Localization";

    LanguagePack() = default;
    explicit LanguagePack(Strings strings) : strings_(std::move(strings)) {}

    // The pack record {"fallbackLanguage": …, "strings": {…}} or a bare object of the same
    // shape as "strings"; nothing when the text is neither.
    static std::optional<LanguagePack> parse(std::string_view json);

    // The first usable pack file at the resources' root, then in "Localization"; an empty
    // pack when there is none. Unreadable and undecodable files are passed over silently:
    // the built-in tables still serve.
    static LanguagePack load(const ResourceLocator& resources);

    // The translations of a key; nothing when the pack does not know it.
    const Translations* entry(std::string_view key) const;

    const Strings& strings() const { return strings_; }
    bool empty() const { return strings_.empty(); }

private:
    Strings strings_;
};

}  // namespace quillmar::l10n
