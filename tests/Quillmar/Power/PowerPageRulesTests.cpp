// The power page's rows, its protection strip and its battery panel's rules, against the
// tables the page is built from.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Power/PowerContractPanelModel.h"
#include "Quillmar/Power/PowerFeatureCatalogue.h"
#include "Quillmar/Power/PowerProtectionStripModel.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono;
using power::PowerContractPanelModel;
using power::PowerFeature;
using power::PowerFeatureCatalogue;
using power::PowerProtectionStripModel;
using power::PowerTone;

// The tests below compare with literal English and Korean wording from this pack, so a changed
// translation shows up here as a failure. The reference stays valid for the whole run, since the
// localizer is built once and kept in a static.
const l10n::Localizer& shippedTexts() {
    static const l10n::Localizer localizer(
        l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR)));
    return localizer;
}

TEST(PowerFeatureCatalogue, ListsTheFiveRowsInOrderWithTheirKeysCommandsAndConfigureButtons) {
    // One expected row. base is the prefix from which the description, guide page and result keys
    // are derived; title is kept apart because four of the rows take theirs from another family of
    // keys. An empty accessory means the row has no button.
    struct Row {
        std::int64_t id;
        std::string title;
        std::string base;
        bool greyOut;
        uikit::FeatureGuideAvailability guide;
        std::string command;
        std::string accessory;
        PowerTone tone;
    };
    using uikit::FeatureGuideAvailability;
    // The ids are not consecutive, so a row's position says nothing about its id. The alert row
    // differs from the others: it isn't greyed out, its guide is on hold, its command goes to the
    // alert settings, and its title key is the same as its base.
    const std::vector<Row> expected = {
        {15, "status_charge_limit", "feature.power.charge_limit", true, FeatureGuideAvailability::copyReady,
         "set_battery_config", "", PowerTone::blue},
        {17, "status_sailing_mode", "feature.power.charge_protector", true, FeatureGuideAvailability::copyReady,
         "set_battery_config", "", PowerTone::blue},
        {18, "force_discharge_mode", "feature.power.safety_drain", true, FeatureGuideAvailability::copyReady,
         "set_battery_config", "common.configure", PowerTone::orange},
        {19, "status_heat_protection", "feature.power.heat_protection", true, FeatureGuideAvailability::copyReady,
         "set_battery_config", "", PowerTone::blue},
        {23, "feature.power.availability_alert", "feature.power.availability_alert", false,
         FeatureGuideAvailability::hold, "set_cloud_alert_settings", "common.configure", PowerTone::blue},
    };
    const auto english = PowerFeatureCatalogue::makeSpecs("en");
    // The sizes are compared with an assertion that stops the test, because the loop indexes
    // english by the positions of expected.
    ASSERT_EQ(english.size(), expected.size());
    EXPECT_EQ(PowerFeatureCatalogue::makeSpecs("ko").size(), english.size());
    for (std::size_t index = 0; index < expected.size(); ++index) {
        const auto& want = expected[index];
        const auto& spec = english[index];
        SCOPED_TRACE(want.id);
        // The row's id doubles as the enumerator's value, so the catalogue's lookups by feature
        // and the specs' ids have to stay in step. Renumbering PowerFeature without the specs
        // breaks the checks below.
        const auto feature = static_cast<PowerFeature>(want.id);
        EXPECT_EQ(spec.id, want.id);
        EXPECT_EQ(spec.title, want.title);
        EXPECT_EQ(spec.uiLabel, want.base + ".desc");
        // The guide has four pages, numbered from 1. The alert row carries these keys as well,
        // although its guide is on hold.
        EXPECT_EQ(spec.modal, (std::vector<std::string>{want.base + ".modal.1", want.base + ".modal.2",
                                                        want.base + ".modal.3", want.base + ".modal.4"}));
        EXPECT_EQ(spec.result, want.base + ".result");
        EXPECT_EQ(spec.isDesktopGreyOut, want.greyOut);
        EXPECT_EQ(spec.guideAvailability, want.guide);
        EXPECT_EQ(PowerFeatureCatalogue::connectionLabel(feature), want.command);
        EXPECT_EQ(PowerFeatureCatalogue::accessoryTitleKey(feature), want.accessory);
        // Title and image go together: a row has a button image exactly when it has a button
        // title.
        EXPECT_EQ(PowerFeatureCatalogue::accessorySystemImage(feature).has_value(), !want.accessory.empty());
        EXPECT_EQ(PowerFeatureCatalogue::accessoryTone(feature), want.tone);
    }
}

// A text that comes back equal to its key is taken as missing, so a new row needs its entries in
// both languages before this passes. Rows on hold are checked for title and description alone;
// their result and guide pages may still lack wording.
TEST(PowerFeatureCatalogue, EveryTextOfTheRowsIsWordedInEnglishAndKorean) {
    const auto& texts = shippedTexts();
    for (const auto& spec : PowerFeatureCatalogue::makeSpecs("en")) {
        std::vector<std::string> keys = {spec.title, spec.uiLabel};
        if (spec.guideAvailability == uikit::FeatureGuideAvailability::copyReady) {
            keys.push_back(spec.result);
            for (const auto& page : spec.modal) {
                keys.push_back(page);
                // A guide page is two texts: the page's own key for the body and the same key with
                // ".heading" for its title.
                keys.push_back(page + ".heading");
            }
        }
        for (const auto& key : keys) {
            for (const char* lang : {"en", "ko"}) EXPECT_NE(texts.tr(key, lang), key) << key << " " << lang;
        }
    }
}

using Inputs = PowerProtectionStripModel::Inputs;

TEST(PowerProtectionStrip, TheSafetyDrainTileReadsTheStateExactly) {
    struct Case {
        std::string state;
        std::optional<std::int64_t> countdown;
        std::string text;
        PowerTone tone;
    };
    // The countdown is in seconds and written as minutes and two-digit seconds: 125 is 2 × 60 + 5,
    // so 2:05, and 9 is 0:09. Minutes are not carried into hours, so 3600 reads 60:00. A missing
    // countdown counts as zero. State names are matched by case, so "Active" is unknown and reads
    // Off, and "off" ignores its countdown.
    const std::vector<Case> cases = {
        {"active", std::nullopt, "70% \u26A1", PowerTone::blue},
        {"waiting", 125, "70% (2:05)", PowerTone::orange},
        {"waiting", 3600, "70% (60:00)", PowerTone::orange},
        {"waiting", std::nullopt, "70% (0:00)", PowerTone::orange},
        {"waiting", 0, "70% (0:00)", PowerTone::orange},
        {"waiting", 9, "70% (0:09)", PowerTone::orange},
        {"idle", std::nullopt, "70% \u2713", PowerTone::green},
        {"Active", std::nullopt, "Off", PowerTone::grey},
        {"off", 30, "Off", PowerTone::grey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        const Inputs inputs{
            .safetyDrainState = c.state, .safetyDrainCountdown = c.countdown, .safetyDrainTargetLabel = "70%"};
        EXPECT_EQ(PowerProtectionStripModel::drainStatusText(inputs, shippedTexts(), "en"), c.text);
        EXPECT_EQ(PowerProtectionStripModel::drainStatusTone(c.state), c.tone);
    }
}

TEST(PowerProtectionStrip, ShowsFiveTilesOrSixWithTheAlertsInEitherLanguage) {
    // This one set of inputs is changed step by step through the test, so later expectations rest
    // on the earlier changes. alertOn is already true here while showsAlertStatus is false, which
    // shows that the alert's state alone doesn't add the sixth tile.
    Inputs inputs{.powerSource = "Adapter",
                  .chargeLimitOn = true,
                  .chargeProtectorOn = false,
                  .safetyDrainState = "off",
                  .heatProtectionOn = true,
                  .alertOn = true,
                  .showsAlertStatus = false};
    auto tiles = PowerProtectionStripModel::tiles(inputs, shippedTexts(), "en");
    ASSERT_EQ(tiles.size(), 5u);
    EXPECT_EQ(tiles[0], (PowerProtectionStripModel::Tile{"Power Source", "Adapter", PowerTone::textPri}));
    EXPECT_EQ(tiles[1], (PowerProtectionStripModel::Tile{"Charge Limit", "On", PowerTone::green}));
    EXPECT_EQ(tiles[2], (PowerProtectionStripModel::Tile{"Charge Protector", "Off", PowerTone::grey}));
    EXPECT_EQ(tiles[4].tone, PowerTone::green);

    // The alert tile follows what the daemon holds, not the wording of a text: the Korean
    // "켜짐" is on, though it contains no "on".
    inputs.showsAlertStatus = true;
    tiles = PowerProtectionStripModel::tiles(inputs, shippedTexts(), "ko");
    ASSERT_EQ(tiles.size(), 6u);
    EXPECT_EQ(tiles[5], (PowerProtectionStripModel::Tile{"알림", "켜짐", PowerTone::green}));
    inputs.alertOn = false;
    EXPECT_EQ(PowerProtectionStripModel::tiles(inputs, shippedTexts(), "en")[5].value, "Off");
    // Not read yet: neither on nor off.
    inputs.alertOn.reset();
    // alertOn is optional, and empty is a third state of its own; treating it as false would show
    // a grey Off for something nobody has read yet.
    const auto unknown = PowerProtectionStripModel::tiles(inputs, shippedTexts(), "en")[5];
    EXPECT_EQ(unknown.value, "Checking");
    EXPECT_EQ(unknown.tone, PowerTone::grey);

    // A policy the hardware did not take: what is switched on reads as not applied, never a
    // green "On"; what is off stays off.
    inputs.notInForce = true;
    tiles = PowerProtectionStripModel::tiles(inputs, shippedTexts(), "en");
    EXPECT_EQ(tiles[1], (PowerProtectionStripModel::Tile{"Charge Limit", "Not applied", PowerTone::orange}));
    EXPECT_EQ(tiles[2], (PowerProtectionStripModel::Tile{"Charge Protector", "Off", PowerTone::grey}));
    EXPECT_EQ(tiles[4].value, "Not applied");
    EXPECT_EQ(PowerProtectionStripModel::tiles(inputs, shippedTexts(), "ko")[1].value, "적용 안 됨");

    // Switched off, but the Mac did not let go: the limit is still held, never a grey "Off".
    Inputs released = inputs;
    released.chargeLimitOn = false;
    released.notInForce = false;
    released.notReleased = true;
    tiles = PowerProtectionStripModel::tiles(released, shippedTexts(), "en");
    EXPECT_EQ(tiles[1], (PowerProtectionStripModel::Tile{"Charge Limit", "Still held", PowerTone::orange}));
    EXPECT_EQ(PowerProtectionStripModel::tiles(released, shippedTexts(), "ko")[1].value, "해제 안 됨");

    // The daemon does not answer: only the power source, this Mac's own reading, keeps a value.
    inputs.unknown = true;
    tiles = PowerProtectionStripModel::tiles(inputs, shippedTexts(), "en");
    ASSERT_EQ(tiles.size(), 6u);
    EXPECT_EQ(tiles[0].value, "Adapter");
    for (std::size_t i = 1; i < tiles.size(); ++i) {
        EXPECT_EQ(tiles[i].value, "-") << tiles[i].title;
        EXPECT_EQ(tiles[i].tone, PowerTone::grey) << tiles[i].title;
    }
}

// Builds a reading from the four fields the source label depends on. The strings are taken by
// value and moved in, and the temperature is left empty.
controlcore::PowerSourceInfo source(std::optional<std::string> state, std::optional<std::string> adapter, bool charging,
                                    std::optional<std::int64_t> watts) {
    controlcore::PowerSourceInfo info;
    info.powerSourceState = std::move(state);
    info.adapterType = std::move(adapter);
    info.isCharging = charging;
    info.adapterWatts = watts;
    return info;
}

TEST(PowerContractPanel, NamesThePowerSource) {
    struct Case {
        controlcore::PowerSourceInfo info;
        std::string key;
    };
    // A stated power source decides first: "Battery Power" wins even with 60 W reported. Without a
    // state, an adapter type or a wattage above zero points to the adapter, and charging alone
    // gives the charging text. A wattage of 0 is no evidence, so it reads as waiting, the same as
    // no wattage.
    const std::vector<Case> cases = {
        {source("AC Power", std::nullopt, false, std::nullopt), "power.source.adapter"},
        {source("AC Power", std::nullopt, true, std::nullopt), "power.source.charging"},
        {source("Battery Power", std::nullopt, false, 60), "power.source.battery"},
        {source(std::nullopt, "USB-C External Adapter", false, std::nullopt), "power.source.adapter"},
        {source(std::nullopt, std::nullopt, false, 0), "power.source.waiting"},
        {source(std::nullopt, std::nullopt, false, std::nullopt), "power.source.waiting"},
        {source(std::nullopt, std::nullopt, false, 60), "power.source.adapter"},
        {source(std::nullopt, std::nullopt, true, std::nullopt), "power.source.charging"},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(PowerContractPanelModel::powerSourceKey(cases[index].info), cases[index].key);
    }

    // The daemon's word on the adapter, read every two seconds, outranks a local reading up to
    // ten seconds old: a pulled adapter is not shown as plugged in, nor the other way round.
    struct DaemonCase {
        controlcore::PowerSourceInfo info;
        bool externalPower;
        std::string key;
    };
    // A false from the daemon gives battery even though the local reading says AC, charging and 60
    // W. A true rules battery out, but the local charging flag still chooses between adapter and
    // charging.
    const std::vector<DaemonCase> daemonCases = {
        {source("AC Power", std::nullopt, true, 60), false, "power.source.battery"},
        {source("Battery Power", std::nullopt, false, std::nullopt), true, "power.source.adapter"},
        {source(std::nullopt, std::nullopt, false, std::nullopt), true, "power.source.adapter"},
        {source("AC Power", std::nullopt, true, 60), true, "power.source.charging"},
    };
    for (std::size_t index = 0; index < daemonCases.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(PowerContractPanelModel::powerSourceKey(daemonCases[index].info, daemonCases[index].externalPower),
                  daemonCases[index].key);
    }
}

// The tests pin the temperature's change to red between 39 and 40. For the charge limit they fix
// just 80 as green and 90 as red. valueText rounds to a whole number, so 37.5 becomes 38.
TEST(PowerContractPanel, ColoursTheSlidersByTheirValues) {
    EXPECT_EQ(PowerContractPanelModel::chargeLimitTone(80), PowerTone::green);
    EXPECT_EQ(PowerContractPanelModel::chargeLimitTone(90), PowerTone::red);
    EXPECT_EQ(PowerContractPanelModel::temperatureTone(39), PowerTone::orange);
    EXPECT_EQ(PowerContractPanelModel::temperatureTone(40), PowerTone::red);
    EXPECT_EQ(PowerContractPanelModel::valueText(80, "%"), "80%");
    EXPECT_EQ(PowerContractPanelModel::valueText(37.5, "\u00B0C"), "38\u00B0C");
}

TEST(PowerContractPanel, PlacesTheMarksAcrossTheStripInsideItsInset) {
    const auto& card = PowerContractPanelModel::chargeLimitCard();
    // A strip 224 wide leaves 200 between the insets: the six marks sit 40 apart.
    const auto marks = PowerContractPanelModel::marks(card, 70.4, 224);
    ASSERT_EQ(marks.size(), 6u);
    const std::vector<double> xs = {12, 52, 92, 132, 172, 212};
    for (std::size_t index = 0; index < marks.size(); ++index) EXPECT_DOUBLE_EQ(marks[index].x, xs[index]);
    // The current value is rounded before it is compared with the marks; an exact comparison would
    // leave 70.4 without a current mark. A current mark and an emphasized one both get the tall
    // tick of 10, the rest the short one of 6.
    EXPECT_TRUE(marks[2].isCurrent);  // 70.4 rounds to 70
    EXPECT_EQ(marks[2].tickHeight, 10);
    EXPECT_TRUE(marks[3].isEmphasized);
    EXPECT_EQ(marks[3].tickHeight, 10);
    EXPECT_FALSE(marks[0].isEmphasized || marks[0].isCurrent);
    EXPECT_EQ(marks[0].tickHeight, 6);
    // A strip narrower than its insets still spreads the marks over a point.
    EXPECT_DOUBLE_EQ(PowerContractPanelModel::marks(card, 80, 0).back().x, 13);
    const auto temperature = PowerContractPanelModel::marks(PowerContractPanelModel::temperatureCard(), 35, 174);
    // A width of 174 leaves 150 between the insets. The second mark is 5 degrees into a range of
    // 15, so it sits at 12 + 50 = 62.
    EXPECT_DOUBLE_EQ(temperature[1].x, 12 + 150.0 * 5 / 15);
}

TEST(PowerContractPanel, TakesTheBatteryTemperatureFromTheReadingOrTheSensors) {
    std::vector<controlcore::SensorReading> sensors = {
        {.key = "TB0T", .label = "Battery 1", .category = "Battery", .value = 30},
        {.key = "TB1T", .label = "Battery 2", .category = "Battery", .value = 33},
        {.key = "Tp01", .label = "CPU", .category = "CPU", .value = 70},
    };
    // The result is the mean of the two battery sensors, (30 + 33) / 2; the CPU's 70 must not
    // enter it.
    EXPECT_EQ(PowerContractPanelModel::liveBatteryTemperature(sensors), 31.5);
    controlcore::PowerSourceInfo info;
    EXPECT_EQ(PowerContractPanelModel::currentTemperature(info, sensors), 31.5);
    info.temperature = 29.0;
    // The power source's own temperature replaces the sensors' mean and is not blended with it.
    // The mean is the fallback while that field is empty.
    EXPECT_EQ(PowerContractPanelModel::currentTemperature(info, sensors), 29.0);
    info.temperature.reset();
    sensors.resize(0);
    // With neither source there is no temperature at all. An average over no sensors would divide
    // by zero, so the answer has to be an empty optional.
    EXPECT_FALSE(PowerContractPanelModel::currentTemperature(info, sensors));
}

TEST(PowerContractPanel, TheTemperatureChartGetsTheLastHoursSamplesThatHaveATemperature) {
    const platform::Clock::WallTime now{seconds(1'767'268'800)};
    // The hour includes its old end: 3600 s is kept and 3601 s dropped. The record from 600 s ago
    // is in time but has no temperature, so two samples remain, oldest first. Their ids must
    // differ for the chart to tell them apart.
    const std::vector<power::BatteryTelemetryRecord> records = {
        {now - seconds(3601), 80, 31.0, false},
        {now - seconds(3600), 80, 32.0, false},
        {now - seconds(600), 81, std::nullopt, true},
        {now, 82, 33.5, true},
    };
    const auto samples = PowerContractPanelModel::displayTemperatureSamples(records, now);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].value, 32.0);
    EXPECT_EQ(samples[1].value, 33.5);
    EXPECT_EQ(samples[1].timestamp, now);
    EXPECT_NE(samples[0].id, samples[1].id);

    // Samples a second apart: one per ten seconds is drawn, the later of each.
    std::vector<power::BatteryTelemetryRecord> dense;
    // Sixty records, the oldest first, falling from 35.9 to 30.0 degrees. No two share a
    // temperature, so the value shows which record of a group was kept.
    for (int ago = 59; ago >= 0; --ago) dense.push_back({now - seconds(ago), 80, 30.0 + ago / 10.0, false});
    const auto thinned = PowerContractPanelModel::displayTemperatureSamples(dense, now);
    // Counted in ten-second steps back from now, the 60 samples make six groups. Cut at whole tens
    // of seconds they make seven, because now itself begins a new one. Either is accepted, but the
    // newest sample has to survive as the last.
    ASSERT_GE(thinned.size(), 6u);
    ASSERT_LE(thinned.size(), 7u);
    EXPECT_EQ(thinned.back().value, 30.0);
    EXPECT_EQ(thinned.back().timestamp, now);
}

}  // namespace
}  // namespace quillmar::testing
