#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    explicit LanguagePack(const Strings& strings);

    // The pack record {"fallbackLanguage": …, "strings": {…}} or a bare object of the same
    // shape as "strings"; nothing when the text is neither.
    static std::optional<LanguagePack> parse(std::string_view json);

    // The first usable pack file at the resources' root, then in "Localization"; an empty
    // pack when there is none. Unreadable and undecodable files are passed over silently:
    // the built-in tables still serve.
    static LanguagePack load(const ResourceLocator& resources);

    // A key's text in one language; nothing when the pack has none.
    std::optional<std::string_view> text(std::string_view key, std::string_view language) const;

    // Copies of a key's translations and of the whole pack, for tools and checks.
    std::optional<Translations> entry(std::string_view key) const;
    Strings strings() const;
    bool empty() const { return keys_.empty(); }

    // Lays a pack out from its keys in order (how the decoder fills it).
    class Builder;

private:
    // Every key and text lives in one buffer, and the tables below point into it: the pack is
    // kept for the process's life, and a node and an allocation for each of its ten thousand
    // texts would weigh twice the texts themselves.
    struct Span {
        std::uint32_t at = 0;
        std::uint32_t size = 0;
    };
    struct Key {
        Span name;
        std::uint32_t firstText = 0;
        std::uint32_t textCount = 0;
    };
    struct Text {
        Span words;
        std::uint32_t language = 0;
    };

    std::string_view view(Span span) const { return std::string_view(bytes_).substr(span.at, span.size); }
    const Key* find(std::string_view key) const;

    std::string bytes_;
    std::vector<std::string> languages_;
    std::vector<Key> keys_;  // in key order
    std::vector<Text> texts_;
};

}  // namespace quillmar::l10n
