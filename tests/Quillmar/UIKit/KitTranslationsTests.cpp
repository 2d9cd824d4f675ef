#include <gtest/gtest.h>

#include "Quillmar/L10n/L10n.h"
#include "Quillmar/L10n/Localizer.h"

namespace quillmar::testing {
namespace {

// Every interface key the kit itself shows, which the built-in tables must carry in English
// and in Korean (the language pack may still override them).
constexpr const char* kKitKeys[] = {
    "common.more",
    "common.on",
    "common.off",
    "common.ready_soon",
    "common.unavailable",
    "common.checking",
    "common.macbook_only",
    "common.previous",
    "common.next",
    "common.close",
    "feature.guide.hold.summary",
    "feature.guide.hold.heading",
    "feature.guide.hold.body",
    "detail.final_result",
    "ui.shared.6b1ddf8ae3",
    "ui.shared.45b689e682",
    "ui.shared.f78bac7428",
    "ui.shared.4151bb4f0f",
    "ui.shared.dc0103c11a",
    "ui.shared.7142ba9200",
    "ui.shared.f594aa6a15",
    "ui.shared.d41ad4fcb4",
    "ui.shared.67fa71ea6e",
    "ui.shared.e5c214e3a4",
    "ui.shared.d23d5a9242",
    "ui.shared.933fff4698",
};

TEST(KitTranslations, EveryKitKeyHasEnglishAndKorean) {
    const l10n::Localizer tables{l10n::LanguagePack()};
    for (const char* key : kKitKeys) {
        const std::string english = tables.tr(key, "en");
        const std::string korean = tables.tr(key, "ko");
        EXPECT_NE(english, key) << key;
        EXPECT_NE(korean, key) << key;
        EXPECT_FALSE(l10n::L10n::containsHangul(english)) << key << ": " << english;
        EXPECT_TRUE(l10n::L10n::containsHangul(korean)) << key << ": " << korean;
    }
    // The count text takes the count.
    EXPECT_EQ(l10n::L10n::format(tables.tr("ui.shared.6b1ddf8ae3", "ko"), {"3"}), "3개");
}

}  // namespace
}  // namespace quillmar::testing
