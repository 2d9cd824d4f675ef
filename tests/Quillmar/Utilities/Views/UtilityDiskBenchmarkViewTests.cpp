// The disk benchmark view drawn offscreen over its model and the disk model, with a scripted
// measurement on manual queues and the app's own language pack: a run from start through its
// progress to the result, a run cancelled midway, a failure, the strip of disks, the link
// figures, the reference sheet, and the screenshots in English and Korean, light and dark.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <fstream>
#include <sstream>

#include "Quillmar/UIKit/CardSurface.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"
#include "Quillmar/Utilities/Common/UtilityTextFormat.h"
#include "Quillmar/Utilities/Storage/Views/UtilityDiskBenchmarkView.h"
#include "platform/core/ManualQueue.h"
#include "tests/Quillmar/UIKit/KitTestEnvironment.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"

namespace quillmar::testing {
namespace {

using uikit::Appearance;
using utilities::UtilityError;
using utilities::storage::UtilityCancellationError;
using utilities::storage::UtilityDiskBenchmark;
using utilities::storage::UtilityDiskBenchmarkModel;
using utilities::storage::UtilityDiskTemperatureModel;
using utilities::storage::UtilityExternalVolume;
using utilities::views::UtilityDiskBenchmarkView;
using Health = UtilityDiskBenchmark::Health;

// The pack the app ships, so the screenshots show its texts and a missing one shows up.
l10n::LanguagePack appPack() {
    // A file that cannot be opened leaves the text empty, and it then reaches the parser like any
    // other content.
    std::ifstream in(std::string(QUILLMAR_L10N_RESOURCES_DIR) + "/QuillmarLanguagePack.json");
    std::stringstream text;
    text << in.rdbuf();
    auto pack = l10n::LanguagePack::parse(text.str());
    // A non-fatal check, because GoogleTest's fatal ones cannot be used in a function that returns
    // a value. The empty pack below lets the fixture finish its construction.
    EXPECT_TRUE(pack) << "the app's language pack does not parse";
    return pack.value_or(l10n::LanguagePack());
}

const std::vector<std::string> kLanguages{"en", "ko", "zh-Hans", "zh-Hant", "ja", "de", "es", "fr"};

// Runs both models on two queues that move only when a test drains them, all on the test's own
// thread. The fields for disks, health, the midway hook and the failure are the script: the
// models' callbacks read them at the time of the call, so a test can change them after the page is
// shown.
class DiskBenchmarkViewTest : public ::testing::Test {
protected:
    // shoot switches the palette to dark and back, so each test sets light for itself rather than
    // rely on how the last one ended.
    void SetUp() override { setPalette(Appearance::light); }
    // The page goes first, then the jobs still queued run while the models, queues and script
    // fields they may use are alive.
    void TearDown() override {
        host.reset();
        drain();
    }
    // Work on one queue can post to the other, as a progress report does, so both are run again
    // until a pass finds nothing on either. The plus sign matters: both calls are made in each
    // pass.
    void drain() {
        while (mainQueue.runUntilIdle() + workQueue.runUntilIdle() > 0) {
        }
    }
    static UtilityExternalVolume volume(const std::string& id, const std::string& name) {
        return {id, name, "/media/" + id};
    }

    // The measurement: reports a stage, lets the test look (and cancel) midway, then reports
    // the next stage and ends as the test says.
    UtilityDiskBenchmark::Result measure(int sizeMiB, const UtilityDiskBenchmark::Progress& progress,
                                         std::stop_token stop) {
        // Counts starts, not successes: a run that is cancelled or fails is included.
        ++runs;
        progress(0.4, std::string(UtilityDiskBenchmark::writeStage));
        // Called from inside the measurement's job. The first report may still wait on the main
        // queue, so a hook that checks the page runs that queue itself.
        if (midway) midway();
        // Read after the hook, so a cancel made there ends this same run. It also comes before the
        // scripted failure, so cancelling wins if both are set.
        if (stop.stop_requested()) throw UtilityCancellationError();
        progress(0.8, std::string(UtilityDiskBenchmark::readStage));
        if (failure) throw UtilityError(std::string(UtilityDiskBenchmark::errorDomain), 1, *failure);
        // Widened to 64 bits before the shift, because 2048 MiB is 2048 * 2^20 = 2^31 bytes, one
        // more than a 32-bit int can hold.
        return UtilityDiskBenchmark::Result{std::int64_t(sizeMiB) << 20, 600.0, 850.0};
    }

    // Builds a new page and deletes the one shown before, so a reference returned by an earlier
    // call must not be used after the next one.
    UtilityDiskBenchmarkView& show(int width = 760) {
        // Two of the queue roles share workQueue, so their jobs run one after another in a fixed
        // order.
        auto model = std::make_unique<UtilityDiskBenchmarkModel>(
            utilities::storage::UtilityDiskBenchmarkEnvironment{
                mainQueue, workQueue, workQueue, kit.localizer, [this] { return kit.language.value(); }, diskModel,
                [this] { return mounted; },
                [this](const UtilityExternalVolume&, int sizeMiB, const UtilityDiskBenchmark::Progress& progress,
                       std::stop_token stop) { return measure(sizeMiB, progress, stop); },
                [this](const UtilityExternalVolume& v) { return healthOf(v); },
                [](const UtilityExternalVolume&) { return std::string("USB"); },
                [this](const UtilityExternalVolume& v) -> std::optional<UtilityDiskBenchmark::Capacity> {
                    // No value stands for a capacity that could not be read, and the page then
                    // hides the capacity grid.
                    if (unreadableCapacity.contains(v.id)) return std::nullopt;
                    // The total is slightly above 10^12 bytes and is shown as 1 TB, which the run
                    // test looks for.
                    return UtilityDiskBenchmark::Capacity{1'000'204'886'016, 612'400'000'000};
                }},
            std::string());
        // Links pressed on the page are recorded in opened through this callback, so no browser
        // starts during the tests.
        auto* view = new UtilityDiskBenchmarkView(diskModel, std::move(model), kit.environment,
                                                  [this](const std::string& address) { opened.push_back(address); });
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(20, 20, 20, 20);
        layout->addWidget(view);
        host.reset(hostAtWidth(uikit::dsCardSurface(content), width));
        diskModel.refresh();
        drain();  // the listing and health the view asked for on showing
        // The listing and health have just changed texts and cards, so the layout is settled again
        // before a test reads or clicks anything.
        relayout(host.get());
        return *view;
    }
    UtilityDiskBenchmarkView& view() { return *host->findChild<UtilityDiskBenchmarkView*>(); }
    // An id without an entry means no health reading at all. That is different from an entry whose
    // single fields are empty, as for disk b in twoDisks.
    std::optional<Health> healthOf(const UtilityExternalVolume& v) const {
        const auto found = healthByID.find(v.id);
        if (found == healthByID.end()) return std::nullopt;
        return found->second;
    }

    // Visibility is asked relative to root, so labels hidden inside it are left out while it does
    // not matter whether root itself is on screen.
    static std::vector<std::string> texts(const QWidget& root) {
        std::vector<std::string> found;
        for (auto* text : root.findChildren<uikit::KitLabel*>())
            if (text->isVisibleTo(&root)) found.push_back(text->text().toStdString());
        return found;
    }
    // Compares whole labels, not parts: searching for 850.0 does not match a label that has a unit
    // after the number.
    static bool shows(const QWidget& root, const std::string& text) {
        const auto all = texts(root);
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    // Uses the same environment as the page, so expected texts follow the language set at that
    // moment.
    std::string tr(std::string_view key) const { return kit.environment.tr(key); }
    static std::string title(const uikit::LookButton* button) { return button->look().title; }
    // A hidden or disabled button is reported and not clicked. The fatal check leaves only this
    // helper, so the calling test goes on.
    void press(QAbstractButton* button) {
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->accessibleName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Disk a has every reading and b lacks two of them, so one pair covers both the filled and the
    // empty display. The link of 10000 is shown as 10 and the temperature 41.6 as 42°C.
    void twoDisks() {
        mounted = {volume("a", "Archive"), volume("b", "Backup SSD")};
        healthByID["a"] = Health{1234, std::string(UtilityDiskBenchmark::verifiedStatus), 10000.0, 41.6};
        healthByID["b"] = Health{std::nullopt, std::string(UtilityDiskBenchmark::unknownStatus), std::nullopt, 38.2};
    }

    // The state on screen in both appearances and the given languages, with no text cut off,
    // and screenshots in English and Korean; the language is `back` again after.
    void shoot(const std::string& state, const std::vector<std::string>& languages, const std::string& back,
               QWidget* target = nullptr) {
        // The target is for a window of its own, such as the reference sheet, which a picture of
        // the host would not contain.
        QWidget& shot = target ? *target : *host;
        for (const auto appearance : {Appearance::light, Appearance::dark}) {
            setPalette(appearance);
            for (const auto& lang : languages) {
                SCOPED_TRACE(state + " " + lang);
                kit.language.set(lang);
                // Twice: a script's fallback font is measured on its first use.
                relayout(host.get());
                relayout(host.get());
                const auto clipped = clippedTexts(shot);
                // front() is evaluated only when the check fails, so it is not called on an empty
                // list.
                EXPECT_TRUE(clipped.empty()) << clipped.front();
                // The other languages are only checked for cut-off text and leave no picture.
                if (lang == "en" || lang == "ko") saveScreenshot(shot, "disk-benchmark", state, appearance, lang);
            }
        }
        setPalette(Appearance::light);
        kit.language.set(back);
        relayout(host.get());
    }

    // The order of the members matters: the clock precedes its queues, the disk model follows what
    // it is built from, and the host comes last so that it is destroyed first.
    KitTestEnvironment kit{appPack()};
    // A fixed moment that only a test could move, so times do not depend on when the suite runs.
    platform::ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'781'740'800))};
    platform::ManualQueue mainQueue{"main", clock};
    platform::ManualQueue workQueue{"work", clock};
    platform::InMemoryDefaultsStore defaults;
    std::vector<UtilityExternalVolume> mounted;
    std::map<std::string, Health> healthByID;
    std::set<std::string> unreadableCapacity;
    // Called once in each run, between the two reports. Empty means that the run goes straight
    // through.
    std::function<void()> midway;
    // When set, a run ends with this message. The tests use Korean sentences that are themselves
    // keys of the language pack.
    std::optional<std::string> failure;
    int runs = 0;
    std::vector<std::string> opened;
    // Shares mounted and healthOf with the benchmark model, so both see the same disks and
    // readings.
    UtilityDiskTemperatureModel diskModel{{mainQueue, workQueue, defaults, clock, kit.localizer,
                                           [this] { return kit.language.value(); }, [this] { return mounted; },
                                           [this](const UtilityExternalVolume& v) { return healthOf(v); }, nullptr}};
    std::unique_ptr<QWidget> host;
};

TEST_F(DiskBenchmarkViewTest, ARunShowsItsProgressAsItGoesAndThenTheResult) {
    twoDisks();
    auto& page = show();
    ASSERT_EQ(page.volumeCards().size(), 2u);
    // The first disk listed is chosen without a click.
    EXPECT_TRUE(page.volumeCards()[0]->isChecked());
    EXPECT_TRUE(shows(page, "42°C"));
    // The link is held in megabits per second and shown in thousands: 10000 becomes 10.0.
    EXPECT_TRUE(shows(page, "USB · " + *utilities::formatNumbers(tr("utility.ui.actual_link_rate"), {10.0})));
    EXPECT_TRUE(page.capacityGrid()->isVisible());
    EXPECT_TRUE(shows(page, "1 TB"));
    EXPECT_TRUE(shows(page, utilities::byteCount(612'400'000'000, false)));
    EXPECT_TRUE(shows(page, utilities::fillTemplate(tr("utility.ui.9534a329e4"), {"1234"})));
    EXPECT_TRUE(shows(page, tr(UtilityDiskBenchmark::verifiedStatus)));
    EXPECT_TRUE(shows(page, tr("utility.ui.dcb813d8a7")));  // ready
    EXPECT_FALSE(page.progressBar()->isVisible());
    EXPECT_EQ(title(page.runButton()), tr("utility.ui.1119bb7a39"));

    midway = [&] {
        mainQueue.runUntilIdle();  // the first report reaches the view
        // The start button turns into the cancel button during a run, which is why it must stay
        // enabled while the cards and the refresh button are locked.
        EXPECT_EQ(title(page.runButton()), tr("utility.ui.92cdef3c5b"));
        EXPECT_TRUE(page.runButton()->isEnabled());
        EXPECT_TRUE(page.progressBar()->isVisible());
        EXPECT_TRUE(shows(page, tr(UtilityDiskBenchmark::writeStage)));
        // The stage is itself a key, so this makes sure the label found above was a translation
        // and not the key shown as it is.
        EXPECT_NE(tr(UtilityDiskBenchmark::writeStage), std::string(UtilityDiskBenchmark::writeStage));
        for (auto* card : page.volumeCards()) EXPECT_FALSE(card->isEnabled());
        EXPECT_FALSE(page.refreshButton()->isEnabled());
    };
    press(page.runButton());
    // Raised by the click itself, before either queue has run.
    EXPECT_TRUE(diskModel.operationInProgress().value());
    drain();

    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(shows(page, "850.0"));
    EXPECT_TRUE(shows(page, "600.0"));
    // The link of 10 goes with a ceiling of 1000. The speeds 850 and 600 are set against that
    // ceiling, giving 85 and 60.
    EXPECT_TRUE(shows(page, *utilities::formatNumbers(tr("utility.ui.0926daeb46"), {10, 1000, 85, 60})));
    // The test has set no size, so this is the one the page starts with.
    EXPECT_TRUE(shows(page, utilities::fillTemplate(tr("utility.ui.d40e6aa76b"), {"2 GB"})));
    EXPECT_TRUE(page.progressBar()->isVisible());  // left full after the run
    EXPECT_EQ(title(page.runButton()), tr("utility.ui.1119bb7a39"));
    EXPECT_FALSE(diskModel.operationInProgress().value());
    // The disk model keeps the measurement by disk id, apart from the result on the page, which
    // goes when another disk is chosen.
    EXPECT_TRUE(diskModel.measurements().value().contains("a"));

    // Another disk: its own health, no result, no message; the bar stays until the size changes.
    press(page.volumeCards()[1]);
    drain();
    EXPECT_EQ(page.benchmark().selectedID().value(), "b");
    EXPECT_TRUE(page.volumeCards()[1]->isChecked());
    EXPECT_FALSE(page.volumeCards()[0]->isChecked());
    EXPECT_TRUE(shows(page, "USB · —"));
    EXPECT_TRUE(shows(page, tr("utility.ui.d6d6dde125")));
    EXPECT_FALSE(shows(page, "850.0"));
    EXPECT_TRUE(shows(page, tr("utility.ui.dcb813d8a7")));
    EXPECT_TRUE(page.progressBar()->isVisible());
    // Takes effect at once, without draining a queue.
    page.benchmark().setSizeMiB(1024);
    EXPECT_FALSE(page.progressBar()->isVisible());
}

TEST_F(DiskBenchmarkViewTest, CancellingMidwayLeavesNoResultAndAllowsANewStart) {
    twoDisks();
    auto& page = show();
    midway = [&] {
        mainQueue.runUntilIdle();
        // The click comes from within the running measurement, so the stop is requested before the
        // script reads its token.
        press(page.runButton());  // cancel
    };
    press(page.runButton());
    drain();
    EXPECT_TRUE(shows(page, tr("utility.ui.057a502d6a")));
    EXPECT_FALSE(page.benchmark().result().value());
    EXPECT_FALSE(shows(page, "850.0"));
    EXPECT_EQ(title(page.runButton()), tr("utility.ui.1119bb7a39"));
    EXPECT_FALSE(diskModel.operationInProgress().value());
    // A cancelled run must leave nothing in the disk model either, not only on the page.
    EXPECT_FALSE(diskModel.measurements().value().contains("a"));

    // Without this the hook would cancel the second run as well.
    midway = nullptr;
    press(page.runButton());
    drain();
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(shows(page, "850.0"));

    // The chosen disk leaves: the next one is chosen, with nothing of the last run.
    mounted = {volume("b", "Backup SSD")};
    // The refresh reads the changed list, in which the chosen disk a is missing.
    press(page.refreshButton());
    drain();
    EXPECT_EQ(page.benchmark().selectedID().value(), "b");
    EXPECT_FALSE(shows(page, "850.0"));
    EXPECT_TRUE(shows(page, tr("utility.ui.dcb813d8a7")));
}

TEST_F(DiskBenchmarkViewTest, LeavingTheViewStopsItsRun) {
    twoDisks();
    auto& page = show();
    midway = [&] {
        mainQueue.runUntilIdle();
        // Hiding is enough to stop the run. The page is not destroyed, so its model can still be
        // checked below.
        host->hide();
    };
    press(page.runButton());
    drain();
    EXPECT_FALSE(page.benchmark().result().value());
    EXPECT_FALSE(diskModel.operationInProgress().value());
}

TEST_F(DiskBenchmarkViewTest, AFailureShowsTheMeasurementsReasonInTheChosenLanguage) {
    twoDisks();
    failure = "측정에 필요한 여유 공간이 부족하거나 읽기 전용 디스크입니다.";
    auto& page = show();
    press(page.runButton());
    drain();
    // Shows that the pack really translates the reason. Otherwise the next check could pass with
    // the raw message on screen.
    EXPECT_NE(tr(*failure), *failure);
    EXPECT_TRUE(shows(page, tr(*failure)));
    EXPECT_FALSE(page.benchmark().result().value());
    EXPECT_TRUE(page.progressBar()->isVisible());  // where the last report left it
}

TEST_F(DiskBenchmarkViewTest, TheStripScrollsFromFourDisksAndNothingStartsWithoutOne) {
    struct Case {
        std::size_t disks;
        bool scrolls;
    };
    // Three and four disks are the two sides of the limit. Each round shows a new page over the
    // list just built.
    for (const auto& c : std::vector<Case>{{0, false}, {3, false}, {4, true}, {7, true}}) {
        SCOPED_TRACE(c.disks);
        mounted.clear();
        for (std::size_t i = 0; i < c.disks; ++i)
            mounted.push_back(volume("d" + std::to_string(i), "Disk " + std::to_string(i)));
        // Narrower than the default of 760, so that seven disks overflow the strip.
        auto& page = show(520);
        EXPECT_EQ(page.scrollToFirstButton()->isVisible(), c.scrolls);
        EXPECT_EQ(page.scrollToLastButton()->isVisible(), c.scrolls);
        EXPECT_EQ(page.strip()->isVisible(), c.disks > 0);
        EXPECT_EQ(shows(page, tr("utility.ui.71d66a5842")), c.disks == 0);
        EXPECT_EQ(page.runButton()->isEnabled(), c.disks > 0);
        EXPECT_FALSE(page.capacityGrid()->isVisible() && c.disks == 0);
        if (c.disks == 7) {
            auto* bar = page.strip()->horizontalScrollBar();
            // With a maximum of 0 both waits below would pass without any scrolling, so the test
            // stops here instead.
            ASSERT_GT(bar->maximum(), 0);
            press(page.scrollToLastButton());
            // The bar may need several turns of the event loop to arrive, so its position is
            // polled rather than read once.
            EXPECT_TRUE(processEventsUntil([&] { return bar->value() == bar->maximum(); }));
            press(page.scrollToFirstButton());
            EXPECT_TRUE(processEventsUntil([&] { return bar->value() == 0; }));
        }
    }
}

TEST_F(DiskBenchmarkViewTest, TheLinkDecidesTheCeilingAndAnUnreadableDiskHidesItsCapacity) {
    twoDisks();
    // Changed before the page is shown, so the first reading already has it: 40000 megabits are
    // shown as 40.0, and divided by 8 they give the 5000 expected below.
    healthByID["a"].linkMbps = 40000;
    unreadableCapacity = {"b"};
    auto& page = show();
    press(page.runButton());
    drain();
    EXPECT_TRUE(shows(page, tr("utility.ui.6ddde939fb")));
    EXPECT_TRUE(shows(page, "USB · " + *utilities::formatNumbers(tr("utility.ui.actual_link_rate"), {40.0})));
    EXPECT_TRUE(shows(page, *utilities::formatNumbers(tr("utility.ui.3575d7c6d8"), {5000.0})));

    press(page.volumeCards()[1]);
    drain();
    EXPECT_FALSE(page.capacityGrid()->isVisible());
    // An unknown capacity hides the figures but does not keep a run from starting.
    EXPECT_TRUE(page.runButton()->isEnabled());
}

TEST_F(DiskBenchmarkViewTest, TheReferenceSheetOpensItsLinksInTheBrowser) {
    twoDisks();
    auto& page = show();
    press(page.referenceButton());
    // Fatal, because the sheet is used right after. The pointer is tested before its visibility,
    // as there may be no sheet yet.
    ASSERT_TRUE(processEventsUntil([&] { return page.referenceSheet() && page.referenceSheet()->isVisible(); }));
    auto* sheet = page.referenceSheet();
    for (const char* key : {"utility.ui.929b945762", "utility.ui.ef595130f1", "utility.ui.99d13dc4c8"})
        EXPECT_TRUE(shows(*sheet, tr(key))) << key;
    const auto buttons = sheet->findChildren<uikit::LookButton*>();
    // Takes the first button with the link title, and the check below expects it to belong to the
    // first entry of referenceLinks.
    const auto link = std::find_if(buttons.begin(), buttons.end(),
                                   [&](auto* b) { return b->look().title == tr("utility.ui.baeced21e9"); });
    ASSERT_NE(link, buttons.end());
    press(*link);
    // Compares the whole list, so the press must open exactly one address.
    EXPECT_EQ(opened, std::vector<std::string>{UtilityDiskBenchmarkView::referenceLinks()[0].address});
    for (const auto& each : UtilityDiskBenchmarkView::referenceLinks())
        EXPECT_TRUE(each.address.starts_with("https://"));
    const auto close = std::find_if(buttons.begin(), buttons.end(),
                                    [&](auto* b) { return b->look().title == tr("utility.ui.1e8c10206f"); });
    ASSERT_NE(close, buttons.end());
    press(*close);
    EXPECT_TRUE(processEventsUntil([&] { return !sheet->isVisible(); }));
}

// The storage area's texts: this view's, the disk cards', the disk model's and safe departure's.
TEST_F(DiskBenchmarkViewTest, EveryTextOfTheStorageViewsIsInEveryLanguageOfThePack) {
    // Entries are read straight from the pack and not through tr, so each language is judged by
    // its own text.
    const auto pack = appPack();
    // Kept by hand: a text added to one of these views is checked only once its key is listed
    // here.
    const std::vector<std::string> keys{
        "utility.ui.31322e6fe7", "utility.ui.2605a2e0bc", "utility.ui.c29c3cd368", "utility.ui.8259f9d353",
        "utility.ui.71d66a5842", "utility.ui.4ef47a235f", "utility.ui.4b487a7483", "utility.ui.aa63ad12aa",
        "utility.ui.5b759a33be", "utility.ui.48089af0e8", "utility.ui.9534a329e4", "utility.ui.107b4aeadf",
        "utility.ui.4c23068099", "utility.ui.e065d95cf8", "utility.ui.8c1e6a005e", "utility.ui.303626ffb2",
        "utility.ui.dcb813d8a7", "utility.ui.92cdef3c5b", "utility.ui.1119bb7a39", "utility.ui.0e13e8ec0e",
        "utility.ui.1e8c10206f", "utility.ui.929b945762", "utility.ui.1589d56c09", "utility.ui.6f740b938f",
        "utility.ui.f18321b091", "utility.ui.ef595130f1", "utility.ui.99d13dc4c8", "utility.ui.baeced21e9",
        "utility.ui.ab301239bc", "utility.ui.32df8fcbbf", "utility.ui.actual_link_rate", "utility.ui.3575d7c6d8",
        "utility.ui.d6d6dde125", "utility.ui.662e4fdf6b", "utility.ui.6ddde939fb", "utility.ui.0926daeb46",
        "utility.ui.19fe3710e1", "utility.ui.057a502d6a", "utility.ui.d40e6aa76b",
        std::string(UtilityDiskBenchmark::writeStage), std::string(UtilityDiskBenchmark::readStage),
        std::string(UtilityDiskBenchmark::verifiedStatus), std::string(UtilityDiskBenchmark::failingStatus),
        std::string(UtilityDiskBenchmark::unavailableConnection),
        // The disk cards and the disk model's connection labels.
        "utility.ui.e2d58271cf", "utility.ui.747dd6d7d8", "utility.ui.1a636de376", "utility.ui.cb5dd3da53",
        "utility.ui.431a792db7", "utility.ui.47976fa2e4", "utility.ui.ad944e9e8d", "utility.ui.c6477c60d3",
        "utility.ui.c16cda1789", "utility.ui.f1637819f1", "utility.ui.7795d780ae", "utility.ui.b2e0141aae",
        "utility.ui.edd2c9c66a", "utility.ui.9eada489d9", "utility.ui.337d438936", "utility.ui.d884b938d2",
        "utility.ui.c9a74ee3bc",
        // Safe departure.
        "utility.ui.04ddeb1f8c", "utility.ui.5ac335c21e", "utility.ui.424882e662", "utility.ui.2c9452d982",
        "utility.ui.b66f58cec2", "utility.ui.7433cf6d0b", "utility.ui.99bc1befee", "utility.ui.a1aa4549b8",
        "utility.ui.a097c80e9d", "utility.ui.1ccc7940a4", "utility.ui.bbe775b18f", "utility.ui.f20b29eed3",
        "utility.ui.c89a86eeb0", "utility.ui.9474acc753", "utility.ui.dee443c2cc", "utility.ui.4aff677790",
        "utility.ui.6c4cb70321", "utility.ui.9b4f84c84f", "utility.ui.1a740e9963", "utility.ui.6789ab51f6",
        "utility.ui.fddaaa33d1", "utility.ui.80a4dd8b19", "utility.ui.7f99008fc7", "utility.ui.1aacb54c49",
        "utility.ui.6682a854f2", "utility.ui.a848c816e7", "utility.departure.force-title",
        "utility.departure.force-message", "utility.departure.force-keep", "utility.departure.force-confirm"};
    for (const auto& key : keys)
        for (const auto& lang : kLanguages) {
            const auto entry = pack.entry(key);
            // Fails in three cases: the key is missing, the language is missing from its entry, or
            // the text is empty. The order keeps at() from being reached without the language.
            EXPECT_TRUE(entry && entry->contains(lang) && !entry->at(lang).empty()) << key << " in " << lang;
        }
    // The formats take exactly the numbers the view gives them.
    for (const auto& lang : kLanguages) {
        // A missing text becomes a format that does not take a number, so the checks below report
        // that language instead of at() throwing.
        const auto text = [&](const char* key) {
            const auto entry = pack.entry(key);
            return entry && entry->contains(lang) ? entry->at(lang) : std::string("%s");
        };
        EXPECT_TRUE(utilities::formatNumbers(text("utility.ui.actual_link_rate"), {10})) << lang;
        EXPECT_TRUE(utilities::formatNumbers(text("utility.ui.3575d7c6d8"), {1250})) << lang;
        // Four numbers in the order the run test uses: link, ceiling, then the two shares of the
        // ceiling.
        EXPECT_TRUE(utilities::formatNumbers(text("utility.ui.0926daeb46"), {10, 1000, 85, 60})) << lang;
        EXPECT_TRUE(utilities::formatNumbers(text("utility.ui.c6477c60d3"), {930, 880})) << lang;
        EXPECT_TRUE(utilities::formatNumbers(text("utility.ui.b2e0141aae"), {10})) << lang;
    }
}

TEST_F(DiskBenchmarkViewTest, Screenshots) {
    // The model words its messages in the language of the moment, so each language runs the
    // whole sequence; the first also checks every other language for text cut off.
    for (const std::string lang : {"en", "ko"}) {
        // The English round goes through all eight languages, the Korean one only through its own.
        const auto languages = lang == "en" ? kLanguages : std::vector<std::string>{lang};
        kit.language.set(lang);
        // Puts the two disks back, as the round before ended with five and with a failure set.
        twoDisks();
        failure.reset();
        // Saved before the page is built, so the idle pictures are taken with an earlier
        // measurement already in the disk model.
        diskModel.saveMeasurement("a", UtilityDiskBenchmark::Result{1, 600.0, 850.0}, 10000.0);
        auto& page = show();
        shoot("idle", languages, lang);

        midway = [&] {
            mainQueue.runUntilIdle();
            // Taken inside the measurement's job: the run cannot go on until the hook returns, so
            // the page stays in its running state for all the pictures.
            shoot("running", languages, lang);
        };
        press(page.runButton());
        drain();
        shoot("result", languages, lang);

        // The error run would otherwise take the running pictures again. The hook also refers to
        // locals of this round and must not outlive them.
        midway = nullptr;
        failure = "디스크 읽기·쓰기가 중단되었습니다. 연결과 여유 공간을 확인해 주세요.";
        press(page.runButton());
        drain();
        shoot("error", languages, lang);

        mounted.clear();
        // Refreshes through the model, so the empty list arrives without a click on the page.
        page.benchmark().refresh();
        drain();
        shoot("none", languages, lang);

        mounted = {volume("a", "Archive")};
        page.benchmark().refresh();
        drain();
        press(page.referenceButton());
        ASSERT_TRUE(processEventsUntil([&] { return page.referenceSheet() && page.referenceSheet()->isVisible(); }));
        // The sheet is passed as the target so that its own texts are checked for clipping and its
        // own picture is saved.
        shoot("reference", languages, lang, page.referenceSheet());
        // Closes the sheet before the list changes and the page itself is pictured again.
        page.referenceSheet()->accept();

        // More disks than the strip shows: the scroll buttons and the scroll bar.
        mounted = {volume("a", "Archive"), volume("b", "Backup SSD"), volume("c", "Camera card"),
                   volume("d", "Drone footage"), volume("e", "Editing scratch")};
        // Five disks are past the limit of four from which the scroll buttons appear.
        page.benchmark().refresh();
        drain();
        shoot("many", languages, lang);
    }
}

}  // namespace
}  // namespace quillmar::testing
