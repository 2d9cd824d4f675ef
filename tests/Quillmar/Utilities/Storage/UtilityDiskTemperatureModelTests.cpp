// The disk model over a scripted volume list and health probe, with manual queues and a manual
// clock: loading and pruning the stored day of temperatures, records it cannot read, the passes
// and their follow-up, the mount watch and the connection classes.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "Quillmar/Utilities/Common/UtilityReferenceDate.h"
#include "Quillmar/Utilities/Common/UtilityTextFormat.h"
#include "Quillmar/Utilities/Storage/UtilityDiskTemperatureModel.h"
#include "platform/core/ManualQueue.h"

namespace quillmar::testing {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using utilities::fillTemplate;
using utilities::formatNumbers;
using utilities::referenceSeconds;
using utilities::storage::UtilityDiskBenchmark;
using utilities::storage::UtilityDiskTemperatureModel;
using utilities::storage::UtilityExternalVolume;
using Model = UtilityDiskTemperatureModel;

// Five of the texts are just their own key behind a language mark, so a label shows at once which
// key and which language were chosen. The sixth is a real format, for the label that carries a
// number.
l10n::LanguagePack labelPack() {
    l10n::LanguagePack::Strings strings;
    strings["utility.ui.b2e0141aae"] = {{"en", "USB %.1f Gbps"}, {"ko", "USB %.1f Gbps 연결"}};
    for (const char* key : {"utility.ui.edd2c9c66a", "utility.ui.9eada489d9", "utility.ui.337d438936",
                            "utility.ui.d884b938d2", "utility.ui.c9a74ee3bc"})
        strings[key] = {{"en", std::string("en:") + key}, {"ko", std::string("ko:") + key}};
    return l10n::LanguagePack(std::move(strings));
}

// Everything the model needs comes from this fixture, mostly through callbacks that read its
// members at call time, so a test can change the mounted disks in the middle of a pass. Work waits
// in the manual queues until the test runs them. The model is declared last and therefore
// destroyed first, before the queues, store and localizer it was given.
struct DiskModelFixture : ::testing::Test {
    platform::ManualClock clock;
    platform::ManualQueue mainQueue{"main", clock};
    platform::ManualQueue probeQueue{"com.fernhollow.Quillmar.disk-probe", clock};
    platform::InMemoryDefaultsStore defaults;
    l10n::Localizer localizer{labelPack()};
    std::string language = "en";
    std::vector<UtilityExternalVolume> mounted;
    // A disk with no entry here is one whose probe gives nothing, the same as an entry holding
    // nullopt.
    std::map<std::string, std::optional<UtilityDiskBenchmark::Health>> healthByID;
    // The ids in the order they were probed. It is never cleared, so its length counts the probes
    // of all passes in a test.
    std::vector<std::string> probed;
    // Runs after the id has been recorded, so the size of `probed` already includes the probe in
    // progress.
    std::function<void()> duringProbe;
    // Set: the mount table is followed, and this is how it says it changed.
    bool followMounts = false;
    std::function<void()> mountsChanged;
    std::unique_ptr<Model> model;

    static UtilityExternalVolume volume(const std::string& id) { return {id, "Disk " + id, "/media/" + id}; }

    // Bundles the queues, the store, the clock and the callbacks. The callbacks capture the
    // fixture, so the model must not outlive it.
    utilities::storage::UtilityDiskTemperatureEnvironment environment() {
        return {mainQueue,
                probeQueue,
                defaults,
                clock,
                localizer,
                [this] { return language; },
                [this] { return mounted; },
                [this](const UtilityExternalVolume& v) -> std::optional<UtilityDiskBenchmark::Health> {
                    probed.push_back(v.id);
                    if (duringProbe) duringProbe();
                    const auto found = healthByID.find(v.id);
                    return found == healthByID.end() ? std::nullopt : found->second;
                },
                [this](std::function<void()> changed) -> std::unique_ptr<platform::MountWatch> {
                    // With no watch returned, the model looks at the mounted disks itself every
                    // two seconds. With one, the callback is kept so a test can announce a change
                    // by calling it.
                    if (!followMounts) return nullptr;
                    mountsChanged = std::move(changed);
                    return std::make_unique<platform::MountWatch>();
                }};
    }
    // A second call acts as a restart: the new model loads what the old one saved in the same
    // store. It is built before the assignment destroys the old one.
    Model& make() {
        model = std::make_unique<Model>(environment());
        return *model;
    }
    void drain() {
        // A pass goes back and forth between the two queues, so one round is not enough. The sum
        // runs both queues each time, where a logical or could skip the second, and the loop ends
        // after a round in which neither had anything to do.
        while (mainQueue.runUntilIdle() + probeQueue.runUntilIdle() > 0) {
        }
    }
    void storeJSON(std::string_view key, const json& document) {
        const auto text = document.dump();
        defaults.setData(std::string(key), std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    // Gives null when nothing is stored. The parse throws on text that is not JSON, so reading a
    // value back also checks that it was saved as valid JSON.
    json storedJSON(std::string_view key) const {
        const auto bytes = defaults.data(std::string(key));
        if (!bytes) return nullptr;
        return json::parse(bytes->begin(), bytes->end());
    }
    // A negative duration gives a time ahead of the clock: `ago(-1h)` is one hour from now.
    double ago(std::chrono::seconds seconds) const { return referenceSeconds(clock.now() - seconds); }
};

TEST_F(DiskModelFixture, LoadingKeepsOneDayOfTheHistoryAndNothingDatedAhead) {
    // The first record is two days old and goes. The second is exactly 86,400 s old and goes too,
    // so the day does not include its own end. The third, ten minutes old, stays, and the last is
    // dropped for being dated an hour ahead.
    storeJSON(Model::key, json::array({
                              {{"timestamp", ago(48h)}, {"values", {{"a", 40.0}}}},
                              {{"timestamp", ago(86'400s)}, {"values", {{"a", 41.0}}}},
                              {{"timestamp", ago(10min)}, {"values", {{"a", 42.5}}}},
                              {{"timestamp", ago(-1h)}, {"values", {{"a", 43.0}}}},
                          }));
    make();
    ASSERT_EQ(model->samples().value().size(), 1u);
    EXPECT_EQ(model->samples().value()[0].values.at("a"), 42.5);
}

TEST_F(DiskModelFixture, OneBadRecordIsSkippedAndKeptAcrossTheNextSave) {
    // The values are fine, but the timestamp is text where a number is needed, which makes the
    // whole record unreadable.
    const json bad = {{"timestamp", "yesterday"}, {"values", {{"a", 1.0}}}};
    storeJSON(Model::key, json::array({bad, {{"timestamp", ago(5min)}, {"values", {{"a", 39.0}}}}}));
    // "a" has no link speed, which is allowed and loads as empty. "b" has no write speed and is
    // not loaded, but must stay in the store.
    storeJSON(Model::measurementKey, {{"a", {{"readMBs", 900.0}, {"writeMBs", 400.0}, {"date", ago(1h)}}},
                                      {"b", {{"readMBs", 100.0}, {"date", ago(1h)}}}});
    make();
    EXPECT_EQ(model->samples().value().size(), 1u);
    ASSERT_EQ(model->measurements().value().size(), 1u);
    EXPECT_FALSE(model->measurements().value().at("a").linkMbps);

    model->refresh();
    drain();
    const auto history = storedJSON(Model::key);
    // The unreadable record, the one from five minutes ago and the new snapshot make three. The
    // unreadable one is written back unchanged at the front.
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0], bad);

    // The fields are the measured bytes, the write speed and the read speed, in that order, so the
    // 20.0 is what comes back as readMBs.
    model->saveMeasurement("c", UtilityDiskBenchmark::Result{1, 10.0, 20.0}, 5000.0);
    const auto measurements = storedJSON(Model::measurementKey);
    EXPECT_TRUE(measurements.contains("b"));
    EXPECT_EQ(measurements["c"]["linkMbps"], 5000.0);
    EXPECT_EQ(measurements["c"]["readMBs"], 20.0);
    // A new measurement of the same disk replaces the record this version could not read.
    model->saveMeasurement("b", UtilityDiskBenchmark::Result{1, 10.0, 20.0}, std::nullopt);
    // Without a link speed the key is left out rather than stored as null.
    EXPECT_FALSE(storedJSON(Model::measurementKey)["b"].contains("linkMbps"));
}

TEST_F(DiskModelFixture, AWhollyUnreadableStoredValueIsMovedAsideNotOverwritten) {
    // Two ways for a whole value to be unreadable: this one is not JSON at all, and the next is
    // valid JSON but an array where an object keyed by disk is expected.
    defaults.setData(std::string(Model::key), {'{', 'x'});
    storeJSON(Model::measurementKey, json::array({1, 2}));
    // Read before the model exists, because loading moves the value to another key.
    const auto originalHistory = defaults.value(std::string(Model::key));
    make();
    EXPECT_TRUE(model->samples().value().empty());
    EXPECT_TRUE(model->measurements().value().empty());
    EXPECT_EQ(defaults.value(std::string(Model::key) + ".unreadable"), originalHistory);
    EXPECT_TRUE(defaults.value(std::string(Model::measurementKey) + ".unreadable"));

    model->refresh();
    drain();
    // The new history starts from nothing and holds just this pass, while the copy set aside is
    // left alone by the save.
    EXPECT_EQ(storedJSON(Model::key).size(), 1u);
    EXPECT_EQ(defaults.value(std::string(Model::key) + ".unreadable"), originalHistory);
}

TEST_F(DiskModelFixture, APassPrunesTheDayAndAppendsASnapshotEvenWithoutDisks) {
    // A record with no temperatures is still a valid one, and at 23 hours it is within the day.
    storeJSON(Model::key, json::array({{{"timestamp", ago(23h)}, {"values", json::object()}}}));
    make();
    model->refresh();
    drain();
    EXPECT_EQ(model->samples().value().size(), 2u);
    EXPECT_TRUE(model->samples().value().back().values.empty());

    clock.advance(2h);  // the first sample is now 25 hours old
    model->refresh();
    drain();
    // Three samples would be there without pruning. The 25-hour one goes, the two-hour one stays
    // and the new one is added, and the stored history is cut in the same way.
    ASSERT_EQ(model->samples().value().size(), 2u);
    EXPECT_EQ(storedJSON(Model::key).size(), 2u);
    EXPECT_EQ(model->samples().value().back().timestamp, clock.now());
}

TEST_F(DiskModelFixture, APassPublishesHealthAndTemperaturesOfTheListedDisksOnly) {
    mounted = {volume("a"), volume("b"), volume("c")};
    // The three disks separate the three results: "c" has no health and appears only in the volume
    // list, "b" has health without a temperature, and "a" has both. That gives 3 volumes, 2 health
    // entries and 1 temperature.
    healthByID["a"] = UtilityDiskBenchmark::Health{12, "정상 (SMART)", 10000.0, 41.6};
    healthByID["b"] = UtilityDiskBenchmark::Health{std::nullopt, "—", std::nullopt, std::nullopt};
    make().refresh();
    // The flag goes up inside `refresh` itself, before any queue has run.
    EXPECT_TRUE(model->polling().value());
    drain();
    EXPECT_FALSE(model->polling().value());
    EXPECT_EQ(model->volumes().value().size(), 3u);
    EXPECT_EQ(model->current().value(), (std::map<std::string, double>{{"a", 41.6}}));
    EXPECT_EQ(model->healthByID().value().size(), 2u);
    EXPECT_EQ(model->samples().value().back().values, model->current().value());
}

TEST_F(DiskModelFixture, RequestsDuringAPassCollapseIntoOneFollowUpPass) {
    mounted = {volume("a")};
    make().refresh();
    // The first request has started a pass that is still waiting in the queue. The ten that follow
    // leave a single note to run again, and with one disk the number of probes equals the number
    // of passes: two.
    for (int i = 0; i < 10; ++i) model->refresh();
    drain();
    EXPECT_EQ(probed.size(), 2u);
    EXPECT_EQ(model->samples().value().size(), 2u);
}

TEST_F(DiskModelFixture, ADiskUnpluggedDuringItsProbeLosesItsResultsAtTheFollowUpPass) {
    mounted = {volume("a"), volume("b")};
    healthByID["a"] = UtilityDiskBenchmark::Health{1, "—", std::nullopt, 30.0};
    healthByID["b"] = UtilityDiskBenchmark::Health{1, "—", std::nullopt, 31.0};
    make().refresh();
    duringProbe = [&] {
        // True only while "b" is being probed in the first pass. The disk disappears at that
        // moment, and the refresh is posted to the main queue rather than called from inside the
        // probe. The follow-up pass then probes "a" alone.
        if (probed.size() == 2) {
            mounted = {volume("a")};
            mainQueue.async([&] { model->refresh(); });
        }
    };
    drain();
    EXPECT_EQ(probed, (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_EQ(model->current().value(), (std::map<std::string, double>{{"a", 30.0}}));
    EXPECT_EQ(model->healthByID().value().count("b"), 0u);
}

// A volume without a UUID is known by its mount path, and a path may hold any bytes; JSON
// holds only UTF-8. The passes and the saves go on, and every id comes back as it was, beside
// the ids older files hold.
TEST_F(DiskModelFixture, IdsThatAreNotUtf8AreStoredAndReadBackAndNeverStopThePolling) {
    // The byte 0xFC can never occur in UTF-8, so this path cannot go into a JSON string as it
    // stands.
    const std::string latin1 = "/media/Fotos-M\xfcller";
    const std::string marked = "bytes:2f6d";  // a valid id that looks like a stored one
    storeJSON(Model::key, json::array({{{"timestamp", ago(5min)}, {"values", {{"old", 30.0}}}}}));
    // The stored form of a raw-byte id must not be confused with a real id of the same look, so
    // both are used side by side here and each must come back as itself.
    mounted = {volume(latin1), volume(marked)};
    healthByID[latin1] = UtilityDiskBenchmark::Health{1, "—", std::nullopt, 33.0};
    healthByID[marked] = UtilityDiskBenchmark::Health{1, "—", std::nullopt, 34.0};
    make().refresh();
    drain();
    EXPECT_FALSE(model->polling().value());
    EXPECT_EQ(model->current().value(), (std::map<std::string, double>{{latin1, 33.0}, {marked, 34.0}}));
    model->refresh();
    drain();
    EXPECT_EQ(probed.size(), 4u) << "the second pass ran";
    model->saveMeasurement(latin1, UtilityDiskBenchmark::Result{1, 10.0, 20.0}, std::nullopt);
    model->saveMeasurement(marked, UtilityDiskBenchmark::Result{1, 30.0, 40.0}, std::nullopt);
    model->saveMeasurement("old", UtilityDiskBenchmark::Result{1, 50.0, 60.0}, std::nullopt);
    ASSERT_TRUE(storedJSON(Model::measurementKey).is_object());

    // Builds a fresh model on the same store, so the checks below see what was saved and read
    // back, not what was still in memory.
    make();
    // The record from before and one for each of the two passes; index 2 is the second pass.
    ASSERT_EQ(model->samples().value().size(), 3u);
    EXPECT_EQ(model->samples().value()[0].values, (std::map<std::string, double>{{"old", 30.0}}));
    EXPECT_EQ(model->samples().value()[2].values, (std::map<std::string, double>{{latin1, 33.0}, {marked, 34.0}}));
    const auto& measurements = model->measurements().value();
    ASSERT_EQ(measurements.size(), 3u);
    EXPECT_EQ(measurements.at(latin1).readMBs, 20.0);
    EXPECT_EQ(measurements.at(marked).readMBs, 40.0);
    EXPECT_EQ(measurements.at("old").readMBs, 60.0);
}

TEST_F(DiskModelFixture, StartPollsEveryMinuteAndNoticesMountChangesOnce) {
    make().start();
    // Starting twice must not set up the polling twice: the one sample below is from the single
    // pass that runs at once.
    model->start();
    drain();
    EXPECT_EQ(model->samples().value().size(), 1u);
    // One second short of the minute. The looks at the mount table in between find nothing new and
    // so cause no pass.
    mainQueue.advance(59s);
    probeQueue.runUntilIdle();
    drain();
    EXPECT_EQ(model->samples().value().size(), 1u);

    mounted = {volume("a")};  // plugged in: the next look at the mount table refreshes
    // This takes the clock to 61 s, past both a look at the mount table and the minute's own pass,
    // which is why the count is taken afterwards instead of being written as a fixed number.
    mainQueue.advance(2s);
    drain();
    EXPECT_EQ(model->volumes().value().size(), 1u);
    const auto after = model->samples().value().size();
    mainQueue.advance(2s);
    drain();
    EXPECT_EQ(model->samples().value().size(), after);  // nothing changed since
}

// Where the mount table is followed it is not compared every two seconds: its word refreshes,
// once per change the workbench lists.
TEST_F(DiskModelFixture, AFollowedMountTableRefreshesOnItsWordAndIsNotPolled) {
    followMounts = true;
    make().start();
    drain();
    ASSERT_TRUE(mountsChanged);
    EXPECT_EQ(model->samples().value().size(), 1u);

    mounted = {volume("a")};
    // Long enough for several of the two-second looks, had there been any, but short of the
    // minute's pass.
    mainQueue.advance(10s);
    drain();
    EXPECT_TRUE(model->volumes().value().empty()) << "nothing looked until the table said so";
    mountsChanged();
    drain();
    EXPECT_EQ(model->volumes().value().size(), 1u);
    EXPECT_EQ(model->samples().value().size(), 2u);

    // The table changed but the list of disks did not. The list is compared with the last one, and
    // no pass is started.
    mountsChanged();  // a mount the workbench does not list
    drain();
    EXPECT_EQ(model->samples().value().size(), 2u);
    mounted.clear();
    mountsChanged();
    drain();
    EXPECT_TRUE(model->volumes().value().empty());
}

TEST_F(DiskModelFixture, ConnectionLabelClassesAndTheLinkFormat) {
    make();
    const auto when = clock.now();
    // A known link speed decides the label whatever was measured: 10000 Mbps is shown as 10.0
    // Gbps.
    EXPECT_EQ(model->connectionLabel({0, 0, 10000.0, when}), "USB 10.0 Gbps");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A link that is missing, zero, negative, infinite or NaN counts as unknown, and the faster of
    // the two measured speeds picks the class. 640 beats 620 and passes the 625 limit; 625 and
    // 1250 still belong to the lower class, 1251 to the next; 5000 stays below the top class and
    // 5001 enters it. A NaN write speed leaves the read speed to decide.
    struct Case {
        double read, write;
        std::optional<double> link;
        const char* key;
    };
    for (const auto& c :
         {Case{620, 640, std::nullopt, "utility.ui.9eada489d9"}, Case{625, 625, 0.0, "utility.ui.edd2c9c66a"},
          Case{900, 400, -1.0, "utility.ui.9eada489d9"}, Case{0, 0, inf, "utility.ui.edd2c9c66a"},
          Case{5000, 1, nan, "utility.ui.d884b938d2"}, Case{2500.5, nan, std::nullopt, "utility.ui.d884b938d2"},
          Case{1250, 1, std::nullopt, "utility.ui.9eada489d9"}, Case{1251, 1, std::nullopt, "utility.ui.337d438936"},
          Case{5001, 1, std::nullopt, "utility.ui.c9a74ee3bc"}})
        EXPECT_EQ(model->connectionLabel({c.read, c.write, c.link, when}), std::string("en:") + c.key) << c.read;
    // The language is asked for at each label, so a change shows without building a new model.
    language = "ko";
    EXPECT_EQ(model->connectionLabel({1, 1, std::nullopt, when}), "ko:utility.ui.edd2c9c66a");
}

TEST(UtilityTextFormat, ATranslatedFormatIsNeverTrustedBeyondItsNumbers) {
    // Rounding follows the format, so 85.4 becomes 85, and a doubled percent sign is printed as
    // one.
    EXPECT_EQ(formatNumbers("%.1f Gbps · %.0f MB/s (%.0f%%)", {10, 1000, 85.4}), "10.0 Gbps · 1000 MB/s (85%)");
    EXPECT_EQ(formatNumbers("%f", {1.5}), "1.500000");
    // A format is refused as a whole, with no text returned, unless its conversions are plain
    // fixed-point numbers and exactly as many as the values. "%.1f %.1f" asks for two where one is
    // given, and "no number" would leave the value unused.
    for (const char* hostile : {"%s", "%n", "%.1f %.1f", "%d", "%.f", "%", "%.1x", "no number"})
        EXPECT_FALSE(formatNumbers(hostile, {1.0})) << hostile;
    EXPECT_EQ(fillTemplate("%s of %s (100%%)", {"3", "4"}), "3 of 4 (100%)");
    EXPECT_EQ(fillTemplate("closes soon", {"3"}), "closes soon");
    // The single value is itself "%s". It fills the first place as plain text, and the second
    // place, with no value left, stays as it was.
    EXPECT_EQ(fillTemplate("%s%s", {"%s"}), "%s%s");
}

}  // namespace
}  // namespace quillmar::testing
