/*
 * Pins down how names given to peripherals are validated, saved and recovered. The first test
 * hands strings straight to the static validator; the others write through one store and read back
 * through another over the same defaults, so they check the saved record and not one object's
 * memory. An alias is keyed by kind and identifier together. A record that cannot be read in full
 * is set aside under a second key when a save replaces it.
 */
#include <gtest/gtest.h>

#include "Quillmar/Utilities/Common/UtilityPeripheralAliasStore.h"
#include "tests/support/TempDir.h"

namespace quillmar::utilities::input {
namespace {

using Kind = UtilityPeripheralAliasKind;

TEST(PeripheralAliasNames, TrimmedLimitedAndFreeOfControls) {
    EXPECT_EQ(UtilityPeripheralAliasStore::validatedName("  My  board  \n"), "My  board");
    std::string emoji;
    // Forty emoji take 160 bytes and still pass, while one more letter fails, so the limit of 40
    // counts characters as a reader sees them, not bytes.
    for (int i = 0; i < 40; ++i) emoji += "\xF0\x9F\x98\x80";
    const std::vector<std::pair<std::string, bool>> cases{
        {"   ", false},
        {std::string(40, 'a'), true},
        {std::string(41, 'a'), false},
        {emoji, true},
        {emoji + "a", false},
        {std::string(39, 'a') + "e"
                                "\xCC\x81",
         true},  // a letter with a combining mark counts once
        {"two\nlines", false},
        {"tab\there", false},
        {"join\xE2\x80\x8D"
         "ed",
         false},  // zero-width joiner, a format character
        {"\xED\x95\x9C\xEA\xB8\x80 \xED\x82\xA4\xEB\xB3\xB4\xEB\x93\x9C", true},
    };
    for (const auto& [name, valid] : cases)
        EXPECT_EQ(UtilityPeripheralAliasStore::validatedName(name).has_value(), valid) << name;
}

TEST(PeripheralAliasStore, AliasesSurviveRestartsPerKind) {
    testing::TempDir folder;
    const auto file = folder.path() / "defaults.json";
    {
        // The block destroys this store and its defaults before the file is opened again, so the
        // later reads have to come from disk.
        platform::FileDefaultsStore defaults(file);
        UtilityPeripheralAliasStore store(defaults);
        store.setAlias(" Desk ", Kind::keyboard, "1:2:sabc");
        store.setAlias("Travel", Kind::mouse, "1:2:sabc");
        EXPECT_THROW(store.setAlias("x", Kind::mouse, ""), UtilityPeripheralAliasError);
        EXPECT_THROW(store.setAlias("\t", Kind::mouse, "m"), UtilityPeripheralAliasError);
        store.setAlias(std::nullopt, Kind::mouse, "never-named");  // still saves, throws nothing
    }
    platform::FileDefaultsStore defaults(file);
    UtilityPeripheralAliasStore store(defaults);
    EXPECT_EQ(store.alias(Kind::keyboard, "1:2:sabc"), "Desk");
    EXPECT_EQ(store.alias(Kind::mouse, "1:2:sabc"), "Travel");
    store.setAlias(std::nullopt, Kind::keyboard, "1:2:sabc");
    EXPECT_EQ(UtilityPeripheralAliasStore(defaults).alias(Kind::keyboard, "1:2:sabc"), std::nullopt);
    EXPECT_EQ(UtilityPeripheralAliasStore(defaults).alias(Kind::mouse, "1:2:sabc"), "Travel");
}

TEST(PeripheralAliasStore, ABadRecordIsKeptAsideNotLost) {
    platform::InMemoryDefaultsStore defaults;
    // Identifier b holds a number where a string belongs, and mouse holds a string where an object
    // belongs. The damage stays local: a still reads as Good.
    defaults.setValue(UtilityPeripheralAliasStore::storeKey,
                      {{"version", 1}, {"aliases", {{"keyboard", {{"a", "Good"}, {"b", 7}}}, {"mouse", "junk"}}}});
    UtilityPeripheralAliasStore store(defaults);
    EXPECT_EQ(store.alias(Kind::keyboard, "a"), "Good");
    EXPECT_EQ(store.alias(Kind::keyboard, "b"), std::nullopt);
    store.setAlias("New", Kind::mouse, "m");
    const auto kept = defaults.value(UtilityPeripheralAliasStore::keptAsideKey);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->at(0)["aliases"]["keyboard"]["b"], 7);
    EXPECT_EQ(kept->at(0)["aliases"]["mouse"], "junk");
    EXPECT_EQ(UtilityPeripheralAliasStore(defaults).alias(Kind::keyboard, "a"), "Good");

    // Another version is not read, and is kept aside before the first save replaces it.
    platform::InMemoryDefaultsStore later;
    const nlohmann::json future{{"version", 2}, {"aliases", {{"keyboard", {{"a", "Old"}}}}}};
    later.setValue(UtilityPeripheralAliasStore::storeKey, future);
    UtilityPeripheralAliasStore fresh(later);
    EXPECT_EQ(fresh.alias(Kind::keyboard, "a"), std::nullopt);
    fresh.setAlias("Only", Kind::keyboard, "z");
    // Comparing the whole record shows that nothing was merged from version 2: Old is gone and z
    // stands alone.
    EXPECT_EQ(later.value(UtilityPeripheralAliasStore::storeKey),
              (nlohmann::json{{"version", 1}, {"aliases", {{"keyboard", {{"z", "Only"}}}}}}));
    EXPECT_EQ(later.value(UtilityPeripheralAliasStore::keptAsideKey)->at(0), future);
}

}  // namespace
}  // namespace quillmar::utilities::input
