// The detail sheet's storage, network and mouse-profile sections and the system category's disk
// cards, drawn offscreen over the real workbench model with the simulated volumes, network
// shares, peripheral batteries and mice, and the shipped language pack; screenshots in English
// and Korean, light and dark, under build/screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTest>

#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/UIKit/ContractStatusLine.h"
#include "Quillmar/UIKit/DSFeatureActionButton.h"
#include "Quillmar/UIKit/FeatureRow.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitSlider.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/ToggleSwitch.h"
#include "Quillmar/Utilities/App/WorkbenchModelDevices.h"
#include "Quillmar/Utilities/Network/Views/DropLogRows.h"
#include "Quillmar/Utilities/Network/Views/NetworkDetailSections.h"
#include "Quillmar/Utilities/Pointer/Views/MouseProfileDetailSection.h"
#include "Quillmar/Utilities/Pointer/Views/MouseProfileDrafts.h"
#include "Quillmar/Utilities/Storage/StorageAssembly.h"
#include "Quillmar/Utilities/Storage/Views/EjectResultLines.h"
#include "Quillmar/Utilities/Storage/Views/StorageWorkbenchViews.h"
#include "Quillmar/Utilities/Storage/Views/UtilityDiskBenchmarkView.h"
#include "Quillmar/Utilities/Storage/Views/UtilityDiskStatusCards.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPage.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPresentation.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchSheets.h"
#include "tests/Quillmar/UIKit/KitTestEnvironment.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"
#include "tests/Quillmar/Utilities/WorkbenchModelFixture.h"

namespace quillmar::workbench::testing {
namespace {

using uikit::Appearance;
using utilities::UtilityBackendFeatureID;
using utilities::UtilityWorkbenchCategory;
using utilities::input::UtilityMouseDevice;
using utilities::input::UtilityMouseProfile;
using utilities::network::UtilityConnectionDrop;
using utilities::network::UtilityConnectionDropRecorder;
using utilities::network::UtilityNetworkState;
using utilities::storage::UtilityEjectResult;
using utilities::storage::UtilityExternalVolume;
using utilities::views::UtilityWorkbenchDetail;
using utilities::views::UtilityWorkbenchPage;
using F = UtilityBackendFeatureID;
using C = UtilityWorkbenchCategory;
namespace p = utilities::views::presentation;

// Vendor and product numbers are the same for every entry built here; only the name, the level and
// the serial differ. Give two entries in one test different serials, as the peripheral test does
// with M1 and K1.
platform::network::PeripheralBatteryEntry battery(std::string product, int percent, std::string serial) {
    platform::network::PeripheralBatteryEntry entry;
    entry.properties = {{"Product", product},
                        {"BatteryPercent", percent},
                        {"VendorID", 1133},
                        {"ProductID", 45082},
                        {"SerialNumber", serial}};
    return entry;
}

// The search covers the whole tree below `root`, by object name, and hidden labels count too. An
// empty result therefore means that no such label exists, not merely that none is on screen. The
// tests compare the result as a vector, so the order of the labels in the tree is part of what
// they check.
std::vector<std::string> texts(QWidget& root, const char* name) {
    std::vector<std::string> found;
    for (auto* label : root.findChildren<uikit::KitLabel*>(name)) found.push_back(label->text().toStdString());
    return found;
}

// Sets up the model, the simulated disks and the area views, then a page over them. Members are
// initialised in the order they are declared, and several initialisers read earlier members: `kit`
// comes before `page_model`, that before `devices`, the storage parts before the disk models, and
// those before the views. The page holds references and pointers to nearly all of them, so it is
// declared last and goes first. A test normally calls show(), then open(), then settle() after
// each change it wants to see in the sheet.
class WorkbenchSectionsTest : public WorkbenchModelFixture {
protected:
    // The palette belongs to the whole application and outlives a test, so each test sets light
    // again before any widget is built.
    WorkbenchSectionsTest() : kit(l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR)), "en") {
        QApplication::setPalette(uikit::KitTheme::standardPalette(Appearance::light));
    }
    // Runs as the initialiser of `page_model`, so it may read only members declared before it,
    // here `kit`. The model is given the language both as a function that reads the current value
    // and as the property itself.
    std::unique_ptr<UtilityWorkbenchModel> makePageModel() {
        return std::make_unique<UtilityWorkbenchModel>(environment(
            kit.localizer, [this] { return kit.language.value(); }, &kit.language));
    }
    // The page goes first because it refers to the model, the devices and the views. Events still
    // posted are then handled while the model exists, and the mouse monitor is stopped last, also
    // in tests that never started it.
    void TearDown() override {
        page.reset();
        QApplication::processEvents();
        page_model->pointer().stopMouseProfiles();
    }

    // Builds the page over the given categories and waits until its first readings have arrived. A
    // feature outside `categories` has no row here, which decides the way open() takes. The
    // returned reference is good until the page is replaced or reset.
    UtilityWorkbenchPage& show(std::vector<C> categories) {
        page = std::make_unique<UtilityWorkbenchPage>(
            utilities::views::UtilityWorkbenchPageServices{
                .model = *page_model,
                .peripherals = &devices,
                .trustedForInput = [] { return true; },
                .clock = clock,
                .perform = [this](const UtilityWorkbenchFeature& f) { page_model->perform(f); },
                .areaViews = {&diskViews, &pointerViews, &networkViews},
            },
            std::move(categories), kit.environment);
        // The clipping checks and the screenshots of the page depend on this size, so a change
        // here can make texts clip that fitted before.
        page->resize(900, 760);
        page->show();
        settle();
        return *page;
    }
    // A row's sheet opens from its accessory, as the user opens it; the sheets no control of the
    // page opens (features without a row) are built here as the page builds its own, for their
    // sections' sake.
    UtilityWorkbenchDetail& open(F id, C category = C::system) {
        // Three things send a feature to the sheet built below: no row on this page, a row without
        // an accessory, or an accessory that is hidden or disabled. A click on such a button would
        // open nothing.
        auto* row = page->row(id);
        auto* accessory = row ? row->accessoryButton() : nullptr;
        if (accessory && accessory->isVisible() && accessory->isEnabled()) {
            QTest::mouseClick(accessory, Qt::LeftButton);
            settle();
            // The ASSERT macros return without a value, so they cannot be used in a function that
            // returns a reference; this has to be an EXPECT.
            EXPECT_NE(page->detailSheet(), nullptr);
            return *page->detailSheet();
        }
        // Stands in for a feature the model does not list. A sheet that simply showed this title
        // would read "... (test)" and fail the title test, which expects the catalogue's wording.
        // `category` is used only here and has no effect when the page opens the sheet itself.
        UtilityWorkbenchFeature feature{.id = id,
                                        .category = category,
                                        .title = std::string(utilities::rawValue(id)) + " (test)",
                                        .summary = "",
                                        .condition = "",
                                        .control = UtilityWorkbenchFeature::Control::detail,
                                        .actionTitle = std::nullopt,
                                        .defaultStatus = ""};
        // A feature the model lists replaces the made-up one whole, with its category, title and
        // control.
        for (const auto& listed : page_model->features())
            if (listed.id == id) feature = listed;
        // At most one sheet built here is open at a time. The pointer turns null by itself once
        // the sheet is deleted, so close() is called only on one that still exists.
        if (built) built->close();
        built =
            new UtilityWorkbenchDetail(feature,
                                       {.model = *page_model,
                                        .explainInputAccess = [] {},
                                        .perform = [this](const UtilityWorkbenchFeature& f) { page_model->perform(f); },
                                        .areaViews = {&diskViews, &pointerViews, &networkViews}},
                                       kit.environment, page.get());
        built->open();
        settle();
        return *built;
    }
    // The sheet open now: the page's, or the one built for a feature without a row.
    UtilityWorkbenchDetail* detail() const { return page->detailSheet() ? page->detailSheet() : built.data(); }
    // The page owns this sheet as its Qt parent; the pointer only watches it. It reads null after
    // the sheet is deleted, so detail() then returns null instead of a dangling address.
    QPointer<UtilityWorkbenchDetail> built;
    // The page's events, then the model's queued work and its answers, until all is quiet.
    void settle() {
        // One pass is not enough, because work crosses queues: an answer that readQueue posts to
        // mainQueue runs only in the next pass, and the widget change it causes is handled in the
        // pass after that. `benchmarkQueue` and `lifecycleQueue` are left out on purpose of the
        // tests that need them, which run those queues themselves.
        for (int i = 0; i < 6; ++i) {
            QApplication::processEvents();
            mainQueue.runUntilIdle();
            readQueue.runUntilIdle();
            probeQueue.runUntilIdle();
        }
        // Handles what the last queued work posted to the widgets, so that a check made right
        // after settle() sees the final layout.
        QApplication::processEvents();
    }
    // Takes four pictures, two appearances by two languages, and is a check as well: any clipped
    // text in any of them fails the test. Switching the language can replace widgets inside the
    // sheet, so look up buttons and rows again after this call instead of keeping pointers from
    // before it.
    void shoot(QWidget& widget, const std::string& name, const std::string& state) {
        for (const auto appearance : {Appearance::light, Appearance::dark}) {
            for (const std::string lang : {"en", "ko"}) {
                QApplication::setPalette(uikit::KitTheme::standardPalette(appearance));
                kit.language.set(lang);
                settle();
                // Runs before the picture is saved but does not stop the test, so a failing layout
                // still leaves its screenshot to look at.
                EXPECT_EQ(quillmar::testing::clippedTexts(widget), std::vector<std::string>{})
                    << name << " " << state << " " << lang;
                quillmar::testing::saveScreenshot(widget, name, state, appearance, lang);
            }
        }
        // Back to light and English, since the tests go on to compare English texts after taking
        // pictures.
        QApplication::setPalette(uikit::KitTheme::standardPalette(Appearance::light));
        kit.language.set("en");
        settle();
    }
    // Gives an empty string both when the sheet has no status line and when the line is hidden.
    // Visibility is judged relative to the sheet, so the answer does not depend on whether the
    // sheet's own window is on screen.
    std::string statusLine(UtilityWorkbenchDetail& sheet) {
        auto* line = sheet.statusLine();
        return line && line->isVisibleTo(&sheet) ? line->textLabel()->text().toStdString() : "";
    }

    quillmar::testing::KitTestEnvironment kit;
    std::unique_ptr<UtilityWorkbenchModel> page_model = makePageModel();
    // Holds a reference to the model, so it must be declared after `page_model`, which also makes
    // it go before the model does.
    utilities::views::WorkbenchModelPeripherals devices{*page_model};
    // The disk cards' and the benchmark's model over the same simulated volumes.
    platform::ManualQueue probeQueue{"probe", clock};
    // settle() does not run this queue. Benchmark work stays pending until a test calls
    // runUntilIdle() on it, followed by settle() to deliver the answers.
    platform::ManualQueue benchmarkQueue{"benchmark", clock};
    utilities::storage::StorageParts storageParts =
        utilities::storage::assembleStorage({.volumes = volumes, .devices = volumes, .runner = lsof, .clock = clock});
    // Probing and benchmarking get separate queues: settle() runs the first, so the disk cards
    // fill by themselves, while the second waits for the test. The language is read through a
    // function at the time of use, so a switch during a test is picked up.
    utilities::storage::DiskModels diskModels = utilities::storage::assembleDiskModels(
        storageParts, {.mainQueue = mainQueue,
                       .probeQueue = probeQueue,
                       .workQueue = benchmarkQueue,
                       .defaults = defaults,
                       .clock = clock,
                       .localizer = kit.localizer,
                       .selectedLanguage = [this] { return kit.language.value(); }});
    std::vector<std::string> opened;
    // The callback only records the address it is given, so nothing is launched outside the test.
    utilities::views::UtilityWorkbenchDisks disks{*diskModels.diskModel, diskModels.makeBenchmarkModel,
                                                  [this](const std::string& address) { opened.push_back(address); }};
    utilities::views::StorageWorkbenchViews diskViews{disks};
    const utilities::views::PointerWorkbenchViews pointerViews;
    const utilities::views::NetworkWorkbenchViews networkViews;
    std::unique_ptr<UtilityWorkbenchPage> page;
};

// Follows one sheet through its states: no disks, two listed, a refused run, a run under way and a
// finished one. The sheet stays open throughout, so every step also checks that it follows the
// model without being opened again.
TEST_F(WorkbenchSectionsTest, SafeEjectListsTheVolumesEjectsThemAndSaysWhichStayed) {
    show({C::system});
    auto& sheet = open(F::storageSafeEject);
    auto* eject = sheet.findChild<QAbstractButton*>("ejectAll");
    ASSERT_NE(eject, nullptr);
    EXPECT_FALSE(eject->isEnabled()) << "nothing to eject";
    EXPECT_TRUE(texts(sheet, "externalVolume").empty());
    EXPECT_EQ(sheet.findChild<QWidget*>("ejectResults"), nullptr) << "no results before the first run";

    mountDisk(1, "Alpha");
    mountDisk(2, "Beta");
    page_model->refreshSystemAccessories();
    settle();
    EXPECT_EQ(texts(sheet, "externalVolume"), (std::vector<std::string>{"Alpha", "Beta"}));
    // The section is rebuilt when the model's volumes change, so the button is looked up again
    // rather than reused from above.
    eject = sheet.findChild<QAbstractButton*>("ejectAll");
    ASSERT_TRUE(eject->isEnabled());
    shoot(sheet, "workbench-detail", "safe-eject-listed");

    // Beta is still open in a program: the model ejects none, and each says why in the sheet's
    // language; the sheet frame carries the failure.
    volumes.setUses(::makedev(8, 2), std::vector<platform::VolumeUse>{{41, "vim", "/media/Beta/a.txt"}});
    // Only Beta's device has a use set, yet Alpha stays as well: a run ejects every disk or none.
    // That is why one open file yields two result lines and a status that counts 2 disks.
    QTest::mouseClick(sheet.findChild<QAbstractButton*>("ejectAll"), Qt::LeftButton);
    settle();
    const auto result = [&](const std::string& id) {
        auto* line = sheet.findChild<uikit::ContractStatusLine*>(QString::fromStdString("ejectResult-" + id));
        return line ? line->textLabel()->text().toStdString() : std::string("<none>");
    };
    EXPECT_EQ(result("Alpha-ID"), "Alpha: A program is still using a disk, so none was ejected.");
    EXPECT_TRUE(volumes.ejected().empty());
    EXPECT_EQ(statusLine(sheet), "Eject failed for 2 disks.");
    EXPECT_EQ(sheet.statusLine()->model().color(), uikit::DS::red());
    shoot(sheet, "workbench-detail", "safe-eject-in-use");

    // Once idle both go, and the list empties as the model lists the volumes again.
    volumes.setUses(::makedev(8, 2), std::vector<platform::VolumeUse>{});
    // Called on the model and followed by events only, not by settle(). The queued part of the run
    // has not happened yet, and that is the one moment at which the busy status and the waiting
    // button can be seen.
    page_model->ejectAllVolumes();
    QApplication::processEvents();  // the section is rebuilt, the old one goes
    // Outside a running event loop, processEvents() does not carry out deletions requested with
    // deleteLater(). Without this line the old section could still be in the tree, and findChild()
    // below might return its button instead of the new one.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(statusLine(sheet), "Ejecting the disks…");
    // While one run ejects, the button waits and a second run is refused.
    EXPECT_FALSE(sheet.findChild<QAbstractButton*>("ejectAll")->isEnabled());
    page_model->ejectAllVolumes();
    settle();
    EXPECT_EQ(result("Alpha-ID"), "Alpha was ejected.");
    EXPECT_EQ(result("Beta-ID"), "Beta was ejected.");
    // ejectAllVolumes() was called twice, yet there are two entries for two disks: neither went
    // through a second time.
    EXPECT_EQ(volumes.ejected().size(), 2u);
    EXPECT_TRUE(texts(sheet, "externalVolume").empty());
    EXPECT_FALSE(sheet.findChild<QAbstractButton*>("ejectAll")->isEnabled());
    EXPECT_EQ(statusLine(sheet), "2 disks ejected.");
    shoot(sheet, "workbench-detail", "safe-eject-done");
}

// Checks three outcomes of one inspection: nothing read yet, two uses found, and a reading that
// failed.
TEST_F(WorkbenchSectionsTest, TheExplainerShowsEveryVolumeWithTheProgramsUsingIt) {
    mountDisk(1, "Alpha");
    mountDisk(2, "Beta");
    show({C::system});
    page_model->refreshSystemAccessories();
    auto& sheet = open(F::storageExplainer);
    EXPECT_EQ(texts(sheet, "volumeUseTitle"), (std::vector<std::string>{"Alpha", "Beta"}))
        << "a volume nobody uses still has its title";
    EXPECT_TRUE(sheet.findChildren<QWidget*>("volumeUse").empty());

    volumes.setUses(::makedev(8, 2), std::vector<platform::VolumeUse>{
                                         {41, "vim", "/media/Beta/notes.txt"},
                                         {77, "rsync", "/media/Beta/photos/2026/day.raw"},
                                     });
    QTest::mouseClick(sheet.findChild<QAbstractButton*>("inspectUses"), Qt::LeftButton);
    // Read before settle(), while the inspection is still queued; after settle() the result has
    // already replaced this text.
    EXPECT_EQ(statusLine(sheet), "Looking for programs that use the disks…") << "busy while the processes are read";
    settle();
    // A row stands for an open file, not for a volume: both belong to Beta, and Alpha adds none.
    const auto uses = sheet.findChildren<QWidget*>("volumeUse");
    ASSERT_EQ(uses.size(), 2u);
    EXPECT_EQ(statusLine(sheet), "2 open files found on the disks.");
    shoot(sheet, "workbench-detail", "explainer");

    // The processes cannot be listed: the sheet frame says so in orange and the section shows no uses.
    volumes.setUses(::makedev(8, 2), std::nullopt);
    // No value is different from the empty list used in the eject test. Empty means that nobody
    // uses the disk; no value means that the reading failed, and then the two rows found earlier
    // must go instead of standing as if they were current.
    QTest::mouseClick(sheet.findChild<QAbstractButton*>("inspectUses"), Qt::LeftButton);
    settle();
    EXPECT_TRUE(sheet.findChildren<QWidget*>("volumeUse").empty());
    EXPECT_EQ(sheet.statusLine()->model().color(), uikit::DS::orange());
}

// Takes the switch both ways, from the model to the row and from the row to the model, and then
// empties the list while the sheet is open.
TEST_F(WorkbenchSectionsTest, PeripheralRowsShowTheirLevelAndTheSwitchReachesTheModel) {
    batterySource.setEntries({battery("Desk Mouse", 80, "M1"), battery("Travel Keyboard", 15, "K1")});
    show({C::apps});  // showing the category reads the batteries
    auto& listed = open(F::networkPeripheralBattery, C::apps);
    auto rows = listed.findChildren<QWidget*>("peripheralBattery");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(texts(listed, "peripheralPercent"), (std::vector<std::string>{"80%", "15%"}));
    for (auto* row : rows) EXPECT_EQ(row->graphicsEffect(), nullptr) << "the first reading selects every device";

    // Deselecting the keyboard dims its row; switching it on again asks the model once.
    const auto keyboard = page_model->network().peripheralBatteries().value().back();
    // `keyboard` is the last battery entry and matches `rows[1]` below, because the rows keep the
    // order of the readings: 80% first, then 15%.
    page_model->network().setPeripheralSelected(false, keyboard);
    settle();
    rows = listed.findChildren<QWidget*>("peripheralBattery");
    auto* dimmed = qobject_cast<QGraphicsOpacityEffect*>(rows[1]->graphicsEffect());
    ASSERT_NE(dimmed, nullptr);
    EXPECT_DOUBLE_EQ(dimmed->opacity(), 0.45);
    auto* toggle = rows[1]->findChild<uikit::ToggleSwitch*>("peripheralSelected");
    EXPECT_FALSE(toggle->isChecked());
    shoot(listed, "workbench-detail", "peripheral-batteries");
    // Raises the switch's request directly instead of clicking it. The switch is looked up again
    // because shoot() went through the languages, after which the earlier `toggle` may no longer
    // exist.
    listed.findChildren<uikit::ToggleSwitch*>("peripheralSelected")[1]->toggleRequested(true);
    settle();
    EXPECT_TRUE(page_model->network().selectedPeripheralIDs().value().contains(keyboard.id));
    EXPECT_EQ(listed.findChildren<QWidget*>("peripheralBattery")[1]->graphicsEffect(), nullptr);

    batterySource.setEntries({});
    page_model->refreshSystemAccessories();
    settle();
    EXPECT_TRUE(listed.findChildren<QWidget*>("peripheralBattery").empty());
    EXPECT_FALSE(listed.findChild<QWidget*>("peripheralBatteries")->isVisibleTo(&listed))
        << "an empty list is not drawn";
}

// The new shares are set while the sheet is open, and the button is what makes the model read
// them.
TEST_F(WorkbenchSectionsTest, NetworkSharesRefreshAndEachShowsConnected) {
    show({C::apps});
    auto& sheet = open(F::networkNAS);
    EXPECT_TRUE(sheet.findChildren<QWidget*>("nasVolume").empty()) << "no placeholder either";
    mounts.setVolumes(
        {{.mountPoint = "/mnt/media", .fileSystemType = "cifs", .source = "//nas.local/Media", .port = std::nullopt},
         {.mountPoint = "/mnt/backup",
          .fileSystemType = "cifs",
          .source = "//nas.local/Backup",
          .port = std::nullopt}});
    QTest::mouseClick(sheet.findChild<QAbstractButton*>("refreshShares"), Qt::LeftButton);
    settle();
    EXPECT_EQ(sheet.findChildren<QWidget*>("nasVolume").size(), 2u);
    EXPECT_EQ(texts(sheet, "nasConnected"), (std::vector<std::string>{"Connected", "Connected"}));
    shoot(sheet, "workbench-detail", "nas");
}

// The sheets of features without a row of their own were titled with whatever English name
// they were opened with; they take the catalogue's title in the user's language.
TEST_F(WorkbenchSectionsTest, SheetsOfFeaturesWithoutARowAreTitledInTheUsersLanguage) {
    // `english` also labels a failing case. `category` goes to open(), where it counts only if the
    // model does not list the feature.
    struct Case {
        F id;
        C category;
        std::string english;
        std::string korean;
    };
    const Case cases[] = {
        {F::displayBrightness, C::display, "External display brightness", "외부 디스플레이 밝기"},
        {F::displayVolume, C::display, "External display volume", "외부 디스플레이 음량"},
        {F::displayLivePeek, C::display, "Live peek", "실시간 미리보기"},
        {F::finderNewFile, C::finder, "New file", "새 파일"},
        {F::finderCopyPath, C::finder, "Copy path", "경로 복사"},
        {F::finderOpenTerminal, C::finder, "Open in terminal", "터미널에서 열기"},
        {F::finderCommandTWindow, C::finder, "⌘T opens a Finder window", "⌘T로 Finder 새 창 열기"},
        {F::storageSafeEject, C::system, "Safe eject", "안전하게 꺼내기"},
        {F::storageExplainer, C::system, "What is using the disks", "디스크를 쓰는 프로그램"},
        {F::networkNAS, C::apps, "Network shares", "네트워크 공유"},
        {F::networkDropLog, C::apps, "Connection drop log", "연결 끊김 기록"},
    };
    // Only the system category is on the page, so the display, finder and apps features have no
    // row here and open() builds their sheets.
    show({C::system});
    // Goes through detail() on each call, so it reads whichever sheet is open now, whether the
    // page's or a built one.
    const auto title = [this] { return detail()->findChild<uikit::KitLabel*>("sheetTitle")->text().toStdString(); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.english);
        // Each sheet opens in Korean and is switched to English while open. This covers both the
        // title it starts with and the change of an existing title.
        kit.language.set("ko");
        settle();
        open(c.id, c.category);
        EXPECT_EQ(title(), c.korean);
        kit.language.set("en");
        settle();
        EXPECT_EQ(title(), c.english);
        // detail() prefers the page's own sheet. One left open would be read in place of the next
        // case's built sheet.
        detail()->close();
        settle();
    }
}

TEST_F(WorkbenchSectionsTest, TheDropLogListsNewestFirstAndKeepsDropsThatStartedTogether) {
    show({C::apps});
    auto& sheet = open(F::networkDropLog);
    // The model has put its handler here; the test plays the network monitor by calling it with a
    // recorder it filled by hand.
    ASSERT_TRUE(network.didChange);
    UtilityConnectionDropRecorder recorder;
    const auto at = clock.now();
    recorder.completed = {
        {.startedAt = at, .endedAt = at + std::chrono::seconds(5), .state = UtilityNetworkState::offline},
        {.startedAt = at + std::chrono::hours(1), .endedAt = std::nullopt, .state = UtilityNetworkState::localOnly},
        {.startedAt = at + std::chrono::hours(1),
         .endedAt = std::nullopt,
         .state = UtilityNetworkState::captivePortal}};
    network.didChange(UtilityNetworkState::captivePortal, recorder, true);
    settle();
    EXPECT_EQ(texts(sheet, "dropLogHeader"), std::vector<std::string>{"Network now: captivePortal"});
    std::vector<std::string> rows;
    for (auto* label : sheet.findChildren<uikit::KitLabel*>())
        if (label->property("dropLogRow").toBool()) {
            // A row reads as the state, " · ", then the start. The separator takes 4 bytes in
            // UTF-8, so more than 6 beyond the state leaves at least 3 for the time. If the
            // separator were missing, the whole text would count as the state and the size check
            // would fail.
            const auto text = label->text().toStdString();
            rows.push_back(text.substr(0, text.find(" · ")));
            EXPECT_GT(text.size(), rows.back().size() + 6) << "the start is shown: " << text;
        }
    // Recorded order is offline at 0 h, then localOnly and captivePortal both at 1 h. The expected
    // list is its exact reverse, so among equal starts the one recorded later comes first, and
    // neither is dropped as a duplicate.
    EXPECT_EQ(rows, (std::vector<std::string>{"captivePortal", "localOnly", "offline"}));
    // The status the model wrote follows a change of language without waiting for the next one.
    EXPECT_EQ(statusLine(sheet), "Sign-in page required");
    kit.language.set("ko");
    settle();
    EXPECT_EQ(statusLine(sheet), "로그인 페이지 필요");
    kit.language.set("en");
    settle();
    shoot(sheet, "workbench-detail", "drop-log");
}

// The benchmark view must stay the same object while the section around it is rebuilt, and must
// fit the sheet without scrolling.
TEST_F(WorkbenchSectionsTest, TheBenchmarkSectionKeepsItsViewAcrossRebuilds) {
    mountDisk(1, "Alpha");
    show({C::system});
    auto& sheet = open(F::storageBenchmark);
    EXPECT_EQ(sheet.height(), 640);
    EXPECT_EQ(sheet.explanation(), nullptr);
    auto* view = sheet.findChild<QWidget*>("diskBenchmark");
    ASSERT_NE(view, nullptr);
    kit.language.set("ko");
    settle();
    page_model->beginQueuedToggle(true, F::storageBenchmark);  // a busy change rebuilds the section
    settle();
    // Compares addresses, not contents: a new view that looked the same would fail. The count
    // below it catches the other mistake, a second view added beside the kept one.
    EXPECT_EQ(sheet.findChild<QWidget*>("diskBenchmark"), view) << "a run under way must outlive the rebuild";
    EXPECT_EQ(sheet.findChildren<QWidget*>("diskBenchmark").size(), 1);
    kit.language.set("en");
    settle();
    shoot(sheet, "workbench-detail", "benchmark");

    // With a disk listed, the run button and every line of the benchmark show whole in the sheet
    // as it opens, in each language: nothing sits below the edge of an inner scrolling area.
    auto* listed = sheet.findChild<utilities::views::UtilityDiskBenchmarkView*>("diskBenchmark");
    ASSERT_NE(listed, nullptr);
    ASSERT_TRUE(listed->refreshButton()->isEnabled());
    QTest::mouseClick(listed->refreshButton(), Qt::LeftButton);
    // settle() leaves this queue alone, so it runs here first; settle() then brings its results to
    // the widgets.
    benchmarkQueue.runUntilIdle();
    settle();
    ASSERT_FALSE(listed->volumeCards().empty());
    for (const std::string lang : {"en", "ko"}) {
        kit.language.set(lang);
        settle();
        auto* benchmark = sheet.findChild<utilities::views::UtilityDiskBenchmarkView*>("diskBenchmark");
        ASSERT_NE(benchmark, nullptr);
        // Collects what must be readable at once: the run button and each visible, non-empty
        // label. Labels inside strip() are exempt from the check.
        std::vector<QWidget*> shown{benchmark->runButton()};
        for (auto* label : benchmark->findChildren<uikit::KitLabel*>())
            if (label->isVisibleTo(&sheet) && !label->text().isEmpty() && !benchmark->strip()->isAncestorOf(label))
                shown.push_back(label);
        for (auto* widget : shown) {
            const auto* label = qobject_cast<QLabel*>(widget);
            const std::string name = label ? label->text().toStdString() : "the run button";
            EXPECT_TRUE(sheet.rect().contains(QRect(widget->mapTo(&sheet, QPoint(0, 0)), widget->size())))
                << lang << ": " << name;
            // Lying within the sheet is not enough. A label half below the edge of an inner
            // scrolling area can pass the check above, but its visible part is then smaller than
            // its own rectangle, and this one fails.
            EXPECT_EQ(widget->visibleRegion().boundingRect(), widget->rect()) << lang << ": " << name;
        }
    }
    kit.language.set("en");
    settle();
    shoot(sheet, "workbench-detail", "benchmark-listed");
}

TEST_F(WorkbenchSectionsTest, TheSystemCategoryShowsTheDiskCardsAboveItsRows) {
    mountDisk(1, "Alpha");
    mountDisk(2, "Camera card");
    show({C::system, C::apps});
    auto* cards = page->areaCards<utilities::views::StoragePageCards>()->diskCards();
    ASSERT_NE(cards, nullptr);
    EXPECT_TRUE(cards->isVisible());
    // The test never asks for a refresh: showing the category starts it, and the settle() inside
    // show() runs the probe queue.
    EXPECT_EQ(cards->cards().size(), 2u) << "the cards refreshed the disk model off the main queue";
    ASSERT_FALSE(page->rows().empty());
    // geometry() is relative to the parent widget, so this comparison means something only while
    // the cards and the rows share one.
    EXPECT_LT(cards->geometry().top(), page->rows().front().second->geometry().top());
    shoot(*page, "workbench", "system");
    page->selectCategory(C::apps);
    settle();
    EXPECT_FALSE(page->areaCards<utilities::views::StoragePageCards>()->diskCards()->isVisible());
}

// Adds simulated mice. The order matters: plug the mice, call showPointerSection(), settle, select
// a mouse, then open the sheet, which shows the editor only for a selected mouse. Edits go through
// type(), and the save button sends them to the simulated system.
class MouseEditorTest : public WorkbenchSectionsTest {
protected:
    // `handle` also serves as the registry number and shifts the product number: handles 1 and 2
    // give 0xc001 and 0xc002. Use a different handle for each mouse, and pass the same one to
    // `mouseManager.input` to move it.
    void plugMouse(std::uint64_t handle, const char* product, const char* serial) {
        platform::HidServiceInfo info;
        info.registryID = handle;
        info.vendorID = 0x46d;
        info.productID = 0xc000 + static_cast<std::int64_t>(handle);
        info.product = product;
        info.serialNumber = serial;
        info.transport = "USB";
        info.mouse = true;
        mouseManager.plug(handle, info);
    }
    // The pointer section, its mouse monitor started.
    void showPointerSection() {
        // settle() does not run the lifecycle queue, so starting the monitor would stay pending
        // without the next line. Both come before show(), so that the page is built over a monitor
        // that already runs.
        page_model->pointer().startMouseProfiles();
        lifecycleQueue.runUntilIdle();  // the monitor opens there
        show({C::pointer});
    }
    // Throws if the mouse is not listed yet, so settle first. The position need not follow the
    // order of plugging; the alias test finds the handle by name for that reason.
    const UtilityMouseDevice& mouse(std::size_t at) { return page_model->pointer().mouseDevices().value().at(at); }
    QLineEdit* field(UtilityWorkbenchDetail& sheet, const char* name) { return sheet.findChild<QLineEdit*>(name); }
    // setText() does not emit editingFinished; Qt does that on Enter or when the focus leaves. It
    // is emitted here by hand, because the typed text would otherwise never be taken over into the
    // draft.
    void type(QLineEdit* into, const QString& value) {
        into->setText(value);
        into->editingFinished();
        settle();
    }
};

// The other half of the editor's condition: with no mouse selected the sheet has the notice and no
// editor at all, rather than a disabled one.
TEST_F(MouseEditorTest, WithoutASelectedMouseOnlyTheStatusLineShows) {
    showPointerSection();
    auto& sheet = open(F::mousePointer);
    EXPECT_NE(sheet.findChild<QWidget*>("noMouseSelected"), nullptr);
    EXPECT_EQ(sheet.findChild<QWidget*>("mouseProfileEditor"), nullptr);
    shoot(sheet, "workbench-detail", "mouse-none");
}

TEST_F(MouseEditorTest, EditingTheSpeedsChangesOnlyTheDraftUntilSaveApplies) {
    plugMouse(1, "Wheel One", "W1");
    showPointerSection();
    settle();
    ASSERT_EQ(page_model->pointer().mouseDevices().value().size(), 1u);
    devices.selectMouseProfile(mouse(0).id);
    settle();
    auto& sheet = open(F::mousePointer);
    ASSERT_NE(sheet.findChild<QWidget*>("mouseProfileEditor"), nullptr);
    // Field and stored value use different scales. The pointer field shows the stored speed minus
    // 1.5, so "-0.50" is 1.0, the value the slider is compared with below. The scroll field shows
    // percent, so "25" is 0.25.
    EXPECT_EQ(field(sheet, "mousePointerField")->text(), "-0.50") << "the system's own speeds, kept on choosing";
    EXPECT_EQ(field(sheet, "mouseScrollField")->text(), "25");
    // The slider's nearest step to it.
    EXPECT_NEAR(sheet.findChild<uikit::KitSlider*>("mousePointerSlider")->doubleValue(), 1.0, 3.0 / 80);

    // Typed values are held to the sliders' ranges.
    const struct {
        const char* field;
        QString typed;
        QString shown;
    } cases[] = {{"mousePointerField", "-2", "-1.50"},  {"mousePointerField", "5", "1.50"},
                 {"mouseScrollField", "150", "100"},    {"mouseScrollField", "-10", "0"},
                 {"mousePointerField", "0.25", "0.25"}, {"mouseScrollField", "30", "30"}};
    // The order counts: the two values within range come last and are what the draft holds from
    // here on. Each field is looked up again for every case.
    for (const auto& c : cases) {
        type(field(sheet, c.field), c.typed);
        EXPECT_EQ(field(sheet, c.field)->text(), c.shown) << c.field << " " << c.typed.toStdString();
    }
    const auto& draft =
        sheet.areaSection<utilities::views::MouseProfileDetailSection>()->mouseProfileDrafts().at(mouse(0).id);
    // 0.25 typed is 0.25 + 1.5 = 1.75 stored, and 30 percent is 0.3.
    EXPECT_DOUBLE_EQ(draft.pointerSpeed, 1.75);
    EXPECT_DOUBLE_EQ(draft.scrollSpeed, 0.3);
    EXPECT_NE(pointer.pointer, 1.75) << "nothing reaches the system before saving";
    shoot(sheet, "workbench-detail", "mouse-editor");

    // A switch saved with the mouse's settings keeps the unsaved speeds; the switches saved
    // with the speeds are those in force now.
    page_model->setToggle(true, F::mouseReverse);
    settle();
    EXPECT_EQ(field(sheet, "mousePointerField")->text(), "0.25");
    // This one click has to do three things: send both speeds to the system, store them in the
    // saved profile, and store with them the switch turned on just above.
    QTest::mouseClick(sheet.findChild<QAbstractButton*>("mouseSaveApply"), Qt::LeftButton);
    settle();
    EXPECT_DOUBLE_EQ(pointer.pointer, 1.75);
    EXPECT_DOUBLE_EQ(pointer.scroll, 0.3);
    const auto& saved = page_model->pointer().mouseProfiles().value().at(mouse(0).id);
    EXPECT_DOUBLE_EQ(saved.pointerSpeed, 1.75);
    ASSERT_TRUE(saved.featureToggles);
    EXPECT_TRUE(saved.featureToggles->at("mouse-reverse"));
    EXPECT_EQ(field(sheet, "mousePointerField")->text(), "0.25") << "the draft follows the saved profile";
}

TEST_F(MouseEditorTest, SavingOneMouseKeepsAnotherMousesUnsavedEdits) {
    plugMouse(1, "Wheel One", "W1");
    plugMouse(2, "Trackball Two", "T2");
    showPointerSection();
    settle();
    ASSERT_EQ(page_model->pointer().mouseDevices().value().size(), 2u);
    // Copies, not references: selecting and saving below change the model's state, while both ids
    // are needed to the end.
    const auto first = mouse(0);
    const auto second = mouse(1);
    // Both mice have saved profiles.
    for (const auto& device : {first, second}) {
        devices.selectMouseProfile(device.id);
        settle();
        // Saving through the model, without the sheet, gives both mice a stored profile before any
        // edit. The save further down then changes just one of two stored profiles, which is the
        // case under test.
        page_model->pointer().applyMouseProfile(page_model->pointer().mouseProfile(device), device, true, "save-apply");
        settle();
    }
    ASSERT_EQ(page_model->pointer().mouseProfiles().value().size(), 2u);
    devices.selectMouseProfile(second.id);
    settle();
    auto& sheet = open(F::mousePointer);
    type(field(sheet, "mouseScrollField"), "80");  // an unsaved edit of the second mouse

    devices.selectMouseProfile(first.id);
    settle();
    type(field(sheet, "mousePointerField"), "1");
    QTest::mouseClick(sheet.findChild<QAbstractButton*>("mouseSaveApply"), Qt::LeftButton);
    settle();
    // "1" in the pointer field is 1 + 1.5 = 2.5.
    EXPECT_DOUBLE_EQ(page_model->pointer().mouseProfiles().value().at(first.id).pointerSpeed, 2.5);
    EXPECT_DOUBLE_EQ(sheet.areaSection<utilities::views::MouseProfileDetailSection>()
                         ->mouseProfileDrafts()
                         .at(second.id)
                         .scrollSpeed,
                     0.8)
        << "saving the first mouse must not throw away the second mouse's edit";
    // Coming back to the second mouse must show the edit in the field as well, not just keep it
    // among the drafts.
    devices.selectMouseProfile(second.id);
    settle();
    EXPECT_EQ(field(sheet, "mouseScrollField")->text(), "80");
}

TEST_F(MouseEditorTest, TheTitleIsTheAliasWithTheNameAsTooltipAndInUseFollowsTheActiveMouse) {
    plugMouse(1, "Wheel One", "W1");
    plugMouse(2, "Trackball Two", "T2");
    showPointerSection();
    settle();
    devices.selectMouseProfile(mouse(0).id);
    settle();
    auto& sheet = open(F::mousePointer);
    EXPECT_EQ(texts(sheet, "mouseTitle"), std::vector<std::string>{mouse(0).name});
    // The alias target for the pointer category is the selected mouse, so a mouse must be selected
    // before this; without a target there would be nothing to dereference.
    devices.setAlias("Desk mouse", *page_model->aliasTarget(C::pointer));
    settle();
    auto* title = sheet.findChild<uikit::KitLabel*>("mouseTitle");
    EXPECT_EQ(title->text().toStdString(), "Desk mouse");
    EXPECT_EQ(title->toolTip().toStdString(), mouse(0).name);

    // Moves the mouse with the given handle, ten simulated seconds after the previous step. The
    // ASSERT leaves only this lambda, not the test, so the checks after a failed call still run.
    const auto use = [&](std::uint64_t handle) {
        clock.advance(std::chrono::seconds(10));
        ASSERT_TRUE(mouseManager.input({.device = handle, .usagePage = 1, .usage = 0x30, .value = 4}));
        settle();
    };
    // The caption shows exactly while the edited mouse is the one in use.
    const std::uint64_t shown = mouse(0).name == "Wheel One" ? 1 : 2;
    // With handles 1 and 2, 3 minus one gives the other: the mouse that is not being edited moves
    // first.
    use(3 - shown);
    // Checks an equivalence, not a fixed outcome: the caption is missing exactly when the active
    // and the selected mouse differ, whichever mouse the model takes as active.
    EXPECT_EQ(texts(sheet, "mouseInUse").empty(),
              page_model->pointer().activeMouseID().value() != page_model->pointer().selectedMouseID().value());
    use(shown);
    EXPECT_EQ(page_model->pointer().activeMouseID().value(), page_model->pointer().selectedMouseID().value());
    EXPECT_EQ(texts(sheet, "mouseInUse"), std::vector<std::string>{"In use"});
}

// --- The sections' rules, without widgets -------------------------------------------------

std::string tr(std::string_view key) {
    // The brackets show which texts came through translation: a raw text would stand without them,
    // and a wrong key shows up by its name.
    return "[" + std::string(key) + "]";
}

TEST(WorkbenchSectionRules, EjectLinesSayWhyAVolumeStayedInTheUsersLanguage) {
    const UtilityExternalVolume a{"a", "Alpha", "/media/Alpha"};
    // One volume with four outcomes: ejected, stayed without a reason, stayed with the one message
    // that has a translation, and stayed with a message passed through unchanged.
    const auto lines = p::ejectResultLines({{.volume = a, .ejected = true, .message = std::nullopt},
                                            {.volume = a, .ejected = false, .message = std::nullopt},
                                            {.volume = a, .ejected = false, .message = "Volume is in use."},
                                            {.volume = a, .ejected = false, .message = "Device busy (udisks)"}},
                                           tr);
    ASSERT_EQ(lines.size(), 4u);
    // There is no "Alpha: " in front because the text for success names the disk itself, as in
    // "Alpha was ejected." The other three lines get the name as a prefix.
    EXPECT_EQ(lines[0].text, "[utility.ui.19ee7be8ca]");
    EXPECT_EQ(lines[1].text, "Alpha: [utility.views.eject_unconfirmed]");
    EXPECT_EQ(lines[2].text, "Alpha: [utility.views.eject_in_use]");
    EXPECT_EQ(lines[3].text, "Alpha: Device busy (udisks)") << "the system's own reason as it came";
    // A status cleared to nothing (as a mouse profile's apply leaves it) draws no empty line.
    EXPECT_EQ(p::detailStatus(std::string(" \n"), tr), std::nullopt);
}

TEST(WorkbenchSectionRules, DropRowsAreNewestFirstWithAnIdentityEachEvenForEqualStarts) {
    const auto t = platform::Clock::WallTime(std::chrono::seconds(1000));
    const std::vector<UtilityConnectionDrop> drops = {
        {.startedAt = t, .endedAt = t, .state = UtilityNetworkState::offline},
        {.startedAt = t, .endedAt = {}, .state = UtilityNetworkState::unknown}};
    // The time formatter is passed in and always gives "T", so the expected texts depend on
    // neither time zone nor locale.
    const auto rows = p::dropLogRows(drops, [](platform::Clock::WallTime) { return std::string("T"); });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text, "unknown · T");
    EXPECT_EQ(rows[1].text, "offline · T");
    // Both drops start at the same second, so an id made from the start alone would be the same
    // for both.
    EXPECT_NE(rows[0].id, rows[1].id);
    EXPECT_EQ(
        p::dropLogHeader(UtilityNetworkState::captivePortal, [](std::string_view) { return std::string("now %s"); }),
        "now captivePortal");
}

TEST(WorkbenchSectionRules, DraftsFollowOnlyTheSavedProfilesThatChanged) {
    // Only the pointer speed varies, so any difference between two profiles in this test comes
    // from that number.
    const auto profile = [](double pointer) {
        return UtilityMouseProfile{
            .pointerSpeed = pointer, .scrollSpeed = 0.5, .featureToggles = std::nullopt, .smoothDistanceOffset = 0};
    };
    std::vector<UtilityMouseDevice> mice(3);
    for (std::size_t at = 0; at < mice.size(); ++at) mice[at].id = std::string(1, static_cast<char>('a' + at));
    // `drafts` holds what the editor shows, `seen` the saved profiles as of the last
    // synchronisation. Both must be passed again on every call: a draft is replaced only when the
    // saved profile differs from the one in `seen`.
    std::map<std::string, UtilityMouseProfile> drafts, seen;
    std::map<std::string, UtilityMouseProfile> saved = {{"a", profile(1.0)}, {"b", profile(2.0)}};
    // Used for a mouse with neither a saved profile nor a draft, here c, which starts at 1.5.
    const auto fallback = [&](const UtilityMouseDevice&) { return profile(1.5); };
    p::synchronizeMouseProfileDrafts(drafts, seen, mice, saved, fallback);
    EXPECT_EQ(drafts.at("a"), profile(1.0));
    EXPECT_EQ(drafts.at("c"), profile(1.5));
    drafts["b"] = profile(2.9);  // unsaved edits of b and c
    drafts["c"] = profile(0.1);
    saved["a"] = profile(1.2);  // a is saved
    // a went from 1.0 to 1.2 among the saved profiles, so its draft follows. b is still saved as
    // 2.0, as before, so the edit to 2.9 stays. c has no saved profile but already has a draft, so
    // the fallback does not overwrite 0.1.
    p::synchronizeMouseProfileDrafts(drafts, seen, mice, saved, fallback);
    EXPECT_EQ(drafts.at("a"), profile(1.2));
    EXPECT_EQ(drafts.at("b"), profile(2.9));
    EXPECT_EQ(drafts.at("c"), profile(0.1));
    // A mouse that leaves keeps its draft.
    p::synchronizeMouseProfileDrafts(drafts, seen, {mice[0]}, saved, fallback);
    EXPECT_EQ(drafts.at("b"), profile(2.9));
    // Field conversions hold the typed value to the range.
    EXPECT_DOUBLE_EQ(p::pointerSpeedFromField(-2), 0);
    // 5 + 1.5 would be 6.5 and is held to 3; in the line above, -2 + 1.5 would be -0.5 and is held
    // to 0.
    EXPECT_DOUBLE_EQ(p::pointerSpeedFromField(5), 3);
    // 150 percent would be 1.5 and is held to 1; -10 percent below it is held to 0.
    EXPECT_DOUBLE_EQ(p::scrollSpeedFromField(150), 1);
    EXPECT_DOUBLE_EQ(p::scrollSpeedFromField(-10), 0);
}

}  // namespace
}  // namespace quillmar::workbench::testing
