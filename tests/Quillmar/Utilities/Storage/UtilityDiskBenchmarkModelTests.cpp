// The benchmark model over a scripted measurement and health probe on manual queues: the choice
// of volume and its health, one measurement at a time beside safe departure, progress that comes
// late, cancellation, and the measurement handed to the disk model.
#include <gtest/gtest.h>

#include "Quillmar/Utilities/Common/UtilityTextFormat.h"
#include "Quillmar/Utilities/Storage/UtilityDiskBenchmarkModel.h"
#include "platform/core/ManualQueue.h"

namespace quillmar::testing {
namespace {

using utilities::storage::UtilityCancellationError;
using utilities::storage::UtilityDiskBenchmark;
using utilities::storage::UtilityDiskBenchmarkModel;
using utilities::storage::UtilityDiskTemperatureModel;
using utilities::storage::UtilityExternalVolume;
using Health = UtilityDiskBenchmark::Health;

// The stage and failure texts are looked up by their Korean wording, the others by key. A key
// without an entry comes back as it is, which is why some tests expect a bare key as the message.
// The Korean entry for the summary deliberately has placeholders that do not fit its figures.
l10n::LanguagePack benchmarkPack() {
    l10n::LanguagePack::Strings strings;
    strings["쓰기 측정 중"] = {{"en", "Writing"}, {"ko", "쓰기 측정 중"}};
    strings["디스크 공간이 부족합니다"] = {{"en", "Not enough space"}, {"ko", "디스크 공간이 부족합니다"}};
    strings["utility.ui.d40e6aa76b"] = {{"en", "Measured %s (100%%)"}, {"ko", "%s 측정 완료"}};
    strings["utility.ui.0926daeb46"] = {{"en", "%.0f Gbps, ceiling %.0f MB/s: read %.0f%%, write %.0f%%"},
                                        {"ko", "%s %n"}};
    return l10n::LanguagePack(std::move(strings));
}

// The work and health queues are separate so that a test can hold back the measurement while
// health reads go on. The model is built by make(), after a test has had the chance to change the
// mounted disks.
struct BenchmarkFixture : ::testing::Test {
    platform::ManualClock clock;
    platform::ManualQueue mainQueue{"main", clock};
    platform::ManualQueue workQueue{"work", clock};
    platform::ManualQueue healthQueue{"health", clock};
    platform::InMemoryDefaultsStore defaults;
    l10n::Localizer localizer{benchmarkPack()};
    std::vector<UtilityExternalVolume> mounted{volume("a"), volume("b")};
    std::map<std::string, Health> healthByID{{"a", Health{5, "정상 (SMART)", 10000.0, 35.0}},
                                             {"b", Health{9, "—", 5000.0, std::nullopt}}};
    // The measurement: reports its stages, and between them lets the test act (cancel, …).
    std::function<void()> midway;
    int runs = 0;
    std::string language = "en";
    UtilityDiskBenchmark::Progress lastProgress;  // kept, to report after the end
    std::optional<std::string> failure;
    // This model's own health lookup returns nothing, so any health a test sees comes from the
    // lookup given to the benchmark model in make().
    UtilityDiskTemperatureModel diskModel{
        {mainQueue, workQueue, defaults, clock, localizer, [] { return "en"; }, [this] { return mounted; },
         [](const UtilityExternalVolume&) { return std::optional<Health>(); }, nullptr}};
    std::unique_ptr<UtilityDiskBenchmarkModel> model;

    static UtilityExternalVolume volume(const std::string& id) { return {id, "Disk " + id, "/media/" + id}; }

    // Replaces any earlier model. An empty selectedID leaves the choice of disk open, while a
    // given one fixes the model to that disk. The lambdas read the fixture's fields when called,
    // so later changes to mounted, language or healthByID take effect without a new model.
    UtilityDiskBenchmarkModel& make(std::string selectedID = {}) {
        model = std::make_unique<UtilityDiskBenchmarkModel>(
            utilities::storage::UtilityDiskBenchmarkEnvironment{
                mainQueue, workQueue, healthQueue, localizer, [this] { return language; }, diskModel,
                [this] { return mounted; },
                [this](const UtilityExternalVolume&, int sizeMiB, const UtilityDiskBenchmark::Progress& progress,
                       std::stop_token stop) {
                    ++runs;
                    lastProgress = progress;
                    progress(0.25, "쓰기 측정 중");
                    if (midway) midway();
                    // Checked after midway, so a cancel made there ends the measurement before the
                    // second report: progress stays at 0.25 and no result is returned.
                    if (stop.stop_requested()) throw UtilityCancellationError();
                    progress(0.75, "읽기 측정 중");
                    if (failure) throw utilities::UtilityError("DiskBenchmark", 3, *failure);
                    // The size is turned from MiB into bytes, so 512 becomes 536870912. The write
                    // speed comes before the read speed.
                    return UtilityDiskBenchmark::Result{std::int64_t(sizeMiB) << 20, 600.0, 850.0};
                },
                [this](const UtilityExternalVolume& v) -> std::optional<Health> {
                    const auto found = healthByID.find(v.id);
                    if (found == healthByID.end()) return std::nullopt;
                    return found->second;
                },
                [](const UtilityExternalVolume& v) { return v.id == "a" ? "USB" : "SATA"; },
                [](const UtilityExternalVolume& v) -> std::optional<UtilityDiskBenchmark::Capacity> {
                    if (v.id != "a") return std::nullopt;  // its file system does not answer
                    return UtilityDiskBenchmark::Capacity{1'000'000'000'000, 250'000'000'000};
                }},
            std::move(selectedID));
        return *model;
    }
    // Every queue runs in each round, because one may add work to another; the loop ends after a
    // round in which none had any. The clock does not move.
    void drain() {
        while (mainQueue.runUntilIdle() + workQueue.runUntilIdle() + healthQueue.runUntilIdle() > 0) {
        }
    }
};

TEST_F(BenchmarkFixture, TheListFollowsTheDisksAndAFixedModelShowsOnlyItsOwn) {
    make().refresh();
    drain();
    EXPECT_EQ(model->volumes().value().size(), 2u);
    EXPECT_EQ(model->selectedID().value(), "a");
    EXPECT_EQ(model->health().value(), healthByID["a"]);

    // The chosen disk is no longer in the list, so the choice has to move on. With no disk left,
    // the checks below expect an empty id and no health, not the last disk's values.
    mounted = {volume("b")};  // a unplugged: the first remaining disk is chosen
    model->refresh();
    drain();
    EXPECT_EQ(model->selectedID().value(), "b");
    mounted.clear();
    model->refresh();
    drain();
    EXPECT_EQ(model->selectedID().value(), "");
    EXPECT_FALSE(model->health().value());

    mounted = {volume("a"), volume("b")};
    // Both disks are mounted, but a model fixed to "b" must leave "a" out of its list and must not
    // fall back to the first disk.
    make("b").refresh();
    drain();
    ASSERT_EQ(model->volumes().value().size(), 1u);
    EXPECT_EQ(model->volumes().value()[0].id, "b");
}

TEST_F(BenchmarkFixture, ALateHealthAnswerForADiskLeftBehindIsDropped) {
    using Details = UtilityDiskBenchmarkModel::VolumeDetails;
    make().refresh();
    drain();
    EXPECT_EQ(model->details().value(),
              (Details{"a", "USB", UtilityDiskBenchmark::Capacity{1'000'000'000'000, 250'000'000'000}}));
    // Going back and forth queues a read for "a" between two for "b". An answer must be matched
    // with the disk chosen when it arrives, or the health of "a" could appear under "b".
    model->select("b");
    model->select("a");
    model->select("b");
    // Three reads queued; the answers for "a" arrive while "b" is chosen.
    drain();
    EXPECT_EQ(model->health().value(), healthByID["b"]);
    EXPECT_EQ(model->details().value(), (Details{"b", "SATA", std::nullopt}));
    model->select("a");
    // Only the main queue runs, so the new read for "a" has not happened yet. Empty values here
    // show that the choice itself cleared the old ones.
    mainQueue.runUntilIdle();
    EXPECT_FALSE(model->health().value());  // cleared at once, not the previous disk's
    EXPECT_FALSE(model->details().value());
}

TEST_F(BenchmarkFixture, AFinishedMeasurementIsShownAndKeptByTheDiskModel) {
    make().refresh();
    drain();
    model->setSizeMiB(512);
    model->start();
    model->start();  // once only
    // No queue has run since start(), so both flags were raised by the call itself; this is also
    // what makes the second start() do nothing.
    EXPECT_TRUE(model->running().value());
    EXPECT_TRUE(diskModel.operationInProgress().value());
    EXPECT_EQ(model->message().value(), "utility.ui.19fe3710e1");
    drain();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(model->running().value());
    EXPECT_FALSE(diskModel.operationInProgress().value());
    ASSERT_TRUE(model->result().value());
    EXPECT_EQ(model->progress().value(), 1.0);
    // The stage reports were queued before the end; they must not overwrite the final text.
    EXPECT_EQ(model->message().value(), "Measured 512 MB (100%)");
    // The callback outlives the measurement and may still be called from its thread. A report
    // after the end must not bring the progress back from 1.0 to 0.5 or replace the final text.
    lastProgress(0.5, "읽기 측정 중");  // a straggler from the measuring thread
    drain();
    EXPECT_EQ(model->message().value(), "Measured 512 MB (100%)");
    EXPECT_EQ(model->progress().value(), 1.0);
    const auto& kept = diskModel.measurements().value().at("a");
    EXPECT_EQ(kept.readMBs, 850.0);
    EXPECT_EQ(kept.writeMBs, 600.0);
    // The link speed is not part of the measurement's result; it comes from the health of the
    // measured disk, 10000 for "a".
    EXPECT_EQ(kept.linkMbps, 10000.0);
    EXPECT_EQ(kept.date, clock.now());
}

TEST_F(BenchmarkFixture, AMeasurementOfADiskKnownByAPathThatIsNotUtf8EndsAndFreesTheDisks) {
    // The byte \xfc is ü in Latin-1 but not valid UTF-8 in this place. It serves as id and path at
    // once, and the disk model must find the measurement again under exactly these bytes.
    const std::string latin1 = "/media/Fotos-M\xfcller";
    mounted = {volume(latin1)};
    healthByID[latin1] = Health{1, "—", 5000.0, std::nullopt};
    make().refresh();
    drain();
    model->start();
    drain();
    EXPECT_FALSE(model->running().value());
    EXPECT_FALSE(diskModel.operationInProgress().value());
    EXPECT_EQ(diskModel.measurements().value().at(latin1).linkMbps, 5000.0);
    model->start();
    drain();
    // A flag left up by the first run would have made this start() do nothing, and the count would
    // have stayed at 1.
    EXPECT_EQ(runs, 2) << "the next measurement starts";
}

TEST_F(BenchmarkFixture, ADiskChosenDuringAMeasurementShowsItsHealthBeforeTheMeasurementEnds) {
    make().refresh();
    drain();
    model->start();
    // The measurement sits on the work queue; the newly chosen disk's health must not wait for it.
    model->select("b");
    // The work queue is left out of this loop, which keeps the measurement waiting; the count of 0
    // below confirms that it has not begun. Health reads put on the work queue would not arrive
    // here.
    while (mainQueue.runUntilIdle() + healthQueue.runUntilIdle() > 0) {
    }
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(model->running().value());
    EXPECT_EQ(model->health().value(), healthByID["b"]);
    EXPECT_EQ(model->details().value(), (UtilityDiskBenchmarkModel::VolumeDetails{"b", "SATA", std::nullopt}));
    drain();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(model->running().value());
}

TEST_F(BenchmarkFixture, StoppingMidwayLeavesNoResultAndAllowsANewStartAtOnce) {
    make().refresh();
    drain();
    midway = [this] {
        // The measurement is in the middle of its task on the work queue, so the main queue is run
        // by hand to bring the first stage report to the message before the cancel.
        mainQueue.runUntilIdle();
        EXPECT_EQ(model->message().value(), "Writing");  // the stage in the chosen language
        model->cancel();
    };
    model->start();
    drain();
    EXPECT_EQ(model->message().value(), "utility.ui.057a502d6a");
    EXPECT_FALSE(model->result().value());
    // The scripted measurement saw the stop request before its second report, so the progress
    // stays where the first one put it.
    EXPECT_EQ(model->progress().value(), 0.25);
    EXPECT_FALSE(model->running().value());
    EXPECT_FALSE(diskModel.operationInProgress().value());
    EXPECT_TRUE(diskModel.measurements().value().empty());

    midway = nullptr;
    model->start();
    drain();
    EXPECT_TRUE(model->result().value());
}

TEST_F(BenchmarkFixture, AFailureShowsItsTextAndAClosedViewStillFreesTheDisks) {
    make().refresh();
    drain();
    failure = "디스크 공간이 부족합니다";
    model->start();
    drain();
    EXPECT_EQ(model->message().value(), "Not enough space");  // the measurement's text, translated
    EXPECT_FALSE(model->result().value());
    // The same failure is now shown in Korean without a new model, so the language must be read
    // for each message and not kept from the start.
    language = "ko";
    model->start();
    drain();
    EXPECT_EQ(model->message().value(), "디스크 공간이 부족합니다");

    failure.reset();
    model->start();
    // Only the work queue runs, so the measurement has ended while its completion still waits on
    // the main queue. The model is destroyed in between, and the completion must then clear the
    // disk model's flag without using the model.
    workQueue.runUntilIdle();
    model.reset();  // the view closed mid-run
    drain();
    EXPECT_FALSE(diskModel.operationInProgress().value());
}

TEST_F(BenchmarkFixture, NothingStartsWhileDepartureHoldsTheDisksOrNothingIsChosen) {
    // Without a refresh() no disk has been chosen, so start() must return without raising any
    // flag.
    make().start();  // nothing chosen yet
    EXPECT_FALSE(model->running().value());
    model->refresh();
    drain();
    diskModel.setOperationInProgress(true);
    model->start();
    drain();
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(model->message().value().empty());
    // The refused start() must leave the flag up, because it belongs to the departure.
    EXPECT_TRUE(diskModel.operationInProgress().value());
}

TEST_F(BenchmarkFixture, ThePerformanceSummaryRatesAResultAgainstTheLinksCeiling) {
    make().refresh();
    drain();
    const UtilityDiskBenchmark::Result result{1, 600.0, 850.0};
    // The link of 10000 Mbps shows as 10 Gbps with a ceiling of 1000 MB/s. Reading at 850 is then
    // 85% of it, and writing at 600 is 60%.
    EXPECT_EQ(model->performanceSummary(result), "10 Gbps, ceiling 1000 MB/s: read 85%, write 60%");
    healthByID["a"].linkMbps = 40000.0;
    // The summary uses the health already loaded, so a changed link speed counts only after
    // loadHealth() and a drain. A speed of 40000 and a missing one each lead to a text of their
    // own.
    model->loadHealth();
    drain();
    EXPECT_EQ(model->performanceSummary(result), "utility.ui.6ddde939fb");
    healthByID["a"].linkMbps.reset();
    model->loadHealth();
    drain();
    EXPECT_EQ(model->performanceSummary(result), "utility.ui.662e4fdf6b");
}

TEST_F(BenchmarkFixture, AHostileSummaryTextIsNeverUsedAsAFormat) {
    make().refresh();
    drain();
    language = "ko";  // its text holds "%s %n": set aside, the figures written plainly
    // The fallback must show the same figures in a fixed layout, reading first: 950 and 900 of
    // 1000 MB/s give 95% and 90%. Passing the Korean text to a formatter would pair its
    // placeholders with arguments of the wrong type.
    EXPECT_EQ(model->performanceSummary({1, 900.0, 950.0}), "10 Gbps · 1000 MB/s · 95% / 90%");
}

TEST(UtilityByteCount, BinaryAndDecimalSizes) {
    using utilities::byteCount;
    // The binary form divides by 1024 at each step but keeps the short unit names, so 2048 MiB
    // gives "2 GB".
    EXPECT_EQ(byteCount(512LL << 20, true), "512 MB");
    EXPECT_EQ(byteCount(2048LL << 20, true), "2 GB");
    EXPECT_EQ(byteCount(1'500'000'000, false), "1.5 GB");
    EXPECT_EQ(byteCount(999, false), "999 bytes");
    // Divided by 10^12 this is about 2.0004, which must shorten to "2 TB" without trailing zeros,
    // whereas 1.5 GB above keeps its one decimal.
    EXPECT_EQ(byteCount(2'000'398'934'016, false), "2 TB");
}

}  // namespace
}  // namespace quillmar::testing
