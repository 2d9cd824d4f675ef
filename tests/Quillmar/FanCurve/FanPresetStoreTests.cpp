/*
 * Checks how fan presets are kept on disk and what shape they are brought into. A load reads
 * presets.json; when there is none it takes the legacy defaults entry, or failing that the system
 * presets, and writes the file. A file that cannot be read as presets is renamed if a free name is
 * found, and the system presets are returned in its place. A save normalizes the list, replaces
 * the file and keeps the former one as presets.json.bak. The last two tests call the normalizing
 * step directly, without any file.
 */
#include "Quillmar/FanCurve/FanPresetStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>

#include "Quillmar/ControlCore/AppConsole.h"
#include "platform/core/Clock.h"
#include "platform/core/DefaultsStore.h"
#include "tests/Quillmar/FanCurve/FanCurveTestSupport.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using fancurve::FanCurveSettings;
using fanpage::FanPresetStore;
using Damage = FanPresetStore::LoadResult::Damage;

// Pairs are temperature and fan speed. A curve with fewer than three usable interior points is
// replaced by this one.
const CurveShape kBalancedPresetShape{{0, 0}, {45, 35}, {60, 55}, {78, 78}, {100, 100}};
// Also the order in which missing system presets are appended to a list.
const std::vector<std::string> kSystemNames{"curve_silent", "curve_balance", "curve_performance"};

class FanPresetStoreTest : public ::testing::Test {
protected:
    fs::path folder() const { return dir / "Application Support/Quillmar"; }
    fs::path presetsFile() const { return folder() / "presets.json"; }

    void setLegacy(const std::vector<FanCurveSettings>& presets) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& preset : presets) list.push_back(preset.toJson());
        const std::string text = list.dump();
        legacy.setData(std::string(FanPresetStore::kLegacyDefaultsKey), {text.begin(), text.end()});
    }

    // Reads the file without the store, so a test sees what was written and not what load()
    // returned. If the read fails, the failure is recorded and the list is empty.
    std::vector<FanCurveSettings> fileContent() const {
        auto read = platform::readFileLimited(presetsFile());
        EXPECT_TRUE(read.ok()) << read.error;
        std::vector<FanCurveSettings> presets;
        for (const auto& entry : nlohmann::json::parse(read.data.value_or("[]")))
            presets.push_back(FanCurveSettings::fromJson(entry).value());
        return presets;
    }

    std::vector<fs::path> quarantined() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder()))
            if (entry.path().filename().string().starts_with("presets.json.corrupted.")) found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        return found;
    }

    TempDir dir;
    // 2026-03-01T08:15:00Z
    platform::ManualClock clock{platform::Clock::WallTime(std::chrono::seconds(1772352900))};
    platform::InMemoryDefaultsStore legacy;
    controlcore::CapturedConsole console;
    // The store is handed a path in the temporary folder, the legacy defaults, the clock and the
    // console, so it is declared after all of them.
    FanPresetStore store{{presetsFile(), legacy, clock, console.console()}};
};

TEST_F(FanPresetStoreTest, FirstStartWritesTheSystemPresets) {
    const auto loaded = store.load();
    EXPECT_EQ(namesOf(loaded.presets), kSystemNames);
    EXPECT_EQ(loaded.damage, Damage::none);
    EXPECT_TRUE(loaded.saveError.empty());
    EXPECT_EQ(namesOf(fileContent()), kSystemNames);
    EXPECT_FALSE(fs::exists(folder() / "presets.json.bak"));
}

TEST_F(FanPresetStoreTest, TakesOverTheLegacyEntryOnceAndLeavesItInPlace) {
    auto balanced = presetNamed("Balanced", {{0, 0}, {40, 30}, {70, 70}, {100, 100}});  // four points
    setLegacy({balanced, presetNamed("Aggressive"), presetNamed("Studio")});

    // The renames are Balanced to curve_balance and Aggressive to curve_turbo; Studio stays. The
    // silent and performance presets are then missing and are appended, which makes five.
    const auto loaded = store.load();
    EXPECT_EQ(namesOf(loaded.presets), (std::vector<std::string>{"curve_balance", "curve_turbo", "Studio",
                                                                 "curve_silent", "curve_performance"}));
    EXPECT_TRUE(loaded.presets[0].isSystemPreset);
    // The four given points do not survive: (40, 30) and (70, 70) are only two interior points, so
    // the standard shape takes their place.
    EXPECT_EQ(shapeOf(loaded.presets[0].points), kBalancedPresetShape);
    EXPECT_FALSE(loaded.presets[1].isSystemPreset);  // "curve_turbo" is no system preset
    EXPECT_EQ(namesOf(fileContent()), namesOf(loaded.presets));
    EXPECT_TRUE(legacy.contains(std::string(FanPresetStore::kLegacyDefaultsKey)));

    // Once the file exists, the legacy entry is never read again, even after the user has
    // deleted the presets it brought.
    ASSERT_TRUE(store.save({}).ok());
    // Saving an empty list still writes the three system presets. Studio or curve_turbo would turn
    // up here if the legacy entry were read again.
    EXPECT_EQ(namesOf(store.load().presets), kSystemNames);
}

TEST_F(FanPresetStoreTest, UndecodableLegacyEntryGivesTheSystemPresets) {
    const std::string text = R"([{"name": "no points"}])";
    legacy.setData(std::string(FanPresetStore::kLegacyDefaultsKey), {text.begin(), text.end()});
    EXPECT_EQ(namesOf(store.load().presets), kSystemNames);
    EXPECT_EQ(namesOf(fileContent()), kSystemNames);
}

TEST_F(FanPresetStoreTest, KeepsADamagedFileAsideAndReportsIt) {
    // This is valid JSON, but numbers are no presets, so damage is judged by content and not by
    // syntax alone.
    dir.write("Application Support/Quillmar/presets.json", "[1, 2, 3]");
    const auto loaded = store.load();
    EXPECT_EQ(namesOf(loaded.presets), kSystemNames);
    EXPECT_EQ(loaded.damage, Damage::movedAside);
    // The suffix is the clock's time, 08:15:00, with dashes for the colons.
    EXPECT_EQ(loaded.damagedFile, folder() / "presets.json.corrupted.2026-03-01T08-15-00Z");
    EXPECT_EQ(dir.read("Application Support/Quillmar/presets.json.corrupted.2026-03-01T08-15-00Z"), "[1, 2, 3]");
    EXPECT_FALSE(fs::exists(presetsFile()));  // nothing written by that call
}

TEST_F(FanPresetStoreTest, AQuarantineDoesNotBringBackStaleLegacyPresets) {
    setLegacy({presetNamed("Old legacy curve")});
    dir.write("Application Support/Quillmar/presets.json", "{ truncated");
    EXPECT_EQ(store.load().damage, Damage::movedAside);

    // After the move there is no presets.json, just as on a first start with a legacy entry. The
    // store still has to tell the two apart, or the old curve would come back.
    const auto next = store.load();
    EXPECT_EQ(namesOf(next.presets), kSystemNames);
    EXPECT_EQ(namesOf(fileContent()), kSystemNames);
}

TEST_F(FanPresetStoreTest, DamagedFilesOfTheSameSecondAreAllKept) {
    dir.write("Application Support/Quillmar/presets.json", "first");
    store.load();
    // The first load moved the file away and the clock has not advanced, so the second file meets
    // a stamp that is already in use and gets -2.
    dir.write("Application Support/Quillmar/presets.json", "second");
    const auto loaded = store.load();
    EXPECT_EQ(loaded.damagedFile, folder() / "presets.json.corrupted.2026-03-01T08-15-00Z-2");
    const auto kept = quarantined();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(dir.read("Application Support/Quillmar/presets.json.corrupted.2026-03-01T08-15-00Z"), "first");
    EXPECT_EQ(dir.read("Application Support/Quillmar/presets.json.corrupted.2026-03-01T08-15-00Z-2"), "second");
}

TEST_F(FanPresetStoreTest, ADamagedFileThatCannotBeMovedStaysAndIsReported) {
    dir.write("Application Support/Quillmar/presets.json", "damaged");
    const std::string stamp = "Application Support/Quillmar/presets.json.corrupted.2026-03-01T08-15-00Z";
    dir.write(stamp, "taken");
    // Takes the suffixes -2 to -100 besides the plain stamp, 100 names in all, after which the
    // store gives up and leaves the file where it is.
    for (int n = 2; n <= 100; ++n) dir.write(stamp + "-" + std::to_string(n), "taken");

    const auto loaded = store.load();
    EXPECT_EQ(loaded.damage, Damage::leftInPlace);
    EXPECT_EQ(loaded.damagedFile, presetsFile());
    // The damaged content must not be overwritten by the system presets that this load returns.
    EXPECT_EQ(dir.read("Application Support/Quillmar/presets.json"), "damaged");
    EXPECT_EQ(namesOf(loaded.presets), kSystemNames);
}

TEST_F(FanPresetStoreTest, SaveReplacesTheFileInOneStepAndKeepsTheOldOneAsBackup) {
    ASSERT_TRUE(store.save({presetNamed("First")}).ok());
    const std::string first = dir.read("Application Support/Quillmar/presets.json");
    ASSERT_TRUE(store.save({presetNamed("Second")}).ok());

    EXPECT_EQ(dir.read("Application Support/Quillmar/presets.json.bak"), first);
    EXPECT_EQ(namesOf(fileContent()),
              (std::vector<std::string>{"Second", "curve_silent", "curve_balance", "curve_performance"}));
    EXPECT_EQ(first.find('\n'), std::string::npos);             // compact
    for (const auto& entry : fs::directory_iterator(folder()))  // no temporary file left behind
        EXPECT_TRUE(entry.path().filename() == "presets.json" || entry.path().filename() == "presets.json.bak")
            << entry.path();
}

TEST_F(FanPresetStoreTest, AFailedSaveIsReportedLoggedAndLeavesTheFolderAsItWas) {
    // The path makes presets.json a folder, which the saved file cannot replace.
    dir.write("Application Support/Quillmar/presets.json/blocker", "a folder stands where the file goes");
    const auto result = store.save({presetNamed("Studio")});
    EXPECT_FALSE(result.ok());
    EXPECT_TRUE(console.contains("FanPresetStore: save failed: "));
    EXPECT_EQ(dir.read("Application Support/Quillmar/presets.json/blocker"), "a folder stands where the file goes");

    TempDir other;
    // Here a plain file blocks the parent folder, so neither the folder nor the presets file can
    // be created.
    other.write("Application Support", "a file where the folder goes");
    FanPresetStore blocked({other / "Application Support/Quillmar/presets.json", legacy, clock, console.console()});
    EXPECT_FALSE(blocked.save({}).ok());
    // With no file to read, load() tries to write the system presets; that write fails, and
    // saveError carries the reason while the presets are returned.
    const auto loaded = blocked.load();
    EXPECT_EQ(namesOf(loaded.presets), kSystemNames);  // still usable, and the failure is told
    EXPECT_FALSE(loaded.saveError.empty());
}

TEST_F(FanPresetStoreTest, PresetsSurviveASaveAndLoadWithTheirIdentities) {
    auto studio = presetNamed("Studio");
    studio.appBundleIds = {"com.example.render"};
    ASSERT_TRUE(store.save({studio}).ok());
    const auto loaded = store.load();
    ASSERT_EQ(loaded.presets.size(), 4u);
    EXPECT_EQ(loaded.presets[0].id, studio.id);
    EXPECT_EQ(loaded.presets[0].appBundleIds, studio.appBundleIds);
    // Compared by shape, because point ids do not last through a save and load.
    EXPECT_EQ(shapeOf(loaded.presets[0].points), shapeOf(studio.points));
    EXPECT_NE(loaded.presets[0].points[1].id, studio.points[1].id);  // point identities are renewed
}

TEST(FanPresetStoreNormalize, BringsEveryCurveIntoTheFivePointShape) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        CurveShape given;
        CurveShape expected;
    };
    // Values are clamped to 0 to 100 and points at either end dropped, then the three coolest
    // interior points are kept between (0, 0) and (100, 100). In the clamping case (70, 40) is
    // raised to the 100 before it and then held to 99, the most the last interior point may have.
    // In the hot case 99, 99.5 and 99.9 move down to 97, 98 and 99, since each later point needs 1
    // °C of room.
    const Case cases[] = {
        {"fewer than five points", {{0, 0}, {50, 50}, {100, 100}}, kBalancedPresetShape},
        {"only two interior points", {{0, 0}, {0, 10}, {30, 20}, {30, 40}, {100, 100}}, kBalancedPresetShape},
        {"equal temperatures are pushed apart, speeds never fall",
         {{0, 0}, {10, 50}, {10, 40}, {99, 100}, {100, 100}},
         {{0, 0}, {10, 50}, {11, 50}, {99, 99}, {100, 100}}},
        {"the three coolest of six interior points",
         {{0, 0}, {80, 80}, {20, 10}, {60, 50}, {40, 30}, {70, 60}, {90, 90}, {100, 100}},
         {{0, 0}, {20, 10}, {40, 30}, {60, 50}, {100, 100}}},
        {"full speed inside stops short of the end",
         {{0, 0}, {40, 100}, {60, 100}, {80, 100}, {100, 100}},
         {{0, 0}, {40, 100}, {60, 100}, {80, 99}, {100, 100}}},
        {"values beyond the range are clamped",
         {{-20, -5}, {30, -10}, {50, 150}, {70, 40}, {140, 100}},
         {{0, 0}, {30, 0}, {50, 100}, {70, 99}, {100, 100}}},
        {"not a number reads as 0",
         {{0, 0}, {nan, 20}, {40, nan}, {60, 50}, {80, 70}, {100, 100}},
         {{0, 0}, {40, 0}, {60, 50}, {80, 70}, {100, 100}}},
        {"hot interior points stay 1 °C apart below 100",
         {{0, 0}, {99, 10}, {99.5, 20}, {99.9, 30}, {100, 100}},
         {{0, 0}, {97, 10}, {98, 20}, {99, 30}, {100, 100}}},
    };
    for (const Case& c : cases) {
        auto preset = presetNamed("Studio");
        preset.points = pointsOf(c.given);
        // The system presets are appended behind the given one, so index 0 stays the curve under
        // test.
        const auto normalized = FanPresetStore::normalize({preset});
        EXPECT_EQ(shapeOf(normalized.at(0).points), c.expected) << c.name;
        EXPECT_EQ(normalized[0].rightPoints, normalized[0].points) << c.name;
    }
}

TEST(FanPresetStoreNormalize, RenamesLegacyPresetsAndKeepsOneOfEachSystemPreset) {
    auto studio = presetNamed("Studio");
    studio.rightPoints = pointsOf({{0, 0}, {40, 30}, {55, 60}, {75, 90}, {100, 100}});
    // Silent is renamed to curve_silent, but lower-case balanced is left alone, so curve_balance
    // still counts as missing and is appended: four given, five returned.
    const auto normalized = FanPresetStore::normalize(
        {studio, presetNamed("Silent"), presetNamed("curve_performance"), presetNamed("balanced")});
    EXPECT_EQ(namesOf(normalized),
              (std::vector<std::string>{"Studio", "curve_silent", "curve_performance", "balanced", "curve_balance"}));
    // The right fan's own curve is kept, in the stored shape.
    EXPECT_EQ(shapeOf(normalized[0].rightPoints), (CurveShape{{0, 0}, {40, 30}, {55, 60}, {75, 90}, {100, 100}}));
    EXPECT_EQ(shapeOf(normalized[1].rightPoints), shapeOf(normalized[1].points));  // none: the left one's copy
    EXPECT_TRUE(normalized[1].isSystemPreset);
    EXPECT_TRUE(normalized[2].isSystemPreset);       // a custom preset of a system preset's name becomes that preset
    EXPECT_FALSE(normalized[3].isSystemPreset);      // names match exactly, letter case included
    EXPECT_TRUE(normalized[4].rightPoints.empty());  // appended as built in
    EXPECT_EQ(namesOf(FanPresetStore::normalize({})), kSystemNames);
    // The answer goes by the name after renaming: Balanced becomes curve_balance, a system preset,
    // while Aggressive becomes curve_turbo, which is none.
    EXPECT_TRUE(FanPresetStore::becomesSystemPreset("Balanced"));
    EXPECT_FALSE(FanPresetStore::becomesSystemPreset("Aggressive"));
}

}  // namespace
}  // namespace quillmar::testing
