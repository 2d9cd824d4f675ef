/*
 * Checks the translation tables built into the program: their shape, their sizes, chosen texts,
 * and the rules that turn Korean source text into English. The tests read one shared set of
 * tables, except the last, which parses a small faulty table of its own to show how bad rows are
 * handled. Lookups here go straight to a table, so a missing cell shows as missing and no other
 * language steps in. Row and rule counts are fixed numbers, so adding or removing an entry means
 * changing them here too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "Quillmar/L10n/BuiltInTranslationTables.h"

using namespace quillmar::l10n;

namespace {

const BuiltInTranslationTables& tables() {
    return BuiltInTranslationTables::compiledIn();
}

std::string textOf(const TranslationTable& table, const char* lang, const char* key) {
    auto text = table.text(lang, key);
    return text ? std::string(*text) : "<none>";
}

// Adds one for each key that has a text in the language. It goes by the key list, so a repeated
// key would be counted twice; the test for duplicates below rules that out for the built-in
// tables.
std::size_t rowsWithText(const TranslationTable& table, const char* lang) {
    std::size_t count = 0;
    for (const auto& key : table.keys()) count += table.text(lang, key).has_value();
    return count;
}

}  // namespace

TEST(BuiltInTables, AreWellFormedWithoutDuplicateKeys) {
    struct Named {
        const char* name;
        const TranslationTable& table;
    };
    for (const Named& t : {Named{"sidebar", tables().sidebar()}, Named{"main", tables().main()},
                           Named{"display names", tables().displayNames()}}) {
        // The message calls front() on a list that is normally empty. That is fine because the
        // macro evaluates the streamed part only when the check fails, and then there is at least
        // one problem to show.
        EXPECT_TRUE(t.table.problems().empty()) << t.name << ": " << t.table.problems().front();
        // A set drops repeats, so the two sizes differ as soon as one key occurs twice.
        std::set<std::string> unique(t.table.keys().begin(), t.table.keys().end());
        EXPECT_EQ(unique.size(), t.table.keys().size()) << t.name;
    }
    const auto& fallback = tables().koreanFallback();
    EXPECT_TRUE(fallback.problems().empty()) << fallback.problems().front();
    std::set<std::string> sources;
    for (const auto& [source, english] : fallback.exactPairs()) {
        // The second part of what insert returns is false when the text was there already, so the
        // message can name the very source that is repeated.
        EXPECT_TRUE(sources.insert(source).second) << "duplicate " << source;
    }
}

TEST(BuiltInTables, HaveTheirColumnsAndRows) {
    using Languages = std::vector<std::string>;
    // Compared as a list, so the order of the columns is fixed as well as their presence.
    const Languages seven{"en", "ko", "zh", "ja", "de", "es", "fr"};

    const auto& sidebar = tables().sidebar();
    EXPECT_EQ(sidebar.languages(), seven);
    EXPECT_EQ(sidebar.keys().size(), 17u);
    for (const auto& lang : seven) EXPECT_EQ(rowsWithText(sidebar, lang.c_str()), 17u) << lang;

    // English and Korean fill all 248 rows and the other five languages 104 each. The remaining
    // 144 rows have no text of their own in those five, so a lookup there finds nothing in the
    // table.
    const auto& main = tables().main();
    EXPECT_EQ(main.languages(), seven);
    EXPECT_EQ(main.keys().size(), 248u);
    EXPECT_EQ(rowsWithText(main, "en"), 248u);
    EXPECT_EQ(rowsWithText(main, "ko"), 248u);
    for (const char* lang : {"zh", "ja", "de", "es", "fr"}) {
        EXPECT_EQ(rowsWithText(main, lang), 104u) << lang;
    }
    // The five further columns cover the same rows.
    for (const auto& key : main.keys()) {
        // Equal counts of 104 could still hide different rows, one language lacking a text that
        // another has. Comparing each key with Chinese shows that the five columns have their gaps
        // in the same places.
        const bool hasZh = main.text("zh", key).has_value();
        for (const char* lang : {"ja", "de", "es", "fr"}) {
            EXPECT_EQ(main.text(lang, key).has_value(), hasZh) << key << " " << lang;
        }
    }
    // The first and last key pin the order of the rows, which the counts alone would not notice.
    EXPECT_EQ(main.keys().front(), "tab_status");
    EXPECT_EQ(main.keys().back(), "ui.shared.933fff4698");

    // This table splits Chinese into zh-Hans and zh-Hant where the other two have a single zh, so
    // it has eight columns. None of its 36 rows has a gap.
    const auto& names = tables().displayNames();
    EXPECT_EQ(names.languages(), (Languages{"en", "ko", "zh-Hans", "zh-Hant", "ja", "de", "es", "fr"}));
    EXPECT_EQ(names.keys().size(), 36u);
    for (const auto& lang : names.languages()) EXPECT_EQ(rowsWithText(names, lang.c_str()), 36u) << lang;
    // Looked up with lower-cased identifiers, so every key is lower case.
    for (const auto& key : names.keys()) {
        // Only the letters A to Z are looked for; blanks, dots, slashes and underscores in the
        // keys are allowed.
        auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
        EXPECT_TRUE(std::none_of(key.begin(), key.end(), upper)) << key;
    }

    const auto& fallback = tables().koreanFallback();
    EXPECT_EQ(fallback.exactPairs().size(), 216u);
    // The order numbers used in the phrase rule test below run from 1 to this count, so a rule
    // inserted in the middle shifts the numbers of those after it.
    EXPECT_EQ(fallback.phraseRules().size(), 42u);
    EXPECT_EQ(fallback.otherwise(),
              "This feature explains what Quillmar monitors, why it matters, and how the app "
              "responds safely.");
}

TEST(BuiltInTables, SpotChecks) {
    struct Case {
        // Held by reference, so the long list of cases does not copy a whole table for each entry.
        const TranslationTable& table;
        const char* lang;
        const char* key;
        const char* expected;
    };
    const auto& sidebar = tables().sidebar();
    const auto& main = tables().main();
    const auto& names = tables().displayNames();
    for (const Case& c : {
             // Sidebar: first, last and the different middle dots.
             Case{sidebar, "fr", "dcs_dashboard", "Tableau de Bord"},
             Case{sidebar, "ko", "dcs_dashboard", "대시보드"},
             Case{sidebar, "ja", "dcs_restarting_runtime", "再起動中..."},
             Case{sidebar, "en", "dcs_power_battery", "Power · Battery"},
             Case{sidebar, "ja", "dcs_power_battery", "電源・バッテリー"},
             Case{sidebar, "de", "dcs_fan_curve", "Lüfterkurve"},
             Case{sidebar, "es", "dcs_fan_curve", "Curva Vent."},
             Case{sidebar, "zh", "dcs_os_tuning", "OS 调校"},
             Case{sidebar, "ko", "dcs_system_control", "시스템 통제"},
             // Main table: the rows other screens rely on.
             Case{main, "en", "tab_status", "Status"},
             Case{main, "en", "tab_cooling", "Cooling"},
             Case{main, "en", "tab_keep", "Sleep System"},
             Case{main, "en", "tab_battery", "Battery Protection"},
             Case{main, "en", "tab_settings", "Settings"},
             Case{main, "en", "auto", "Auto (macOS)"},
             Case{main, "en", "manual", "Custom Mode"},
             Case{main, "en", "charge_limit", "Battery Limit"},
             Case{main, "en", "target_limit", "Battery Limit"},
             Case{main, "en", "daemon_status", "quillmar-node"},
             Case{main, "ko", "daemon_status", "quillmar-node"},
             Case{main, "en", "celsius", "Celsius (°C)"},
             Case{main, "en", "fahrenheit", "Fahrenheit (°F)"},
             Case{main, "en", "curve_balance", "Balance Mode"},
             Case{main, "en", "curve_silent", "Silent Mode"},
             Case{main, "en", "curve_performance", "Performance Mode"},
             Case{main, "en", "curve_turbo", "Turbo Mode"},
             Case{main, "en", "diag_error_upload_mode", "Only manual send is allowed."},
             Case{main, "en", "settings.language.title", "Language"},
             Case{main, "en", "settings.language.subtitle", "Choose the language used by Quillmar."},
             Case{main, "en", "standby", "Standby"},
             Case{main, "en", "refresh_status", "Refresh"},
             Case{main, "en", "battery_sensor", "Battery"},
             Case{main, "ko", "battery_sensor", "배터리"},
             Case{main, "en", "status_charge_limit", "Charge Limit"},
             Case{main, "en", "status_sailing_mode", "Charge Protector"},
             Case{main, "en", "force_discharge_mode", "Safety Drain"},
             Case{main, "en", "onboarding.battery_helper.installing", "Installing battery helper..."},
             Case{main, "ko", "onboarding.battery_helper.admin_prompt",
                  "Quillmar 내장 배터리 제어 helper를 설치합니다. 충전 제한과 세이프티 드레인을 위해 최초 1회 "
                  "필요합니다."},
             Case{main, "ko", "onboarding.permissions.reinstall_refresh_hint",
                  "업데이트나 재설치 뒤에도 macOS가 계속 권한 필요로 표시할 때만, 손쉬운 사용의 기존 Quillmar 항목을 "
                  "삭제하고 현재 앱을 한 번 허용하세요."},
             Case{main, "en", "settings.update.release_unavailable",
                  "The update package has not been published yet. Your current version remains unchanged."},
             Case{main, "zh", "connected", "<none>"},
             Case{main, "fr", "force_discharge_sub", "<none>"},
             Case{main, "ja", "heat_protection_sub", "バッテリーが高温になると冷却を強めます"},
             // Display names: first, last, keys with blanks and slashes, apostrophes.
             Case{names, "fr", "curve_balance", "Mode Equilibre"},
             Case{names, "zh-Hant", "unmanaged", "預設"},
             Case{names, "en", "backend needed", "Coming soon"},
             Case{names, "ja", "backend_needed", "準備中"},
             Case{names, "zh-Hant", "implemented / app-side", "App 內可用"},
             Case{names, "en", "partial / planned", "Partially planned"},
             Case{names, "fr", "get_status", "Lire l'etat"},
             Case{names, "fr", "charge_to_target", "Charge jusqu'a la cible"},
             Case{names, "de", "fan.unified_curve", "Einheitliche Luefterkurve"},
             Case{names, "ko", "set_survival_throttling", "보호 쓰로틀링"},
             Case{names, "es", "safety_drain_target_auto", "Objetivo automatico de descarga"},
         }) {
        EXPECT_EQ(textOf(c.table, c.lang, c.key), c.expected) << c.key << " " << c.lang;
    }
}

// An exact pair is matched against the whole text once the white space around it is gone: "  \n현재
// 모드\t " is found as "현재 모드". Parts of a text do not count, so "1개" gives "1 fan" although "개" has
// a pair of its own. Blanks in the English are kept, as in " fans". Some pairs map a text to
// itself, which keeps it from reaching the phrase rules.
TEST(KoreanFallback, ExactTableFirstAfterTrimming) {
    const auto& fallback = tables().koreanFallback();
    EXPECT_EQ(fallback.exactPairs().front().first, "더 알아보기");
    EXPECT_EQ(fallback.exactPairs().front().second, "Learn more");
    EXPECT_EQ(fallback.exactPairs().back().first, "Statistical Heat Profiling");
    struct Case {
        const char* source;
        const char* english;
    };
    for (const Case& c : {
             Case{"한국어", "한국어"},
             Case{"1개", "1 fan"},
             Case{"개", " fans"},
             Case{"팬", "Fan Control"},
             Case{"자동", "Auto"},
             Case{"없음", "None"},
             Case{"macOS 순정", "macOS default"},
             Case{"macOS 기본", "macOS Default"},
             Case{"운전 모드", "Operating Mode"},
             Case{"운영 모드", "Operating Mode"},
             Case{"60초", "60 sec"},
             Case{"1일", "1 day"},
             Case{"Quillmar 기본값", "Quillmar Defaults"},
             Case{"/tmp/quillmar_daemon.sock 응답 없음", "No response from /tmp/quillmar_daemon.sock"},
             Case{"Policy Push", "Policy Push"},
             Case{"  \n현재 모드\t ", "Current Mode"},
             Case{"P&ID 로직보드 초안입니다. 실제 센서 좌표화 전까지는 기능 도메인 블록과 흐름선으로 표시합니다.",
                  "This is a draft P&ID logic board. Until real sensor positions are mapped, it shows "
                  "function-domain blocks and flow lines."},
             Case{"Policy Event Timeline — 7일/30일 + 필터", "Policy Event Timeline — 7/30 days + filters"},
         }) {
        EXPECT_EQ(fallback.englishFallbackForKoreanLiteral(c.source), c.english) << c.source;
    }
}

TEST(KoreanFallback, PhraseRulesApplyInOrder) {
    const auto& fallback = tables().koreanFallback();
    // Rules are numbered from 1 in the cases and stored from 0, hence the minus one. at() throws
    // for a number beyond the last rule instead of reading past the end.
    auto rule = [&](std::size_t order) { return fallback.phraseRules().at(order - 1).text; };
    struct Case {
        const char* source;
        std::size_t order;  // 0: no rule holds
    };
    // The first rule that holds decides, so order matters where texts overlap: the sentence with
    // "충전기", "전원" and "알림" meets rules 15 and 16 and gets 15. A rule that asks for several phrases
    // needs all of them, so "데몬만 남깁니다" meets none and ends at the general text.
    for (const Case& c : {
             Case{"대시보드 화면을 깨어 있게 유지합니다", 1}, Case{"하드웨어 제어권을 지킵니다", 2},
             Case{"데몬을 삭제합니다", 4}, Case{"데몬만 남깁니다", 0},  // all of: one phrase is not enough
             Case{"Slack 알림", 5}, Case{"Policy Push 배포", 7},
             // Both "전원" and "알림" give rule 15 even though "충전기" (rule 16) is there too.
             Case{"충전기가 빠지면 전원 상태 변화를 알림으로 보냅니다", 15}, Case{"충전기 상태를 점검합니다", 16},
             Case{"배터리를 100%로 오래 두지 않습니다", 18},
             Case{"100%에 도달하면 표시합니다", 0},  // "100%" alone is not rule 18
             Case{"목표에서 충전을 멈춥니다", 20}, Case{"센서 온도를 보여 줍니다", 21},
             Case{"복귀 시 안전 경계를 기록합니다", 26},
             // "복귀" without "안전 경계" falls through rule 26 and gets the diagnosis text.
             Case{"복귀 후 진단 기록을 남깁니다", 28}, Case{"복귀 후 기록을 남깁니다", 0},
             Case{"일부 완료, 일부 실패", 41}, Case{"적용 실패했어요", 42}, Case{"팬 곡선", 10},
             Case{"daemon 경로 대기", 40}, Case{"DAEMON 경로 대기", 0},  // phrases compare case-sensitively
         }) {
        // Order 0 cannot go through rule(), where subtracting one would wrap around to a huge
        // index, so it is turned into the general text first.
        const std::string expected = c.order == 0 ? fallback.otherwise() : rule(c.order);
        EXPECT_EQ(fallback.englishFallbackForKoreanLiteral(c.source), expected) << c.source;
    }
    // The expected texts above are read from the same table and would change along with it. These
    // two spell out the first and last rule, so a shifted or reworded end of the list is noticed.
    EXPECT_EQ(rule(1), "The dashboard stays awake so important information is not interrupted.");
    EXPECT_EQ(rule(42), "The requested change could not be applied.");
}

// Rows out of key order, a key repeated, cells of an undeclared language, empty or not text, and
// a language declared twice: each lookup finds what the first good row gave it, and nothing else.
TEST(TranslationTableFromJson, LooksUpTheFirstGoodCellOfEachKey) {
    // The second "zeta" row is there to be ignored: the lookup below must give "Z" and not
    // "second". In the "mid" row the Korean cell is a number, yet its English cell is still used,
    // so one bad cell does not cost the whole row.
    const auto table = TranslationTable::fromJson(R"({
        "languages": ["en", "ko", "en"],
        "rows": [
            {"key": "zeta", "en": "Z", "ko": "제타"},
            {"key": "alpha", "en": "A", "fr": "Alpha", "ko": ""},
            {"key": "zeta", "en": "second"},
            {"key": "mid", "ko": 3, "en": "M"},
            {"en": "no key"}
        ]})");
    // The key list keeps the order of the rows and the repeated "zeta"; only the row without a key
    // is missing from it. This is why the tests above can find duplicates by comparing sizes.
    EXPECT_EQ(table.keys(), (std::vector<std::string>{"zeta", "alpha", "zeta", "mid"}));
    const struct {
        const char* lang;
        const char* key;
        const char* text;
    } cases[] = {
        {"en", "zeta", "Z"},  {"ko", "zeta", "제타"},   {"en", "alpha", "A"},      {"ko", "alpha", "<none>"},
        {"en", "mid", "M"},   {"ko", "mid", "<none>"},  {"fr", "alpha", "<none>"}, {"en", "absent", "<none>"},
        {"en", "", "<none>"}, {"en", "alph", "<none>"}, {"en", "zetas", "<none>"},
    };
    // "alph" and "zetas" are one letter away from real keys and the empty key matches nothing, so
    // a lookup must compare the whole key. French finds nothing although the "alpha" row has a
    // cell for it, because the language was never declared.
    for (const auto& c : cases) EXPECT_EQ(textOf(table, c.lang, c.key), c.text) << c.lang << " " << c.key;
    // Faults are collected while the rest of the table stays usable, so a caller who cares has to
    // ask for them.
    EXPECT_EQ(table.problems().size(), 5u);
}
