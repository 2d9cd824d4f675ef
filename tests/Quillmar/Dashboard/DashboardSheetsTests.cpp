/*
 * Checks what two dashboard sheets show: the guide explaining CPU, memory and storage pressure,
 * and the list of sensor temperatures. The guide is asked for by measure and language, and its
 * texts are compared with fixed strings or with entries of the shipped language pack. The sensor
 * tests use a fixture that builds a model from a list of readings plus three ready-made figures,
 * then read groups, titles, colours and tiles back from it. Rewording a checked text in the pack
 * means changing the expected string here as well.
 */
#include <gtest/gtest.h>

#include <set>

#include "Quillmar/Dashboard/PressureDetailContent.h"
#include "Quillmar/Dashboard/SensorTemperatureSheetModel.h"
#include "Quillmar/L10n/L10n.h"
#include "tests/Quillmar/Dashboard/DashboardTestSupport.h"

namespace quillmar::testing {
namespace {

using controlcore::SensorReading;
using dashboard::PressureDetail;
using dashboard::PressureDetailContent;
using dashboard::SensorTemperatureSheetModel;

TEST(PressureDetailContent, EachMeasureHasItsOwnHeaderAndAnswersTheSameFiveQuestions) {
    const auto& localizer = shippedLocalizer();
    const std::vector<std::string> englishTitles = {"What are we looking at?", "Why does Quillmar monitor this?",
                                                    "What range is healthy?", "What the numbers mean",
                                                    "How Quillmar responds"};
    struct Case {
        PressureDetail detail;
        const char* image;
        const char* colour;
        const char* title;
        const char* koreanTitle;
    };
    // Gathers the English bodies of the three measures. A set drops duplicates, so three guides of
    // five sections give 15 entries only if no text repeats; one body pasted into a second measure
    // would leave 14.
    std::set<std::string> bodies;
    for (const auto& c :
         {Case{PressureDetail::cpu, "cpu", "green", "CPU Load Details", "CPU 로드 자세히"},
          Case{PressureDetail::memory, "memorychip", "green", "Memory Pressure Details", "메모리 압력 자세히"},
          Case{PressureDetail::storage, "internaldrive", "cyan", "SSD · Storage Details", "SSD · 저장장치 자세히"}}) {
        const auto header = PressureDetailContent::header(c.detail, "en", localizer);
        EXPECT_EQ(header.systemImage, c.image);
        EXPECT_EQ(tokenName(header.color), c.colour);
        EXPECT_EQ(header.title, c.title);
        EXPECT_FALSE(header.subtitle.empty());
        EXPECT_FALSE(l10n::L10n::containsHangul(header.subtitle)) << header.subtitle;
        EXPECT_EQ(PressureDetailContent::header(c.detail, "ko", localizer).title, c.koreanTitle);

        const auto sections = PressureDetailContent::sections(c.detail, "en", localizer);
        // Fatal on purpose: the loop below uses the same index for englishTitles, and a sixth
        // section would read past its five entries.
        ASSERT_EQ(sections.size(), 5u);
        for (std::size_t index = 0; index < sections.size(); ++index) {
            EXPECT_EQ(sections[index].title, englishTitles[index]);
            EXPECT_FALSE(l10n::L10n::containsHangul(sections[index].body)) << sections[index].body;
            bodies.insert(sections[index].body);
        }
        const auto korean = PressureDetailContent::sections(c.detail, "ko", localizer);
        EXPECT_EQ(korean[0].title, "무엇을 보는 건가요?");
        EXPECT_TRUE(l10n::L10n::containsHangul(korean[4].body));
        // Every language of the pack carries the bodies.
        for (const char* lang : {"zh-Hans", "zh-Hant", "ja", "de", "es", "fr"})
            EXPECT_FALSE(l10n::L10n::containsHangul(PressureDetailContent::sections(c.detail, lang, localizer)[2].body))
                << lang;
        // The same measure and language must give a different id on a second call, so an id cannot
        // be used to find a section again in a later result.
        EXPECT_NE(PressureDetailContent::sections(c.detail, "en", localizer)[0].id, sections[0].id)
            << "each call makes new sections";
    }
    EXPECT_EQ(bodies.size(), 15u) << "no two bodies alike";
}

// The English memory guide names the pressure levels as the card shows them ("Low", "Normal");
// the Korean one keeps its own words as written.
TEST(PressureDetailContent, TheMemoryGuideNamesTheLevelsAsTheCardShowsThem) {
    const auto& localizer = shippedLocalizer();
    // Index 2 is the healthy-range section. The plain auto return type hands back a copy of the
    // text, so it does not depend on the sections outliving the lambda.
    const auto healthy = [&](const char* lang) {
        return PressureDetailContent::sections(PressureDetail::memory, lang, localizer)[2].body;
    };
    const std::string english = healthy("en");
    // Built from the card's own level keys, giving "Low or Normal"; renaming a level for the card
    // but not in the guide makes the search below fail.
    const std::string level =
        localizer.tr("dashboard.memory_level.low", "en") + " or " + localizer.tr("dashboard.memory_level.normal", "en");
    EXPECT_NE(english.find(level), std::string::npos) << english;
    EXPECT_FALSE(l10n::L10n::containsHangul(english)) << english;
}

class SensorSheet : public ::testing::Test {
protected:
    static SensorReading reading(std::string key, std::string label, std::string category, double value) {
        return SensorReading{
            .key = std::move(key), .label = std::move(label), .category = std::move(category), .value = value};
    }
    // The three fixed figures come back as the CPU, SSD and battery tiles, in that order; they are
    // independent of the readings passed in.
    SensorTemperatureSheetModel sheet(std::vector<SensorReading> sensors, std::string lang = "en") {
        return SensorTemperatureSheetModel(std::move(sensors), "47°C", "38°C", "77%", std::move(lang),
                                           shippedLocalizer());
    }
};

TEST_F(SensorSheet, KeepsPlausibleReadingsOfTheSixGroupsHottestFirst) {
    // The CPU rows probe the limits: 0, -4 and 120 are dropped while 119.9 and 52 stay, so a
    // reading must lie above 0 and below 120. Category names match by exact case, which is why
    // "gpu" at 60 vanishes.
    const auto model = sheet({
        reading("TC0P", "CPU Proximity", "CPU", 0),
        reading("TC1C", "CPU Core 1", "CPU", 119.9),
        reading("TC2C", "CPU Core 2", "CPU", 120),
        reading("TC3C", "CPU Core 3", "CPU", -4),
        reading("TC4C", "CPU Core 4", "CPU", 52),
        reading("TB0T", "Battery Cell 0", "Battery", 31),
        reading("TG0P", "GPU", "gpu", 60),  // not one of the six names
        reading("Tp01", "Palm Rest", "Airflow", 33),
        reading("Tp02", "Fin Stack", "Airflow", 33),
        reading("TH0x", "SSD", "SSD", 41),
        reading("Tm0P", "Mainboard", "Other", 44),
        reading("Tx0P", "Mystery", "Mystery", 44),
    });
    const auto groups = model.groupedSensors();
    std::vector<std::string> names;
    for (const auto& group : groups) names.push_back(group.name);
    // The group order is fixed: SSD precedes Battery although it was added later, and Other stays
    // last although its 44 beats the 33 of Airflow. A group without readings is left out.
    EXPECT_EQ(names, (std::vector<std::string>{"CPU", "SSD", "Battery", "Airflow", "Other"}));
    ASSERT_EQ(groups[0].readings.size(), 2u);
    EXPECT_EQ(groups[0].readings[0].key, "TC1C");
    EXPECT_EQ(groups[0].readings[1].key, "TC4C");
    // Equal values keep their order.
    EXPECT_EQ(groups[3].readings[0].key, "Tp01");
    EXPECT_EQ(groups[3].readings[1].key, "Tp02");
    // The "Mystery" reading is dropped, not folded into Other, even though categoryTitle below
    // answers "Other" for that name.
    EXPECT_EQ(groups[4].readings.size(), 1u);

    EXPECT_EQ(model.categoryTitle("CPU"), "CPU");
    EXPECT_EQ(model.categoryTitle("Battery"), "Battery");
    EXPECT_EQ(model.categoryTitle("Airflow"), "Airflow");
    EXPECT_EQ(model.categoryTitle("Mystery"), "Other");
    EXPECT_EQ(model.countText(1), "Sensors: 1");
    // The count comes from the argument: a sheet without readings still says three.
    EXPECT_EQ(sheet({}, "ko").countText(3), "센서 3개");
}

TEST_F(SensorSheet, OnlyBatteryReadingsMakeOneBatteryCardInAnyLanguage) {
    for (const auto& [lang, title] : {std::pair{"en", "Battery"}, std::pair{"ko", "배터리"}}) {
        const auto model = sheet({reading("TB0T", "Battery Cell 0", "Battery", 31)}, lang);
        const auto groups = model.groupedSensors();
        ASSERT_EQ(groups.size(), 1u);
        // The group name stays the same in both languages; categoryTitle turns it into the shown
        // text.
        EXPECT_EQ(model.categoryTitle(groups[0].name), title);
    }
}

TEST_F(SensorSheet, ValuesAreWholeDegreesColouredByTheUnroundedValue) {
    struct Case {
        double celsius;
        const char* text;
        const char* colour;
    };
    // Text and colour part ways near the limits of 70 and 85: 69.5 reads "70°C" but is still
    // green, and 84.6 reads "85°C" but is still orange. Picking the colour from the rounded figure
    // would break both.
    for (const auto& c : {Case{45.6, "46°C", "green"}, Case{69.5, "70°C", "green"}, Case{70, "70°C", "orange"},
                          Case{84.6, "85°C", "orange"}, Case{85, "85°C", "red"}, Case{119.9, "120°C", "red"}}) {
        EXPECT_EQ(SensorTemperatureSheetModel::valueText(c.celsius), c.text) << c.celsius;
        EXPECT_EQ(tokenName(SensorTemperatureSheetModel::valueColor(c.celsius)), c.colour) << c.celsius;
    }
}

TEST_F(SensorSheet, SummaryTilesShowWhatThePageHandsOverEvenWithoutReadings) {
    const auto model = sheet({});
    EXPECT_TRUE(model.groupedSensors().empty());
    const auto tiles = model.summaryTiles();
    EXPECT_EQ(tiles[0].title, "CPU Baseline");
    EXPECT_EQ(tiles[0].value, "47°C");
    EXPECT_EQ(tokenName(tiles[0].color), "green");
    EXPECT_EQ(tiles[1].title, "SSD");
    EXPECT_EQ(tiles[1].value, "38°C");
    EXPECT_EQ(tokenName(tiles[1].color), "cyan");
    EXPECT_EQ(tiles[2].title, "Battery");
    EXPECT_EQ(tiles[2].value, "77%");
    EXPECT_EQ(tokenName(tiles[2].color), "orange");
    EXPECT_EQ(model.title(), "All Sensor Temperatures");
    EXPECT_EQ(model.emptyHeading(), "Waiting for sensor values.");
    EXPECT_EQ(sheet({}, "ko").emptyHeading(), "센서 값을 기다리는 중입니다.");
    EXPECT_EQ(sheet({}, "ko").summaryTiles()[1].title, "SSD");
}

}  // namespace
}  // namespace quillmar::testing
