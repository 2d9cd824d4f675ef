// The system conveniences on the workbench page, drawn offscreen over the real model and the
// shipped language pack: the panels of the file manager, system and apps categories in their
// places, a panel's switch reaching the conveniences and, through the composition's adapters,
// the shared input runtime; and the file manager's rename and window-size rows driving the
// runtime, whose hooks start the real controllers over the demo's file manager.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <fstream>

#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/UIKit/FeatureRow.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/ToggleSwitch.h"
#include "Quillmar/Utilities/App/ConvenienceInputAdapters.h"
#include "Quillmar/Utilities/Conveniences/ConveniencesAssembly.h"
#include "Quillmar/Utilities/Conveniences/Views/ConvenienceContractPanel.h"
#include "Quillmar/Utilities/Conveniences/Views/ConvenienceWorkbenchViews.h"
#include "Quillmar/Utilities/Views/UtilityWorkbenchPage.h"
#include "platform/filemanager/FileManagerRenameAction.h"
#include "tests/Quillmar/UIKit/KitTestEnvironment.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"
#include "tests/Quillmar/Utilities/Views/WorkbenchPageSupport.h"
#include "tests/Quillmar/Utilities/WorkbenchModelFixture.h"

namespace quillmar::workbench::testing {
namespace {

namespace fs = std::filesystem;
using uikit::Appearance;
using utilities::UtilityBackendFeatureID;
using utilities::UtilityWorkbenchCategory;
using utilities::conveniences::SystemConvenienceCoordinator;
using utilities::views::ConvenienceContractPanel;
using utilities::views::ConvenienceContractSection;
using utilities::views::UtilityWorkbenchPage;
using F = UtilityBackendFeatureID;
using C = UtilityWorkbenchCategory;
using S = ConvenienceContractSection;
using Row = utilities::views::ConvenienceContractPanelModel::Row;

// The daemon's disk-eject warning, answering as a daemon that reads and writes it.
struct AnsweringDaemon final : utilities::conveniences::ConvenienceDiskWarning {
    controlcore::DiskEjectWarningReadback readback() override {
        return {controlcore::DiskEjectWarningState{suppressed, false}, std::nullopt};
    }
    std::optional<controlcore::DiskEjectWarningState> setSuppressed(bool value) override {
        suppressed = value;
        return controlcore::DiskEjectWarningState{suppressed, false};
    }
    bool suppressed = false;
};

class WorkbenchConveniencePanelsTest : public WorkbenchModelFixture {
protected:
    WorkbenchConveniencePanelsTest()
        : kit(l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR)), "en") {
        QApplication::setPalette(uikit::KitTheme::standardPalette(Appearance::light));
        fs::create_directories(temp.path() / "root");
        input.finderHooks =
            utilities::app::finderControllerHooks(*finder.renameController, *finder.windowSizeController);
        pageModel = std::make_unique<UtilityWorkbenchModel>(environment(
            kit.localizer, [this] { return kit.language.value(); }, &kit.language));
    }
    void TearDown() override {
        page.reset();
        QApplication::processEvents();
        pageModel.reset();
        // The runtime outlives this suite's controllers: it lets go of them first.
        if (input.finderHooks.stop) input.finderHooks.stop();
        input.finderHooks = {};
    }

    UtilityWorkbenchPage& show(std::vector<C> categories) {
        page = showAreaPage(*pageModel, clock, kit.environment, {&panelViews}, std::move(categories));
        settle();
        return *page;
    }
    void settle() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            while (mainQueue.runUntilIdle() + convenienceWork.runUntilIdle() + finderQueues.runUntilIdle() > 0) {
            }
        }
    }
    // Top to bottom: each panel by its section, each row by its feature.
    std::vector<std::string> order() const {
        std::vector<std::pair<int, std::string>> placed;
        for (const auto& [id, row] : page->rows()) placed.emplace_back(row->y(), std::string(utilities::rawValue(id)));
        for (const auto section : {S::finder, S::system, S::apps})
            if (auto* panel = page->areaCards<utilities::views::ConveniencePageCards>()->panel(section);
                panel && panel->isVisible())
                placed.emplace_back(panel->y(), panel->objectName().toStdString());
        std::sort(placed.begin(), placed.end());
        std::vector<std::string> names;
        for (const auto& [y, name] : placed) names.push_back(name);
        return names;
    }
    void shoot(const std::string& state) {
        for (const auto appearance : {Appearance::light, Appearance::dark}) {
            for (const std::string lang : {"en", "ko"}) {
                QApplication::setPalette(uikit::KitTheme::standardPalette(appearance));
                kit.language.set(lang);
                settle();
                quillmar::testing::saveScreenshot(*page, "workbench-conveniences", state, appearance, lang);
            }
        }
        QApplication::setPalette(uikit::KitTheme::standardPalette(Appearance::light));
        kit.language.set("en");
        settle();
    }
    void click(uikit::FeatureRow* row) {
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(row->toggleSwitch(), Qt::LeftButton);
        settle();
    }

    // The shipped texts, as the app shows them.
    quillmar::testing::KitTestEnvironment kit{
        l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR)), "en"};
    // The system conveniences over a daemon that answers, the demo's dock and, through the
    // composition's adapter, the same input runtime the workbench owns.
    platform::ManualQueue convenienceWork{"com.quillmar.conveniences", clock};
    platform::InMemoryDefaultsStore dockDomain;
    utilities::conveniences::SimulatedDockPreferenceTools dock{dockDomain};
    AnsweringDaemon daemon;
    utilities::app::AppConvenienceInputRuntime convenienceRuntime{input.runtime, [] { return true; }};
    utilities::conveniences::SafariStyleSheetFolder safariFiles{
        SystemConvenienceCoordinator::safariDirectory(temp.path() / "home")};
    // The rename's entries in the file managers' menus, in the private home, running a program
    // that is never started here.
    utilities::conveniences::FileManagerRenameEntries renameEntries{temp.path() / "home", "/opt/Quillmar/Quillmar"};
    SystemConvenienceCoordinator coordinator{
        {mainQueue, convenienceWork, defaults, daemon, dock, convenienceRuntime, safariFiles, &renameEntries}, nullptr};
    utilities::views::ConvenienceContractPanelServices panels{
        coordinator, {[](QWidget*) { return std::optional<fs::path>(); }, [](const fs::path&) {}}};
    utilities::views::ConvenienceWorkbenchViews panelViews{panels};
    // The demo's file manager below a private root, with the controllers the runtime starts.
    platform::ManualQueueFactory finderQueues{clock};
    platform::HostRoot root{temp.path() / "root"};
    platform::InMemoryDefaultsStore finderDomain;
    platform::InMemoryDefaultsStore globalDomain;
    utilities::conveniences::FinderConveniencesParts finder{utilities::conveniences::assembleFinderConveniences(
        {finderQueues, mainQueue, root, defaults, finderDomain, globalDomain, activityLog, "/bin/true"})};
    platform::SimulatedFileManager& files = *finder.fileManager.simulation;

    std::unique_ptr<UtilityWorkbenchModel> pageModel;
    std::unique_ptr<UtilityWorkbenchPage> page;
};

TEST_F(WorkbenchConveniencePanelsTest, EachCategoryShowsItsPanelInItsPlace) {
    show({C::finder, C::system, C::apps, C::pointer});
    const std::vector<std::pair<C, std::vector<std::string>>> cases{
        {C::finder, {"convenienceFinder", "finder-remember-size", "finder-auto-rename", "finder-path-bar"}},
        {C::system, {"storage-benchmark", "convenienceSystem"}},
        {C::apps, {"network-peripheral-battery", "convenienceApps"}},
        {C::pointer,
         {"mouse-pointer", "mouse-smooth", "mouse-navigation", "mouse-reverse", "mouse-horizontal-reverse",
          "mouse-trackpad-ignore"}},
    };
    for (const auto& [category, expected] : cases) {
        page->selectCategory(category);
        settle();
        EXPECT_EQ(order(), expected) << utilities::rawValue(category);
    }
    // Each panel holds its section's rows.
    page->selectCategory(C::apps);
    settle();
    auto* apps = page->areaCards<utilities::views::ConveniencePageCards>()->panel(S::apps);
    ASSERT_NE(apps, nullptr);
    EXPECT_EQ(apps->model().rows(), (std::vector<Row>{Row::dockRecentApps, Row::safariStyle}));
    EXPECT_EQ(page->areaCards<utilities::views::ConveniencePageCards>()->panel(S::finder), nullptr);
    // A redraw of the rows (a language change) keeps the panel and its place.
    kit.language.set("ko");
    settle();
    EXPECT_EQ(page->areaCards<utilities::views::ConveniencePageCards>()->panel(S::apps), apps);
    EXPECT_EQ(order(), (std::vector<std::string>{"network-peripheral-battery", "convenienceApps"}));
    kit.language.set("en");
    settle();
    shoot("apps");
    page->selectCategory(C::system);
    settle();
    shoot("system");
}

TEST_F(WorkbenchConveniencePanelsTest, APanelSwitchReachesTheConveniencesAndTheSharedRuntime) {
    show({C::system, C::finder});
    // Shown, the system panel read the disk-eject warning through the daemon.
    auto* disk = page->areaCards<utilities::views::ConveniencePageCards>()->panel(S::system)->row(Row::diskWarning);
    ASSERT_NE(disk, nullptr);
    EXPECT_TRUE(coordinator.state().diskSettingAvailable);
    click(disk);
    EXPECT_TRUE(daemon.suppressed);
    EXPECT_TRUE(disk->toggleSwitch()->isChecked());

    // The file manager's Command-T switch registers the conveniences' own owner with the
    // runtime the workbench rides on, and removes it again.
    page->selectCategory(C::finder);
    settle();
    auto* commandT =
        page->areaCards<utilities::views::ConveniencePageCards>()->panel(S::finder)->row(Row::finderCommandTWindow);
    click(commandT);
    EXPECT_TRUE(coordinator.state().finderCommandTOpensWindow);
    EXPECT_FALSE(coordinator.state().finderRuntimeFailed);
    EXPECT_TRUE(input.runtime.isConfigurationActive(utilities::app::AppConvenienceInputRuntime::owner));
    EXPECT_TRUE(input.parts.runtime->configuration().finderCommandTOpensWindow);
    EXPECT_TRUE(commandT->toggleSwitch()->isChecked());
    shoot("finder");
    click(commandT);
    EXPECT_FALSE(input.runtime.isConfigurationActive(utilities::app::AppConvenienceInputRuntime::owner));
    EXPECT_FALSE(input.parts.runtime->configuration().finderCommandTOpensWindow);

    // A runtime that cannot run the hook: the switch goes back off and says why.
    input.events.setTapRefused(true);
    click(commandT);
    EXPECT_TRUE(coordinator.state().finderRuntimeFailed);
    EXPECT_FALSE(commandT->toggleSwitch()->isChecked());
    EXPECT_EQ(defaults.value(SystemConvenienceCoordinator::finderCommandTKey), nlohmann::json(false));
    EXPECT_EQ(commandT->inputs().statusText, kit.environment.tr("convenience.system.unavailable"));
    shoot("finder-command-t-refused");
}

// The file manager's rename entry: nothing in the home until the user switches it on, every
// entry there once the switch shows on, and none again once it is off.
TEST_F(WorkbenchConveniencePanelsTest, TheRenameEntrySwitchWritesAndRemovesTheFileManagersEntries) {
    show({C::finder});
    auto* entry =
        page->areaCards<utilities::views::ConveniencePageCards>()->panel(S::finder)->row(Row::finderRenameAction);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->inputs().spec.title, "convenience.finder_rename.action");
    const auto paths = renameEntries.action().entryPaths();
    for (const auto& path : paths) EXPECT_FALSE(fs::exists(path)) << path;

    click(entry);
    EXPECT_TRUE(entry->toggleSwitch()->isChecked());
    EXPECT_TRUE(coordinator.state().renameActionEnabled);
    for (const auto& path : paths) EXPECT_TRUE(fs::is_regular_file(path)) << path;
    EXPECT_EQ(defaults.value(SystemConvenienceCoordinator::renameActionKey), nlohmann::json(true));
    shoot("finder-rename-entry");

    click(entry);
    EXPECT_FALSE(entry->toggleSwitch()->isChecked());
    for (const auto& path : paths) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_EQ(defaults.value(SystemConvenienceCoordinator::renameActionKey), nlohmann::json(false));

    // The user's own script of the same name stays as it was; the row says so, by its path.
    fs::create_directories(paths[1].parent_path());
    std::ofstream(paths[1]) << "#!/bin/sh\necho mine\n";
    click(entry);
    EXPECT_TRUE(entry->toggleSwitch()->isChecked());
    std::ifstream mine(paths[1]);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "#!/bin/sh\necho mine\n");
    EXPECT_NE(entry->inputs().statusText.value_or("").find(paths[1].string()), std::string::npos);
    shoot("finder-rename-entry-kept-own");
    click(entry);
    EXPECT_TRUE(fs::exists(paths[1]));
    fs::remove(paths[1]);

    // A home the entries cannot go into: the switch goes back and says why.
    fs::remove_all(temp.path() / "home/.local");
    std::ofstream(temp.path() / "home/.local") << "a file where a folder goes";
    click(entry);
    EXPECT_FALSE(entry->toggleSwitch()->isChecked());
    EXPECT_FALSE(coordinator.state().renameActionEnabled);
    EXPECT_NE(
        entry->inputs().statusText.value_or("").find(kit.environment.tr("convenience.finder_rename.action_failed")),
        std::string::npos);
}

TEST_F(WorkbenchConveniencePanelsTest, TheRenameAndWindowSizeRowsDriveTheFileManagerThroughTheRuntime) {
    for (const char* name : {"items/draft.txt", "items/report.txt"}) temp.write(name, "x");
    const fs::path items = temp.path() / "items";
    files.launch();
    const auto first = files.openWindow({800, 500});
    show({C::finder});
    auto* size = page->row(F::finderRememberSize);
    auto* rename = page->row(F::finderAutoRename);
    ASSERT_NE(size, nullptr);
    ASSERT_NE(rename, nullptr);
    EXPECT_FALSE(size->inputs().isDisabled);
    EXPECT_TRUE(size->inputs().showsToggle);
    EXPECT_TRUE(rename->inputs().showsToggle);

    // Window sizes: a new window takes the size of the one last resized.
    click(size);
    EXPECT_TRUE(pageModel->isOn(F::finderRememberSize));
    EXPECT_TRUE(finder.windowSizeController->isRunning());
    files.resizeWindow(first, {1100, 720});
    settle();
    const auto second = files.openWindow({640, 400});
    settle();
    EXPECT_EQ(files.window(second)->size, (platform::FinderWindowSize{1100, 720}));

    // Renames: Return in the file manager turns a taken name into the next free one.
    click(rename);
    EXPECT_TRUE(pageModel->isOn(F::finderAutoRename));
    input.events.activateApplication({"com.apple.finder", 77});
    files.select({items / "draft.txt"});
    settle();
    ASSERT_TRUE(files.beginRename());
    settle();
    files.type("report.txt");
    platform::InputEvent ret;
    ret.type = platform::InputEventType::keyDown;
    ret.keyCode = platform::InputKeyCode::returnKey;
    input.events.inject(ret);
    EXPECT_EQ(files.commitRename(), "report (1).txt");

    // A window the memory cannot size reaches the row as the runtime's failure.
    const auto third = files.openWindow({700, 450});
    files.setSizeSettable(third, false);
    settle();
    const auto& errors = pageModel->statusErrors().value();
    EXPECT_TRUE(errors.contains(F::finderRememberSize));
    EXPECT_TRUE(page->row(F::finderRememberSize)->inputs().statusText.has_value());

    // Switched off, the runtime stops both controllers.
    click(page->row(F::finderRememberSize));
    click(page->row(F::finderAutoRename));
    EXPECT_FALSE(finder.windowSizeController->isRunning());
    const auto fourth = files.openWindow({600, 400});
    settle();
    EXPECT_EQ(files.window(fourth)->size, (platform::FinderWindowSize{600, 400}));
}

TEST_F(WorkbenchConveniencePanelsTest, AFileManagerThatRefusesAccessLeavesTheRowOffWithTheReason) {
    files.setTrusted(false);
    show({C::finder});
    click(page->row(F::finderAutoRename));
    EXPECT_FALSE(pageModel->isOn(F::finderAutoRename));
    EXPECT_FALSE(input.runtime.isConfigurationActive(utilities::input::KeyboardWorkbenchArea::runtimeOwner));
    EXPECT_TRUE(page->row(F::finderAutoRename)->inputs().statusText.has_value());
    click(page->row(F::finderRememberSize));
    EXPECT_FALSE(pageModel->isOn(F::finderRememberSize));
    EXPECT_FALSE(finder.windowSizeController->isRunning());
    EXPECT_TRUE(page->row(F::finderRememberSize)->inputs().statusText.has_value());

    // The runtime hears the file manager's refusal as its own error of the same kind.
    using Kind = utilities::input::UtilityInputRuntimeError::Kind;
    const auto kindOf = [](const std::function<void()>& start) -> std::optional<Kind> {
        try {
            start();
        } catch (const utilities::input::UtilityInputRuntimeError& error) {
            return error.kind();
        }
        return std::nullopt;
    };
    const auto& hooks = input.finderHooks;
    EXPECT_EQ(kindOf(hooks.startRenameWatcher), Kind::accessibilityPermissionRequired);
    EXPECT_EQ(kindOf([&] { hooks.startWindowSizeMemory([](const std::string&) {}); }),
              Kind::accessibilityPermissionRequired);
    EXPECT_FALSE(finder.windowSizeController->onError);
}

// What the desktop is known not to allow (the rename field followed, smooth scrolling in an X
// session) is said on the row from the start, in the window's language, with the switch
// disabled: a click never has to find it out.
TEST_F(WorkbenchConveniencePanelsTest, ARowKnownNotToWorkHereSaysWhyFromTheStart) {
    pageModel->setUnavailableReason(F::finderAutoRename,
                                    UtilityWorkbenchText::key(utilities::app::renameWatcherUnavailableText));
    show({C::finder});
    auto* rename = page->row(F::finderAutoRename);
    ASSERT_NE(rename, nullptr);
    EXPECT_TRUE(rename->inputs().isDisabled);
    EXPECT_FALSE(rename->toggleSwitch()->isEnabled());
    EXPECT_EQ(rename->inputs().statusText, std::string(utilities::app::renameWatcherUnavailableText));
    EXPECT_EQ(rename->model().badgeText(), "Unavailable");
    click(rename);
    EXPECT_FALSE(pageModel->isOn(F::finderAutoRename));
    EXPECT_FALSE(input.runtime.isConfigurationActive(utilities::input::KeyboardWorkbenchArea::runtimeOwner));

    kit.language.set("ko");
    settle();
    EXPECT_EQ(page->row(F::finderAutoRename)->inputs().statusText,
              "파일 관리자 이름 변경 필드를 다른 프로그램이 따라갈 수 있게 하는 Linux 파일 관리자가 없어, 이 "
              "데스크톱에서는 겹치는 이름에 번호를 붙일 수 없습니다.");
    shoot("unavailable-from-the-start");

    // Once it can work, the row is an ordinary switch again.
    pageModel->setUnavailableReason(F::finderAutoRename, std::nullopt);
    settle();
    EXPECT_FALSE(page->row(F::finderAutoRename)->inputs().isDisabled);
    EXPECT_FALSE(page->row(F::finderAutoRename)->inputs().statusText.has_value());
}

}  // namespace
}  // namespace quillmar::workbench::testing
