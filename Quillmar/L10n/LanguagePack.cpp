/*
 * Turns a JSON language pack into one byte buffer with index tables over it, and answers lookups
 * from those tables. load() tries the candidate files and parse() the accepted JSON shapes, the
 * quick event reader before the general tree. Both readers, and the constructor from a map, end in
 * Builder, which stores keys in the order it gets them. That order must be ascending, because
 * find() does a binary search. Lookups return views into the buffer, while entry() and strings()
 * copy the texts out.
 */
#include "Quillmar/L10n/LanguagePack.h"

#include <algorithm>
#include <cstdint>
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
    // The reserved size is the sum of all key and text lengths; language codes are kept apart in
    // languages_ and are not part of it.
    explicit Builder(std::size_t bytes) { pack_.bytes_.reserve(bytes); }

    // Opens a key whose texts begin at the next free place in texts_. With two texts under the
    // first key and one under the second, firstText is 0 and then 2.
    void key(std::string_view name) {
        pack_.keys_.push_back(Key{.name = append(name), .firstText = static_cast<std::uint32_t>(pack_.texts_.size())});
    }

    // Counts toward the key added last, so key() must have been called before, and a key's texts
    // must all be added before the next key.
    void text(std::string_view language, std::string_view words) {
        pack_.texts_.push_back(Text{.words = append(words), .language = languageIndex(language)});
        ++pack_.keys_.back().textCount;
    }

    // Moves the pack out, so the builder is spent afterwards; callers have to write
    // std::move(builder) to say so.
    LanguagePack finish() && {
        pack_.keys_.shrink_to_fit();
        pack_.texts_.shrink_to_fit();
        return std::move(pack_);
    }

    // The spans into the buffer are 32-bit.
    static bool fits(std::size_t bytes) { return bytes <= UINT32_MAX; }

private:
    // Spans hold offsets instead of pointers, so they stay right when the pack and its buffer are
    // moved. The casts lose nothing as long as the total has passed fits().
    Span append(std::string_view piece) {
        const Span span{.at = static_cast<std::uint32_t>(pack_.bytes_.size()),
                        .size = static_cast<std::uint32_t>(piece.size())};
        pack_.bytes_.append(piece);
        return span;
    }

    // Stores each language code once, in order of first use, and lets the texts refer to it by
    // index. The search is linear, which suits a short list of languages.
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
    // An empty object passes too and gives a pack without keys.
    return true;
}

// The pairs() and words() overloads let build() walk a JSON object and a plain map with the same
// code. The JSON ones throw on a value of another kind, so isStringsObject() has to pass first.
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
    // This pass must count just what the second one appends: {"ok": {"en": "OK", "ko": "확인"}}
    // needs 2 + 2 + 6 = 10 bytes, as each Hangul syllable takes three in UTF-8.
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
    // The member may be absent, null or a text; any other kind rejects the record.
    if (auto fallback = document.find("fallbackLanguage");
        fallback != document.end() && !fallback->is_null() && !fallback->is_string()) {
        return std::nullopt;
    }
    auto strings = document.find("strings");
    if (strings == document.end()) return std::nullopt;
    return decodeStrings(*strings);
}

// The pack as it ships, {"fallbackLanguage": "…", "strings": {key: {language: text}}}, read
// straight into its tables by the JSON library's event reader: the whole document built as a
// tree first took most of the pack's load (half a megabyte, ten thousand texts), which the
// window's first texts wait for. Only that plain shape is read here (no key twice); anything
// else is left to the general decoder, which gives every other shape its meaning.
class PlainPackReader : public nlohmann::json_sax<nlohmann::json> {
public:
    std::optional<LanguagePack> read(std::string_view json) {
        // A handler that returns false ends the parse at once. The second test rejects a document
        // that never had a "strings" member.
        if (!nlohmann::json::sax_parse(json, this) || !sawStrings_) return std::nullopt;
        return build();
    }

    bool null() override { return depth_ == 1 && topKey_ == "fallbackLanguage"; }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t) override { return false; }
    bool number_unsigned(number_unsigned_t) override { return false; }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool binary(binary_t&) override { return false; }
    bool start_array(std::size_t) override { return false; }
    bool end_array() override { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    // At depth 1 only the fallback language may be a text, and its value is dropped. At depth 3
    // the text belongs to the language code that key() has just stored; a text at depth 2 would
    // stand where an object of translations is needed.
    bool string(string_t& value) override {
        if (depth_ == 1) return topKey_ == "fallbackLanguage";
        if (depth_ != 3) return false;
        entries_.back().texts.emplace_back(std::move(language_), std::move(value));
        return true;
    }

    // The depth is raised before the test, so it is that of the object being opened. An object
    // under "fallbackLanguage" and one nested below the translations are both refused.
    bool start_object(std::size_t) override {
        ++depth_;
        return depth_ == 1 || (depth_ == 2 && topKey_ == "strings") || (depth_ == 3 && !entries_.empty());
    }

    bool end_object() override {
        --depth_;
        return true;
    }

    bool key(string_t& name) override {
        switch (depth_) {
            case 1: {
                // An unknown name also selects sawFallback_ here, but the next line refuses it
                // before the flag is set. A repeated member is refused as well.
                bool& seen = name == "strings" ? sawStrings_ : sawFallback_;
                if ((name != "strings" && name != "fallbackLanguage") || seen) return false;
                seen = true;
                topKey_ = std::move(name);
                return true;
            }
            case 2:
                entries_.push_back({std::move(name), {}});
                return true;
            case 3:
                language_ = std::move(name);
                return true;
            default:
                return false;
        }
    }

private:
    struct Entry {
        std::string key;
        std::vector<std::pair<std::string, std::string>> texts;
    };

    // The tables want keys and languages in order, each once.
    std::optional<LanguagePack> build() {
        const auto byName = [](const auto& a, const auto& b) { return a.first < b.first; };
        // Plain byte order, the same order that find() compares by.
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

    // 0 is outside the document, 1 inside the top object, 2 inside "strings" and 3 inside the
    // translations of one key.
    int depth_ = 0;
    std::string topKey_;
    std::string language_;
    bool sawStrings_ = false;
    bool sawFallback_ = false;
    std::vector<Entry> entries_;
};

std::optional<std::string> readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    // The extra parentheses keep this from being read as a function declaration.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return content;
}

}  // namespace

// Strings too large for 32-bit spans leave the pack empty.
LanguagePack::LanguagePack(const Strings& strings) {
    if (auto built = build(strings)) *this = std::move(*built);
}

// Tries the plain shape, then the full record, then a bare strings object. For {"ok": {"en":
// "OK"}} the event reader stops at the unknown member "ok", decodePackFile() finds no "strings",
// and decodeStrings() accepts the document itself.
std::optional<LanguagePack> LanguagePack::parse(std::string_view json) {
    if (auto pack = PlainPackReader().read(json)) return pack;
    const auto document = nlohmann::json::parse(json, nullptr, false);
    if (document.is_discarded()) return std::nullopt;
    if (auto pack = decodePackFile(document)) return pack;
    return decodeStrings(document);
}

// The file directly in the resource folder comes before the one in the subdirectory. The first
// that can be read and parsed supplies the whole pack, with no merging; if none can, the pack is
// empty.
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

// lower_bound gives the first key not below the wanted one, so equality must still be tested: with
// keys "a" and "c", asking for "b" lands on "c" and gives null.
const LanguagePack::Key* LanguagePack::find(std::string_view key) const {
    const auto found =
        std::lower_bound(keys_.begin(), keys_.end(), key,
                         [this](const Key& entry, std::string_view wanted) { return view(entry.name) < wanted; });
    return found != keys_.end() && view(found->name) == key ? &*found : nullptr;
}

// The view points into this pack's buffer and must not outlive it. An unknown key and a missing
// language both give nothing, while an empty translation gives an empty view.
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
    // The key comes from keys_ itself, so entry() finds it and the dereference holds.
    for (const auto& key : keys_) strings.emplace(view(key.name), *entry(view(key.name)));
    return strings;
}

}  // namespace quillmar::l10n
