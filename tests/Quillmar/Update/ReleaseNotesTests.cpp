/*
 * Checks the release notes that come with the app: loading them from a bundle within a size limit,
 * decoding them under strict rules, and choosing the entry for a language. The tests of rules and
 * languages start from one valid document, change a part of it and pass its JSON text to the
 * decoder; the loading test writes the same document to a temporary bundle. The last test loads
 * the notes of a real build when the environment names its folder.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/Update/QuillmarUpdateReleaseNotes.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

using Notes = settings::QuillmarUpdateReleaseNotes;
using Json = nlohmann::json;

Json notes(const std::string& title, std::vector<std::string> items) {
    return {{"title", title}, {"items", items}};
}

// Valid as it stands. It has no plain zh entry and no zh-Hant one, which the language test uses to
// reach zh-Hans through a fallback.
Json document() {
    return {{"schema_version", "quillmar_release_notes.v1"},
            {"version", "2.1.0"},
            {"bundle_version", "7"},
            {"localized",
             {{"en", notes("What's new", {"Faster fans", "Calmer charging"})},
              {"ko", notes("새로운 기능", {"더 빠른 팬"})},
              {"zh-Hans", notes("新功能", {"更快"})}}}};
}

TEST(QuillmarUpdateReleaseNotes, ReadsTheBundlesDocumentWithinItsSize) {
    TempDir bundle;
    // Made while the folder is still empty. The same object then finds each later state of the
    // file, so load() has to read it anew on each call.
    const l10n::BundleResources resources(bundle.path());
    EXPECT_FALSE(Notes::load(resources)) << "no resource";

    const auto file = bundle.path() / "ReleaseNotes.json";
    std::ofstream(file) << document().dump();
    auto loaded = Notes::load(resources);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->version, "2.1.0");
    EXPECT_EQ(loaded->notes("en")->items, (std::vector<std::string>{"Faster fans", "Calmer charging"}));

    // Padded with white space to exactly the limit, then one byte more.
    std::string text = document().dump();
    // White space after a JSON value is still valid JSON, so only the length can decide the
    // result. The document must be shorter than the limit, because the subtraction is unsigned and
    // would wrap.
    text.append(Notes::kMaximumDocumentBytes - text.size(), ' ');
    std::ofstream(file, std::ios::trunc) << text;
    EXPECT_TRUE(Notes::load(resources));
    std::ofstream(file, std::ios::app) << ' ';
    EXPECT_FALSE(Notes::load(resources));
    std::ofstream(file, std::ios::trunc) << "";
    EXPECT_FALSE(Notes::load(resources)) << "empty";
    std::ofstream(file, std::ios::trunc) << "{not json";
    EXPECT_FALSE(Notes::load(resources));
}

TEST(QuillmarUpdateReleaseNotes, EveryRuleHoldsOrNothingIsShown) {
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        bool valid;
    };
    // The limits are tested on both sides: 160 and 161 bytes for a title, 500 and 501 for an item,
    // six and seven items. An empty localized object is valid, while an entry with an empty items
    // list is not.
    const Case cases[] = {
        {"as published", [](Json&) {}, true},
        {"empty localized", [](Json& d) { d["localized"] = Json::object(); }, true},
        {"a Portuguese entry", [](Json& d) { d["localized"]["pt"] = notes("Novidades", {"Mais"}); }, false},
        {"schema in capitals", [](Json& d) { d["schema_version"] = "QUILLMAR_RELEASE_NOTES.V1"; }, false},
        {"schema v2", [](Json& d) { d["schema_version"] = "quillmar_release_notes.v2"; }, false},
        {"empty version", [](Json& d) { d["version"] = ""; }, false},
        {"empty build", [](Json& d) { d["bundle_version"] = ""; }, false},
        {"missing build", [](Json& d) { d.erase("bundle_version"); }, false},
        {"a title of 160 bytes", [](Json& d) { d["localized"]["en"]["title"] = std::string(160, 't'); }, true},
        {"a title of 161 bytes", [](Json& d) { d["localized"]["en"]["title"] = std::string(161, 't'); }, false},
        // 54 Hangul syllables are 162 bytes: lengths count bytes, not characters.
        {"a Korean title of 162 bytes",
         [](Json& d) {
             std::string title;
             // Each syllable takes three bytes in UTF-8, so 54 of them make 162, over the 160
             // allowed, although 54 characters would fit.
             for (int i = 0; i < 54; ++i) title += "가";
             d["localized"]["ko"]["title"] = title;
         },
         false},
        {"an empty item",
         [](Json& d) {
             // Two strings in braces become a JSON array. nlohmann makes an object only when each
             // element is itself a pair that starts with a string.
             d["localized"]["en"]["items"] = {"ok", ""};
         },
         false},
        {"an item of 500 bytes", [](Json& d) { d["localized"]["en"]["items"] = {std::string(500, 'i')}; }, true},
        {"an item of 501 bytes", [](Json& d) { d["localized"]["en"]["items"] = {std::string(501, 'i')}; }, false},
        {"six items", [](Json& d) { d["localized"]["en"]["items"] = std::vector<std::string>(6, "x"); }, true},
        {"seven items", [](Json& d) { d["localized"]["en"]["items"] = std::vector<std::string>(7, "x"); }, false},
        {"no items", [](Json& d) { d["localized"]["en"]["items"] = Json::array(); }, false},
        {"an item not a string", [](Json& d) { d["localized"]["en"]["items"] = {1}; }, false},
    };
    for (const auto& c : cases) {
        auto changed = document();
        c.change(changed);
        EXPECT_EQ(Notes::decode(changed.dump()).has_value(), c.valid) << c.name;
    }
}

TEST(QuillmarUpdateReleaseNotes, PicksTheUsersLanguageThenItsFallbacks) {
    auto full = *Notes::decode(document().dump());
    EXPECT_EQ(full.notes("ko")->title, "새로운 기능");
    EXPECT_EQ(full.notes("zh-Hant")->title, "新功能") << "zh-Hant falls back to zh-Hans";
    EXPECT_EQ(full.notes("zh")->title, "新功能");
    EXPECT_EQ(full.notes("ja")->title, "What's new") << "then English";

    auto englishOnly = document();
    englishOnly["localized"] = {{"en", notes("What's new", {"x"})}};
    EXPECT_EQ(Notes::decode(englishOnly.dump())->notes("ko")->title, "What's new");

    auto koreanOnly = document();
    // An object with the single key ko, as the inner braces are such a pair. Without en there is
    // no last fallback, and another language is not shown instead.
    koreanOnly["localized"] = {{"ko", notes("새로운 기능", {"x"})}};
    EXPECT_FALSE(Notes::decode(koreanOnly.dump())->notes("de")) << "neither the language nor English";
    EXPECT_FALSE(Notes::decode(koreanOnly.dump())->notes("zh-Hans"));

    auto none = document();
    none["localized"] = Json::object();
    EXPECT_FALSE(Notes::decode(none.dump())->notes("en"));
}

TEST(QuillmarUpdateReleaseNotes, TheBuildsOwnNotesAreValidForItsVersion) {
    const char* folder = std::getenv("QUILLMAR_BUILD_DIR");
    if (!folder) GTEST_SKIP() << "QUILLMAR_BUILD_DIR is not set";
    auto shipped = Notes::load(l10n::BundleResources(std::filesystem::path(folder) / "bin/Resources"));
    ASSERT_TRUE(shipped) << "the notes beside the built app do not load";
    EXPECT_FALSE(shipped->version.empty());
    EXPECT_TRUE(shipped->notes("en"));
    EXPECT_TRUE(shipped->notes("ko"));
}

}  // namespace
}  // namespace quillmar::testing
