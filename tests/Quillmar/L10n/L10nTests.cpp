#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>

#include <nlohmann/json.hpp>

#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/L10n.h"
#include "Quillmar/L10n/Localizer.h"
#include "tests/support/TempDir.h"

using namespace quillmar::l10n;
using quillmar::testing::TempDir;

namespace {

LanguagePack packFrom(const char* json) {
    auto pack = LanguagePack::parse(json);
    EXPECT_TRUE(pack) << json;
    return pack ? *pack : LanguagePack();
}

const std::string& fallbackRuleText(std::size_t order) {
    return BuiltInTranslationTables::compiledIn().koreanFallback().phraseRules().at(order - 1).text;
}

}  // namespace

TEST(L10nLookup, FollowsPackThenTablesThenKoreanFallbackThenKey) {
    Localizer l10n(packFrom(R"({
        "dcs_dashboard": {"en": "Pack Dashboard", "ko": "팩 대시보드"},
        "onboarding.next": {"en": "Next", "zh-Hans": "下一步", "zh-Hant": ""}
    })"));

    // The pack wins over the sidebar table, also through a candidate: German falls to the
    // pack's English rather than to the table's German.
    EXPECT_EQ(l10n.tr("dcs_dashboard", "en"), "Pack Dashboard");
    EXPECT_EQ(l10n.tr("dcs_dashboard", "ko"), "팩 대시보드");
    EXPECT_EQ(l10n.tr("dcs_dashboard", "de"), "Pack Dashboard");
    // An empty pack text gives way to the next candidate.
    EXPECT_EQ(l10n.tr("onboarding.next", "zh-Hant"), "下一步");
    EXPECT_EQ(l10n.tr("onboarding.next", "fr"), "Next");

    // Tables: the candidate's own column, else English.
    EXPECT_EQ(l10n.tr("dcs_fan_curve", "de"), "Lüfterkurve");
    EXPECT_EQ(l10n.tr("dcs_fan_curve", "zh-Hant"), "风扇曲线");
    EXPECT_EQ(l10n.tr("tab_keep", "ja"), "スリープシステム");
    EXPECT_EQ(l10n.tr("connected", "fr"), "Connected");  // en/ko-only row
    EXPECT_EQ(l10n.tr("connected", "ko"), "연결됨");
    // Codes compare exactly: lower-case zh-hans is just another code.
    EXPECT_EQ(l10n.tr("dcs_fan_curve", "zh-hans"), "Fan Curve");

    // A Korean source text no table has.
    struct Case {
        const char* lang;
        const char* expected;
    };
    for (const Case& c : {Case{"en", "Current Mode"}, Case{"de", "Current Mode"}, Case{"ja", "Current Mode"},
                          Case{"ko", "현재 모드"}, Case{"ko-KR", "현재 모드"}, Case{"zh-Hant", "Current Mode"}}) {
        EXPECT_EQ(l10n.tr("현재 모드", c.lang), c.expected) << c.lang;
    }
    EXPECT_EQ(l10n.tr("전원 이상을 알림으로 보냅니다", "en"), fallbackRuleText(15));

    // Nobody knows it: the key itself, in every language.
    for (const char* lang : {"en", "ko", "zh", "zh-Hant", "fr", ""}) {
        EXPECT_EQ(l10n.tr("startup.service.unavailable", lang), "startup.service.unavailable");
    }
}

// On a Linux desktop a text that names the Mac has a wording of its own, which every lookup
// prefers once the wordings are in use; texts without one, and every text before, read as ever.
TEST(L10nLookup, TheLinuxWordingsComeFirstWhereThereIsOne) {
    Localizer l10n(packFrom(R"({
        "dashboard.driver.macos_default": {"en": "macOS Default", "ko": "macOS 기본"},
        "dashboard.driver.macos_default.linux": {"en": "System Default", "ko": "시스템 기본"},
        "macOS 기본.linux": {"en": "System Default", "ko": "시스템 기본", "de": "Systemstandard"}
    })"));
    EXPECT_EQ(l10n.tr("dashboard.driver.macos_default", "en"), "macOS Default");
    EXPECT_EQ(l10n.tr("macOS 기본", "en"), "macOS Default");
    EXPECT_FALSE(l10n.usesLinuxWordings());

    l10n.useLinuxWordings(true);
    EXPECT_EQ(l10n.tr("dashboard.driver.macos_default", "ko"), "시스템 기본");
    EXPECT_EQ(l10n.tr("dashboard.driver.macos_default", "fr"), "System Default") << "through English";
    EXPECT_EQ(l10n.tr("macOS 기본", "de"), "Systemstandard");
    EXPECT_EQ(l10n.tr("macOS 기본", "ja"), "System Default");
    EXPECT_EQ(l10n.tr("macOS 기본", "ko"), "시스템 기본");
    EXPECT_EQ(l10n.tr("dcs_fan_curve", "de"), "Lüfterkurve") << "no wording of its own";
    // The built-in tables' Linux wordings serve too.
    EXPECT_EQ(l10n.tr("onboarding.permissions.subtitle", "ko"), l10n.tr("onboarding.permissions.subtitle.linux", "ko"));
    EXPECT_EQ(l10n.displayName("macOS 기본", "en"), "System Default");
}

// What the app ships for a Linux desktop: every wording in each of the pack's eight languages,
// and none of them names the Mac.
TEST(L10nShippedPack, TheLinuxWordingsAreWholeAndNameNoMac) {
    std::ifstream file(std::string(QUILLMAR_L10N_RESOURCES_DIR) + "/QuillmarLanguagePack.json");
    const auto shipped = nlohmann::json::parse(file, nullptr, false);
    ASSERT_TRUE(shipped.is_object() && shipped.contains("strings"));
    const std::regex mac(R"((^|[^A-Za-z])(macOS|Mac)([^A-Za-z]|$))");
    int wordings = 0;
    for (const auto& [key, texts] : shipped["strings"].items()) {
        if (!key.ends_with(".linux")) continue;
        ++wordings;
        for (const char* lang : {"en", "ko", "zh-Hans", "zh-Hant", "ja", "de", "es", "fr"}) {
            ASSERT_TRUE(texts.contains(lang)) << key << " has no " << lang;
            EXPECT_FALSE(std::regex_search(texts[lang].get<std::string>(), mac)) << key << " " << lang;
        }
    }
    EXPECT_GE(wordings, 20);
}

TEST(L10nLookup, WithoutAPackTheTablesServe) {
    Localizer l10n{LanguagePack()};
    EXPECT_EQ(l10n.tr("dcs_dashboard", "zh-Hant"), "仪表盘");
    EXPECT_EQ(l10n.tr("dcs_dashboard", "zh"), "仪表盘");
    EXPECT_EQ(l10n.tr("dcs_dashboard", "es"), "Panel");
    EXPECT_EQ(l10n.tr("settings.language.title", "en"), "Language");
    EXPECT_EQ(l10n.tr("onboarding.permissions.title", "ko"), "Quillmar 준비");
    EXPECT_EQ(l10n.tr("onboarding.permissions.title", "fr"), "Prepare Quillmar");
}

// The app takes the localizer on its way to the first frame while the pack is still read: taking
// it never waits, a lookup waits for the pack and then answers from it.
TEST(L10nLookup, OverAPackStillBeingReadTheFirstLookupWaitsForIt) {
    std::promise<LanguagePack> reading;
    const Localizer l10n(reading.get_future().share());
    auto lookup = std::async(std::launch::async, [&l10n] { return l10n.tr("dcs_dashboard", "en"); });
    EXPECT_EQ(lookup.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "answered before the pack was read";
    reading.set_value(packFrom(R"({"dcs_dashboard": {"en": "Pack Dashboard"}})"));
    EXPECT_EQ(lookup.get(), "Pack Dashboard");
    EXPECT_EQ(l10n.languagePackValue("dcs_dashboard", "de"), "Pack Dashboard");
}

// The built-in tables are read beside the pack, off the way to the first frame, too: a lookup
// the pack does not answer waits for them and then answers from them.
TEST(L10nLookup, OverTablesStillBeingReadALookupWaitsForThem) {
    std::promise<const BuiltInTranslationTables*> reading;
    std::promise<LanguagePack> pack;
    pack.set_value(LanguagePack());
    const Localizer l10n(pack.get_future().share(), reading.get_future().share());
    auto lookup = std::async(std::launch::async, [&l10n] { return l10n.tr("settings.language.title", "en"); });
    EXPECT_EQ(lookup.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "answered before the tables were read";
    reading.set_value(&BuiltInTranslationTables::compiledIn());
    EXPECT_EQ(lookup.get(), "Language");
    EXPECT_EQ(l10n.displayName("curve_balanced", "en"), Localizer(LanguagePack()).displayName("curve_balanced", "en"));
}

TEST(L10nLookup, LanguageCandidates) {
    using List = std::vector<std::string>;
    EXPECT_EQ(L10n::languageCandidates("zh"), (List{"zh-Hans", "zh", "en"}));
    EXPECT_EQ(L10n::languageCandidates("zh-Hans"), (List{"zh-Hans", "zh", "en"}));
    EXPECT_EQ(L10n::languageCandidates("zh-Hant"), (List{"zh-Hant", "zh-Hans", "zh", "en"}));
    EXPECT_EQ(L10n::languageCandidates("en"), (List{"en"}));
    EXPECT_EQ(L10n::languageCandidates("ko"), (List{"ko", "en"}));
    EXPECT_EQ(L10n::languageCandidates("zh-hans"), (List{"zh-hans", "en"}));
}

TEST(L10nLookup, HangulTestCoversSyllablesAndBothJamoBlocks) {
    EXPECT_TRUE(L10n::containsHangul("가"));      // U+AC00
    EXPECT_TRUE(L10n::containsHangul("x힣"));     // U+D7A3
    EXPECT_TRUE(L10n::containsHangul("\u1100"));  // jamo
    EXPECT_TRUE(L10n::containsHangul("\u11FF"));
    EXPECT_TRUE(L10n::containsHangul("Dock \u3131"));  // compatibility jamo
    EXPECT_TRUE(L10n::containsHangul("\u318F"));
    EXPECT_FALSE(L10n::containsHangul("\u3190"));
    EXPECT_FALSE(L10n::containsHangul("\uD7A4"));
    EXPECT_FALSE(L10n::containsHangul("日本語 ダッシュボード"));
    EXPECT_FALSE(L10n::containsHangul("RESET (Recovery)"));
    EXPECT_FALSE(L10n::containsHangul(std::string("\xEA\xB0", 2)));  // truncated syllable
}

TEST(L10nDisplayName, TranslationThenTermTableThenCurveNameThenTrimmedText) {
    Localizer l10n(packFrom(R"({"unmanaged": {"en": "Left to macOS"}})"));
    struct Case {
        const char* identifier;
        const char* lang;
        const char* expected;
    };
    for (const Case& c : {
             Case{"curve_balance", "de", "Balance-Modus"},  // main table via tr
             Case{"unmanaged", "en", "Left to macOS"},      // pack via tr
             Case{"unmanaged", "fr", "Left to macOS"},
             Case{" set_fan_config\n", "zh", "应用风扇曲线"},  // term table, zh-Hans
             Case{"SET_FAN_CONFIG", "en", "Apply fan curve"},  // looked up lower-cased
             Case{"backend needed", "ko", "준비 중"},
             Case{"implemented / app-side", "zh-Hant", "App 內可用"},
             Case{"charging_to_target", "ko-KR", "Charging to target"},  // no ko-KR column
             Case{"  curve_my_NIGHT_run \t", "en", "My Night Run"},
             Case{"Curve_x", "ko", "X"},
             Case{"잠자기", "en", "Sleep"},
             Case{"  fan_policy_state  ", "en", "fan_policy_state"},
             Case{"", "en", ""},
             Case{" \n\t ", "en", " \n\t "},
             Case{"\u3000\u00A0", "en", "\u3000\u00A0"},
         }) {
        EXPECT_EQ(l10n.displayName(c.identifier, c.lang), c.expected) << '"' << c.identifier << '"';
    }
}

TEST(L10nFormat, FillsMarkersInOrderAndNeverReadsArgumentsAsFormat) {
    struct Case {
        const char* text;
        std::vector<std::string_view> arguments;
        const char* expected;
    };
    for (const Case& c : {
             Case{"Max %s°C", {"35"}, "Max 35°C"},
             Case{"%s%% done", {"80"}, "80% done"},
             Case{"Installed: %s\nAvailable: %s", {"1.0 (1)", "1.1 (2)"}, "Installed: 1.0 (1)\nAvailable: 1.1 (2)"},
             Case{"no marker, 100%%", {"x"}, "no marker, 100%"},
             Case{"%s and %s", {"a"}, "a and %s"},
             Case{"%s", {"a", "b"}, "a"},
             Case{"%s", {}, "%s"},
             Case{"%%%", {}, "%%"},
             // What a pack could carry by mistake stays as written, and nothing is read
             // past the text.
             Case{"%d %@ %1$s %n %", {"x"}, "%d %@ %1$s %n %"},
             // Arguments are inserted verbatim: their markers are neither filled nor unescaped.
             Case{"%s / %s", {"%s%%", "b"}, "%s%% / b"},
         }) {
        EXPECT_EQ(L10n::format(c.text, c.arguments), c.expected) << c.text;
    }
}

TEST(L10nSelectedLanguage, ReadsTheDefaultsKeyAndFallsBackToEnglish) {
    quillmar::platform::InMemoryDefaultsStore defaults;
    EXPECT_EQ(L10n::selectedLanguage(defaults), "en");
    defaults.setString("selectedLanguage", "zh-Hant");
    EXPECT_EQ(L10n::selectedLanguage(defaults), "zh-Hant");
    defaults.setInteger("selectedLanguage", 3);
    EXPECT_EQ(L10n::selectedLanguage(defaults), "en");
}

TEST(L10nShared, LoadsThePackOnceFromTheChosenResources) {
    // The process-wide pack can be chosen only once, so this runs in a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool ok = true;
            {
                TempDir dir;
                dir.write("Localization/QuillmarLanguagePack.json",
                          R"({"strings": {"common.close": {"en": "Close", "ko": "닫기"}}})");
                ok &= L10n::useResources(std::make_shared<BundleResources>(dir.path()));
                ok &= L10n::tr("common.close", "ko") == "닫기";
                ok &= L10n::tr("dcs_sleep", "fr") == "Veille";
                ok &= L10n::displayName("get_status", "fr") == "Lire l'etat";
                // Too late now: the pack is loaded and stays.
                ok &= !L10n::useResources(std::make_shared<BundleResources>(dir.path()));
                std::filesystem::remove_all(dir / "Localization");
                ok &= L10n::tr("common.close", "en") == "Close";
            }
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
