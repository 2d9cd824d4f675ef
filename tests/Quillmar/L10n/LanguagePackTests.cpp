/*
 * Checks how LanguagePack turns JSON text, a ready map or a resource folder into texts found by
 * key and language. The parsing tests hand literal JSON to parse and compare strings() or single
 * lookups with what was written; the loading tests put files into a TempDir and go through
 * BundleResources and load. Lookups made through textOf give a marker beginning with '<' on a
 * miss, and the check of the shipped texts depends on that marker. The two tests of the shipped
 * pack read QUILLMAR_L10N_RESOURCES_DIR, so the build has to define it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "tests/support/TempDir.h"

using namespace quillmar::l10n;
using quillmar::testing::TempDir;

namespace {

// Folds both kinds of miss into a readable string, so a failed comparison tells whether the key or
// only the language was absent. A text that is present but empty comes back as "" and not as a
// marker.
std::string textOf(const LanguagePack& pack, const std::string& key, const std::string& lang) {
    const auto entry = pack.entry(key);
    if (!entry) return "<no entry>";
    auto text = entry->find(lang);
    return text == entry->end() ? "<no text>" : text->second;
}

}  // namespace

TEST(LanguagePack, AcceptsThePackRecordAndTheBareObject) {
    auto record = LanguagePack::parse(
        R"({"fallbackLanguage": "en", "strings": {"common.close": {"en": "Close", "ko": "닫기"}}})");
    ASSERT_TRUE(record);
    EXPECT_EQ(textOf(*record, "common.close", "ko"), "닫기");

    auto withoutFallback = LanguagePack::parse(R"({"strings": {"a": {"en": "A"}}})");
    ASSERT_TRUE(withoutFallback);
    EXPECT_EQ(textOf(*withoutFallback, "a", "en"), "A");

    // "common.ok" has no language at all and still counts as a key, hence the size of 2.
    auto bare = LanguagePack::parse(R"({"common.close": {"en": "Close"}, "common.ok": {}})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(textOf(*bare, "common.close", "en"), "Close");
    EXPECT_EQ(bare->strings().size(), 2u);

    // A bare pack may hold a key named "strings"; it is not mistaken for the record.
    auto bareWithStringsKey = LanguagePack::parse(R"({"strings": {"en": "Strings"}})");
    // This text and the one without a fallback both hold a single member named "strings", so only
    // the depth below it tells them apart: there "a" leads to an object, here "en" leads straight
    // to a text.
    ASSERT_TRUE(bareWithStringsKey);
    EXPECT_EQ(textOf(*bareWithStringsKey, "strings", "en"), "Strings");
}

// Every key is found among neighbours that share its beginning, in any script, and only in the
// languages it has; the pack gives back what it was made from.
TEST(LanguagePack, FindsEachKeyAndLanguageItHolds) {
    // "a" begins both "a.b" and "ab", so a lookup that stops at a shared beginning would return
    // the wrong entry. The empty English text of "ab" and the empty entry "z" are values in their
    // own right, not gaps.
    const LanguagePack::Strings strings{
        {"a", {{"en", "A"}, {"ko", "에이"}}},
        {"a.b", {{"en", "A B"}}},
        {"ab", {{"en", ""}, {"ja", "エービー"}}},
        {"배터리", {{"en", "Battery"}, {"ko", "배터리"}, {"zh-Hant", "電池"}}},
        {"z", {}},
    };
    const LanguagePack fromMap(strings);
    // The same entries with keys and languages in reverse order, so equality with the map also
    // shows that the order in the text does not matter.
    const auto fromJson = LanguagePack::parse(
        R"({"z": {}, "배터리": {"zh-Hant": "電池", "ko": "배터리", "en": "Battery"}, "ab": {"ja": "エービー", "en": ""},)"
        R"( "a.b": {"en": "A B"}, "a": {"ko": "에이", "en": "A"}})");
    ASSERT_TRUE(fromJson);
    for (const LanguagePack* pack : {&fromMap, &*fromJson}) {
        EXPECT_EQ(pack->strings(), strings);
        for (const auto& [key, texts] : strings)
            for (const char* lang : {"en", "ko", "ja", "zh-Hant", "de"}) {
                const auto text = pack->text(key, lang);
                const auto expected = texts.find(lang);
                // An empty text is a hit: "ab" in "en" has to give a value holding "", while "ab"
                // in "ko" has to give no value.
                if (expected == texts.end())
                    EXPECT_FALSE(text) << key << " " << lang;
                else
                    EXPECT_EQ(text, expected->second) << key << " " << lang;
            }
        // Near misses: "a." lies between "a" and "a.b", "배" is only the start of a stored key, and
        // the key with a trailing space and "zz" run past the end of one. Matching by prefix or by
        // nearest neighbour would accept some of them.
        for (const char* missing : {"", "a.", "b", "배", "배터리 ", "zz"}) {
            EXPECT_FALSE(pack->entry(missing)) << missing;
            EXPECT_FALSE(pack->text(missing, "en")) << missing;
        }
        EXPECT_EQ(pack->entry("z"), LanguagePack::Translations{});
    }
    EXPECT_TRUE(LanguagePack(LanguagePack::Strings{}).empty());
}

TEST(LanguagePack, RejectsTextsOfEveryOtherShape) {
    // One bad value rejects the whole text instead of being skipped. A fallbackLanguage of 3 fails
    // although its strings are sound, whereas null in that place is accepted in
    // ReadsEveryRecordAsJsonDoes.
    for (const char* json : {
             "",
             "not json",
             "[]",
             R"("text")",
             R"({"a": "text"})",
             R"({"a": {"en": 1}})",
             R"({"a": {"en": null}})",
             R"({"fallbackLanguage": 3, "strings": {"a": {"en": "A"}}})",
             R"({"strings": {"a": {"en": 1}}})",
         }) {
        EXPECT_FALSE(LanguagePack::parse(json)) << json;
    }
}

// The pack record is read without a document tree where it can be; every text means what the
// general JSON reading gives it, whichever way it was read.
TEST(LanguagePack, ReadsEveryRecordAsJsonDoes) {
    struct Case {
        const char* json;
        // No value means that parse has to reject the text; an empty map means that it is accepted
        // and holds no keys.
        std::optional<LanguagePack::Strings> expected;
    };
    const Case cases[] = {
        {R"({"strings": {"b": {"ko": "비", "en": "B"}, "a": {"en": "A"}}, "fallbackLanguage": null})",
         LanguagePack::Strings{{"a", {{"en", "A"}}}, {"b", {{"en", "B"}, {"ko", "비"}}}}},
        {"{\n\t\"fallbackLanguage\" : \"en\" ,\r\n \"strings\" : { \"k\" : { } } }\n",
         LanguagePack::Strings{{"k", {}}}},
        {R"({"strings": {"k": {"en": "a\"b\\c\/d\n\te\r\b\f"}, "q\"uote": {"en": "Q"}}})",
         LanguagePack::Strings{{"k", {{"en", "a\"b\\c/d\n\te\r\b\f"}}}, {"q\"uote", {{"en", "Q"}}}}},
        {R"({"strings": {"k": {"en": "\u00e9 \ud83d\ude00"}}})", LanguagePack::Strings{{"k", {{"en", "é 😀"}}}}},
        // A key or a language given twice keeps the later text, as JSON objects do.
        {R"({"strings": {"k": {"en": "first"}, "k": {"en": "second"}}})",
         LanguagePack::Strings{{"k", {{"en", "second"}}}}},
        {R"({"strings": {"k": {"en": "first", "en": "second"}}})", LanguagePack::Strings{{"k", {{"en", "second"}}}}},
        // Other members of the record are passed over.
        {R"({"version": 2, "strings": {"a": {"en": "A"}}})", LanguagePack::Strings{{"a", {{"en", "A"}}}}},
        {R"({"strings": {}})", LanguagePack::Strings{}},
        // Not JSON: a bare control character, a broken or overlong UTF-8 sequence, an encoded
        // surrogate, an unknown escape, something after the record, an unfinished text.
        {"{\"strings\": {\"k\": {\"en\": \"a\nb\"}}}", std::nullopt},
        {"{\"strings\": {\"k\": {\"en\": \"\xC3\"}}}", std::nullopt},
        {"{\"strings\": {\"k\": {\"en\": \"\xC0\xAF\"}}}", std::nullopt},
        {"{\"strings\": {\"k\": {\"en\": \"\xED\xA0\x80\"}}}", std::nullopt},
        {R"({"strings": {"k": {"en": "\x41"}}})", std::nullopt},
        {R"({"strings": {"k": {"en": "A"}}} trailing)", std::nullopt},
        {R"({"strings": {"k": {"en": "A)", std::nullopt},
    };
    for (const auto& [json, expected] : cases) {
        const auto pack = LanguagePack::parse(json);
        // Has to stop the test on a mismatch, because the comparison below dereferences pack
        // whenever a result is expected.
        ASSERT_EQ(pack.has_value(), expected.has_value()) << json;
        if (expected) {
            EXPECT_EQ(pack->strings(), *expected) << json;
        }
    }
}

TEST(LanguagePack, ShippedPackReadsAsItsJson) {
    std::ifstream file(std::filesystem::path(QUILLMAR_L10N_RESOURCES_DIR) / "QuillmarLanguagePack.json");
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration. If the file cannot be opened the text is empty, and the JSON parse below
    // throws, which fails the test.
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    LanguagePack::Strings expected;
    const auto document = nlohmann::json::parse(text);
    // A key without languages adds nothing to expected, so the final equality also requires at
    // least one language for each shipped key.
    for (const auto& [key, texts] : document.at("strings").items())
        for (const auto& [language, words] : texts.items()) expected[key][language] = words.get<std::string>();
    const auto pack = LanguagePack::parse(text);
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->strings(), expected);
}

TEST(LanguagePack, LoadsTheRootFileBeforeTheLocalizationFolder) {
    TempDir dir;
    // Both files are valid and differ only in the text, so the word that comes back names the file
    // that was used.
    dir.write("QuillmarLanguagePack.json", R"({"k": {"en": "root"}})");
    dir.write("Localization/QuillmarLanguagePack.json", R"({"k": {"en": "folder"}})");
    EXPECT_EQ(textOf(LanguagePack::load(BundleResources(dir.path())), "k", "en"), "root");
}

TEST(LanguagePack, PassesOverUnusableFiles) {
    TempDir dir;
    // Well-formed JSON, but a number is no text: the file is there and still has to be passed over
    // in favour of the folder's.
    dir.write("QuillmarLanguagePack.json", R"({"k": {"en": 5}})");
    dir.write("Localization/QuillmarLanguagePack.json", R"({"strings": {"k": {"en": "folder"}}})");
    EXPECT_EQ(textOf(LanguagePack::load(BundleResources(dir.path())), "k", "en"), "folder");

    TempDir broken;
    broken.write("QuillmarLanguagePack.json", "{ truncated");
    // A directory bearing the file's name: the path exists but cannot be read as a file. With the
    // root file truncated as well, nothing usable is left and load gives an empty pack.
    std::filesystem::create_directories(broken / "Localization/QuillmarLanguagePack.json");
    EXPECT_TRUE(LanguagePack::load(BundleResources(broken.path())).empty());

    TempDir empty;
    EXPECT_TRUE(LanguagePack::load(BundleResources(empty.path())).empty());
    EXPECT_TRUE(LanguagePack::load(BundleResources({})).empty());
}

TEST(LanguagePack, ShippedPackIsUsable) {
    // The pack that ships beside the app must load, and carries the texts other screens
    // name without a built-in text, with the placeholders their callers fill.
    auto pack = LanguagePack::load(BundleResources(QUILLMAR_L10N_RESOURCES_DIR));
    // load answers with an empty pack when it finds nothing, and the loop over strings() below
    // would then pass without checking a single text.
    ASSERT_FALSE(pack.empty());
    for (const char* key : {"startup.service.unavailable", "settings.startup.install_required",
                            "settings.update.available.title", "common.close"}) {
        EXPECT_NE(textOf(pack, key, "en").front(), '<') << key;
    }
    for (const auto& [key, texts] : pack.strings()) {
        for (const char* lang : {"en", "ko", "zh-Hans", "zh-Hant", "ja", "de", "es", "fr"}) {
            // empty() comes first because front() needs at least one character. A blank text
            // counts as missing here, and a real text beginning with '<' would be taken for the
            // marker of textOf.
            EXPECT_FALSE(textOf(pack, key, lang).empty() || textOf(pack, key, lang).front() == '<')
                << key << " " << lang;
        }
    }
    // Moves on by both characters of a match: in "%s / %s" it finds 0, searches again from 2,
    // finds 5 and returns 2.
    auto countMarkers = [](const std::string& text) {
        std::size_t count = 0;
        for (auto at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + 2)) ++count;
        return count;
    };
    for (const auto& [key, markers] :
         std::vector<std::pair<std::string, std::size_t>>{{"settings.update.available.versions", 2},
                                                          {"settings.startup.install_required", 1},
                                                          {"power.heat_protection.alert.active.body", 1},
                                                          {"survival.notification.body", 1},
                                                          {"common.close", 0}}) {
        const auto entry = pack.entry(key);
        ASSERT_TRUE(entry) << key;
        // The count has to hold in each language of the entry, so a translation that drops one of
        // two placeholders fails, and so does one that adds a placeholder to "common.close".
        for (const auto& [lang, text] : *entry) {
            EXPECT_EQ(countMarkers(text), markers) << key << " " << lang;
        }
    }
}
