#include "Quillmar/L10n/LanguagePack.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace quillmar::l10n {

// Lays the pack out from keys given in order, each followed by its texts. The sizes are
// counted first, so the buffer is allocated once, at its size.
class LanguagePack::Builder {
public:
    explicit Builder(std::size_t bytes) { pack_.bytes_.reserve(bytes); }

    void key(std::string_view name) {
        pack_.keys_.push_back(Key{.name = append(name), .firstText = static_cast<std::uint32_t>(pack_.texts_.size())});
    }

    void text(std::string_view language, std::string_view words) {
        pack_.texts_.push_back(Text{.words = append(words), .language = languageIndex(language)});
        ++pack_.keys_.back().textCount;
    }

    LanguagePack finish() && {
        pack_.keys_.shrink_to_fit();
        pack_.texts_.shrink_to_fit();
        return std::move(pack_);
    }

    // The spans into the buffer are 32-bit.
    static bool fits(std::size_t bytes) { return bytes <= UINT32_MAX; }

private:
    Span append(std::string_view piece) {
        const Span span{.at = static_cast<std::uint32_t>(pack_.bytes_.size()),
                        .size = static_cast<std::uint32_t>(piece.size())};
        pack_.bytes_.append(piece);
        return span;
    }

    std::uint32_t languageIndex(std::string_view language) {
        const auto known = std::find(pack_.languages_.begin(), pack_.languages_.end(), language);
        if (known != pack_.languages_.end()) return static_cast<std::uint32_t>(known - pack_.languages_.begin());
        pack_.languages_.emplace_back(language);
        return static_cast<std::uint32_t>(pack_.languages_.size() - 1);
    }

    LanguagePack pack_;
};

namespace {

// A "strings" object: every value an object whose values are all texts. One value of
// another kind makes the whole object unusable, as the pack's decoding requires.
bool isStringsObject(const nlohmann::json& object) {
    if (!object.is_object()) return false;
    for (const auto& translations : object) {
        if (!translations.is_object()) return false;
        for (const auto& text : translations)
            if (!text.is_string()) return false;
    }
    return true;
}

const nlohmann::json::object_t& pairs(const nlohmann::json& object) {
    return object.get_ref<const nlohmann::json::object_t&>();
}
const LanguagePack::Translations& pairs(const LanguagePack::Translations& translations) {
    return translations;
}
std::string_view words(const nlohmann::json& text) {
    return text.get_ref<const std::string&>();
}
std::string_view words(const std::string& text) {
    return text;
}

// Keys and language codes come in order from either source (a JSON object and the map alike
// keep their keys sorted), as the pack's lookup needs.
template <typename Object>
std::optional<LanguagePack> build(const Object& strings) {
    std::size_t bytes = 0;
    for (const auto& [key, translations] : strings) {
        bytes += key.size();
        for (const auto& [language, text] : pairs(translations)) bytes += words(text).size();
    }
    if (!LanguagePack::Builder::fits(bytes)) return std::nullopt;
    LanguagePack::Builder builder(bytes);
    for (const auto& [key, translations] : strings) {
        builder.key(key);
        for (const auto& [language, text] : pairs(translations)) builder.text(language, words(text));
    }
    return std::move(builder).finish();
}

std::optional<LanguagePack> decodeStrings(const nlohmann::json& object) {
    if (!isStringsObject(object)) return std::nullopt;
    return build(pairs(object));
}

// The pack record: "strings" required, "fallbackLanguage" optional (read, not used).
std::optional<LanguagePack> decodePackFile(const nlohmann::json& document) {
    if (!document.is_object()) return std::nullopt;
    if (auto fallback = document.find("fallbackLanguage");
        fallback != document.end() && !fallback->is_null() && !fallback->is_string()) {
        return std::nullopt;
    }
    auto strings = document.find("strings");
    if (strings == document.end()) return std::nullopt;
    return decodeStrings(*strings);
}

// The pack as it ships, {"fallbackLanguage": "…", "strings": {key: {language: text}}}, read
// straight into its tables: the whole document built as a tree first took most of the pack's
// load (half a megabyte, ten thousand texts), which the window's first texts wait for. Only
// that plain shape is read here (texts with the simple escapes, in well-formed UTF-8, no key
// twice); anything else is left to the general decoder, which gives every other shape its
// meaning.
class PlainPackReader {
public:
    explicit PlainPackReader(std::string_view json) : json_(json) {}

    std::optional<LanguagePack> read() {
        bool sawStrings = false;
        bool sawFallback = false;
        if (!take('{')) return std::nullopt;
        do {
            std::string_view name;
            if (!string(name) || !take(':')) return std::nullopt;
            if (name == "strings" && !sawStrings) {
                sawStrings = true;
                if (!strings()) return std::nullopt;
            } else if (name == "fallbackLanguage" && !sawFallback) {
                sawFallback = true;
                std::string_view ignored;
                if (!literal("null") && !string(ignored)) return std::nullopt;
            } else {
                return std::nullopt;
            }
        } while (take(','));
        if (!take('}') || !sawStrings) return std::nullopt;
        skipSpace();
        if (at_ != json_.size()) return std::nullopt;
        return build();
    }

private:
    struct Entry {
        std::string_view key;
        std::vector<std::pair<std::string_view, std::string_view>> texts;
    };

    bool strings() {
        if (!take('{')) return false;
        if (take('}')) return true;
        do {
            Entry entry;
            if (!string(entry.key) || !take(':') || !take('{')) return false;
            if (!take('}')) {
                do {
                    std::string_view language;
                    std::string_view words;
                    if (!string(language) || !take(':') || !string(words)) return false;
                    entry.texts.emplace_back(language, words);
                } while (take(','));
                if (!take('}')) return false;
            }
            entries_.push_back(std::move(entry));
        } while (take(','));
        return take('}');
    }

    // The tables want keys and languages in order, each once.
    std::optional<LanguagePack> build() {
        const auto byName = [](const auto& a, const auto& b) { return a.first < b.first; };
        std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
        std::size_t bytes = 0;
        for (std::size_t at = 0; at < entries_.size(); ++at) {
            if (at > 0 && entries_[at - 1].key == entries_[at].key) return std::nullopt;
            auto& texts = entries_[at].texts;
            std::sort(texts.begin(), texts.end(), byName);
            for (std::size_t text = 0; text < texts.size(); ++text) {
                if (text > 0 && texts[text - 1].first == texts[text].first) return std::nullopt;
                bytes += texts[text].second.size();
            }
            bytes += entries_[at].key.size();
        }
        if (!LanguagePack::Builder::fits(bytes)) return std::nullopt;
        LanguagePack::Builder builder(bytes);
        for (const auto& entry : entries_) {
            builder.key(entry.key);
            for (const auto& [language, words] : entry.texts) builder.text(language, words);
        }
        return std::move(builder).finish();
    }

    void skipSpace() {
        while (at_ < json_.size() &&
               (json_[at_] == ' ' || json_[at_] == '\n' || json_[at_] == '\r' || json_[at_] == '\t'))
            ++at_;
    }

    bool take(char wanted) {
        skipSpace();
        if (at_ >= json_.size() || json_[at_] != wanted) return false;
        ++at_;
        return true;
    }

    bool literal(std::string_view word) {
        skipSpace();
        if (json_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    // A text without escapes is a view of the document; one with them is kept decoded.
    bool string(std::string_view& out) {
        if (!take('"')) return false;
        const std::size_t start = at_;
        std::string* decoded = nullptr;
        std::size_t copiedUpTo = start;
        while (at_ < json_.size()) {
            const auto byte = static_cast<unsigned char>(json_[at_]);
            if (byte == '"') {
                if (!decoded) {
                    out = json_.substr(start, at_ - start);
                } else {
                    decoded->append(json_.substr(copiedUpTo, at_ - copiedUpTo));
                    out = *decoded;
                }
                ++at_;
                return true;
            }
            if (byte < 0x20) return false;
            if (byte >= 0x80) {
                const std::size_t length = utf8Length(json_.substr(at_));
                if (length == 0) return false;
                at_ += length;
                continue;
            }
            if (byte != '\\') {
                ++at_;
                continue;
            }
            if (at_ + 1 >= json_.size()) return false;
            const char escaped = unescaped(json_[at_ + 1]);
            if (escaped == 0) return false;
            if (!decoded) decoded = &decoded_.emplace_back();
            decoded->append(json_.substr(copiedUpTo, at_ - copiedUpTo));
            decoded->push_back(escaped);
            at_ += 2;
            copiedUpTo = at_;
        }
        return false;
    }

    // The simple escapes; "\u" and anything unknown are left to the general decoder.
    static char unescaped(char code) {
        switch (code) {
            case '"':
                return '"';
            case '\\':
                return '\\';
            case '/':
                return '/';
            case 'b':
                return '\b';
            case 'f':
                return '\f';
            case 'n':
                return '\n';
            case 'r':
                return '\r';
            case 't':
                return '\t';
            default:
                return 0;
        }
    }

    // The length of the well-formed UTF-8 sequence that starts `text` (no overlong forms, no
    // surrogates, nothing past U+10FFFF), or 0.
    static std::size_t utf8Length(std::string_view text) {
        const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
        const auto follows = [&](std::size_t at, unsigned char low = 0x80, unsigned char high = 0xBF) {
            return at < text.size() && byte(at) >= low && byte(at) <= high;
        };
        const unsigned char lead = byte(0);
        if (lead >= 0xC2 && lead <= 0xDF) return follows(1) ? 2 : 0;
        if (lead >= 0xE0 && lead <= 0xEF) {
            const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
            const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
            return follows(1, low, high) && follows(2) ? 3 : 0;
        }
        if (lead >= 0xF0 && lead <= 0xF4) {
            const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
            const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
            return follows(1, low, high) && follows(2) && follows(3) ? 4 : 0;
        }
        return 0;
    }

    std::string_view json_;
    std::size_t at_ = 0;
    std::vector<Entry> entries_;
    std::deque<std::string> decoded_;
};

std::optional<std::string> readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return content;
}

}  // namespace

LanguagePack::LanguagePack(const Strings& strings) {
    if (auto built = build(strings)) *this = std::move(*built);
}

std::optional<LanguagePack> LanguagePack::parse(std::string_view json) {
    if (auto pack = PlainPackReader(json).read()) return pack;
    const auto document = nlohmann::json::parse(json, nullptr, false);
    if (document.is_discarded()) return std::nullopt;
    if (auto pack = decodePackFile(document)) return pack;
    return decodeStrings(document);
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

const LanguagePack::Key* LanguagePack::find(std::string_view key) const {
    const auto found =
        std::lower_bound(keys_.begin(), keys_.end(), key,
                         [this](const Key& entry, std::string_view wanted) { return view(entry.name) < wanted; });
    return found != keys_.end() && view(found->name) == key ? &*found : nullptr;
}

std::optional<std::string_view> LanguagePack::text(std::string_view key, std::string_view language) const {
    const Key* entry = find(key);
    if (!entry) return std::nullopt;
    for (std::uint32_t at = entry->firstText; at < entry->firstText + entry->textCount; ++at)
        if (languages_[texts_[at].language] == language) return view(texts_[at].words);
    return std::nullopt;
}

std::optional<LanguagePack::Translations> LanguagePack::entry(std::string_view key) const {
    const Key* found = find(key);
    if (!found) return std::nullopt;
    Translations translations;
    for (std::uint32_t at = found->firstText; at < found->firstText + found->textCount; ++at)
        translations.emplace(languages_[texts_[at].language], view(texts_[at].words));
    return translations;
}

LanguagePack::Strings LanguagePack::strings() const {
    Strings strings;
    for (const auto& key : keys_) strings.emplace(view(key.name), *entry(view(key.name)));
    return strings;
}

}  // namespace quillmar::l10n
