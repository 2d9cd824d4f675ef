#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/LanguagePack.h"
#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Utilities/App/ConvenienceInputAdapters.h"
#include "Quillmar/Utilities/Conveniences/Module/DesktopFinderPreferences.h"
#include "Quillmar/Utilities/Conveniences/SystemConvenienceCoordinator.h"
#include "Quillmar/Utilities/InputRuntime/UtilityInputRuntimeError.h"
#include "platform/core/ManualQueue.h"
#include "platform/filemanager/DesktopFileManagers.h"
#include "platform/filemanager/FileManagerBackends.h"
#include "platform/filemanager/X11FileManagerWindowSizes.h"
#include "tests/support/Eventually.h"
#include "tests/support/GSettingsSession.h"
#ifdef QUILLMAR_TEST_X_DESK
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <thread>

#include "platform/filemanager/X11FileManagerNewWindowKey.h"
#include "platform/x11/XConnection.h"
#include "tests/support/XSessionDesk.h"
#endif
#include "tests/support/TempDir.h"

namespace quillmar::utilities::app {
namespace {

using conveniences::DesktopBrowserStyleSheet;
using conveniences::DesktopFinderPreferences;
using conveniences::desktopPreferenceName;
using conveniences::FinderPreferenceController;
using conveniences::UtilityInputFinderError;
using Feature = conveniences::UtilityInputFinderFeatureID;

constexpr const char* kSchema = "org.quillmar.test.filemanager";

// One of the common file managers, by name.
platform::DesktopFileManager named(const std::string& name) {
    const auto& all = platform::commonFileManagers();
    return *std::find_if(all.begin(), all.end(), [&](const auto& manager) { return manager.name == name; });
}

// A card's text in the shipped language pack's words.
std::string shownIn(const workbench::UtilityWorkbenchText& text, const char* language) {
    static const l10n::Localizer localizer(
        l10n::LanguagePack::load(l10n::BundleResources(QUILLMAR_L10N_RESOURCES_DIR)));
    return text.rendered([&](std::string_view key) { return localizer.tr(key, language); });
}

// The conveniences' coordinator's queues, settings and inert daemon and dock.
struct ConvenienceBasics {
    struct QuietDiskWarning final : conveniences::ConvenienceDiskWarning {
        controlcore::DiskEjectWarningReadback readback() override { return {std::nullopt, "daemon_unavailable"}; }
        std::optional<controlcore::DiskEjectWarningState> setSuppressed(bool) override { return std::nullopt; }
    };
    void drain() {
        while (work.runUntilIdle() + main.runUntilIdle() > 0) {
        }
    }
    quillmar::testing::TempDir home;
    platform::ManualClock clock;
    platform::ManualQueue main{"main", clock};
    platform::ManualQueue work{"work", clock};
    platform::InMemoryDefaultsStore defaults;
    platform::InMemoryDefaultsStore dockDomain;
    conveniences::SimulatedDockPreferenceTools dock{dockDomain};
    QuietDiskWarning disk;
};

// The coordinator over the file manager's preferences, its other services inert.
struct ConvenienceWorld : ConvenienceBasics {
    struct NoRuntime final : conveniences::ConvenienceInputRuntime {
        bool isAccessibilityTrusted(bool) override { return true; }
        bool isConfigurationActive() override { return false; }
        void setCommandTConfiguration(std::function<void(std::exception_ptr)> done) override { done(nullptr); }
        void removeConfiguration(std::function<void(bool)> done) override { done(false); }
        void setErrorHandler(std::function<void(std::optional<std::string>)>) override {}
    };
    explicit ConvenienceWorld(FinderPreferenceController& preferences)
        : coordinator({main, work, defaults, disk, dock, runtime, sheet, nullptr, &preferences}, nullptr) {}
    NoRuntime runtime;
    conveniences::SafariStyleSheetFolder sheet{
        conveniences::SystemConvenienceCoordinator::safariDirectory(home.path())};
    conveniences::SystemConvenienceCoordinator coordinator;
};

// The schemas Debian ships for the file managers and the browser, and the project's own for a
// made-up file manager.
quillmar::testing::GSettingsSession& settingsSession() {
    auto schemas = quillmar::testing::distributionSchemaFiles();
    schemas.push_back(QUILLMAR_TEST_SCHEMA);
    return quillmar::testing::GSettingsSession::shared(schemas, QUILLMAR_GLIB_COMPILE_SCHEMAS);
}

// The workbench's file manager preferences at "/", through the controller the cards use, on
// real GSettings with the project's own file manager schema.
TEST(DesktopFinderPreferences, ThePreferencesRowsReachTheFileManagersKeysOrSayWhy) {
    auto& session = settingsSession();
    ASSERT_EQ(session.failure(), "");
    const std::vector<platform::DesktopFileManager> managers{
        {"Test manager",
         kSchema,
         {"quillmar-test-files"},
         {{"hidden-files", {kSchema, "show-hidden-files"}}, {"status-bar", {kSchema, "start-with-status-bar"}}},
         {{"extensions", platform::FileManagerNote::alwaysShown}}},
    };
    platform::UnavailableFinderWindowSurface window;
    {
        DesktopFinderPreferences desktop(session.file("finder.journal"), managers);
        FinderPreferenceController controller(desktop.transport(), window, "/bin/true");
        controller.setFinderPreference(Feature::hidden, true);
        EXPECT_EQ(controller.copyPreferenceValue("AppleShowAllFiles", FinderPreferenceController::finderDomain),
                  nlohmann::json(true));
        EXPECT_NE(session.keyfile().find("show-hidden-files=true"), std::string::npos);
        controller.setFinderPreference(Feature::statusBar, false);
        EXPECT_EQ(controller.copyPreferenceValue("ShowStatusBar", FinderPreferenceController::finderDomain),
                  nlohmann::json(false));

        for (const auto& [feature, text] : std::vector<std::pair<Feature, std::string>>{
                 {Feature::extensions, "always shows file name extensions"}, {Feature::pathBar, "has no setting"}}) {
            try {
                controller.setFinderPreference(feature, true);
                ADD_FAILURE() << conveniences::rawValue(feature) << ": expected unavailable";
            } catch (const UtilityInputFinderError& error) {
                EXPECT_EQ(error.kind(), UtilityInputFinderError::Kind::unsupported);
                EXPECT_NE(std::string(error.what()).find(text), std::string::npos) << error.what();
            }
        }
    }
    EXPECT_EQ(session.keyfile().find("show-hidden-files=true"), std::string::npos) << "put back at the quit";
    EXPECT_EQ(session.keyfile().find("start-with-status-bar=false"), std::string::npos);
}

// The path bar's switch at "/", where no file manager window can be reached: the installed file
// manager's own key is written with no window open (Nemo's, on the schema Debian ships), or the
// switch says why that file manager has none (Files 43).
TEST(DesktopFinderPreferences, ThePathBarSwitchWritesTheFileManagersKeyWithoutAWindow) {
    auto& session = settingsSession();
    ASSERT_EQ(session.failure(), "");
    if (const auto missing = quillmar::testing::missingDistributionSchemas(); !missing.empty()) GTEST_SKIP() << missing;
    platform::UnavailableFinderWindowSurface window;
    {
        DesktopFinderPreferences desktop(session.file("path-bar.journal"), {named("Nemo")});
        FinderPreferenceController controller(desktop.transport(), window, "/bin/true");
        EXPECT_EQ(controller.pathBarUnavailableReason(), std::nullopt);
        EXPECT_FALSE(controller.setLiveFinderPathBar(false));
        EXPECT_NE(session.keyfile().find("start-with-location-bar=false"), std::string::npos) << session.keyfile();
        EXPECT_EQ(controller.copyPreferenceValue("ShowPathbar", FinderPreferenceController::finderDomain),
                  nlohmann::json(false));
    }
    EXPECT_EQ(session.keyfile().find("start-with-location-bar=false"), std::string::npos) << "put back at the quit";

    DesktopFinderPreferences desktop(session.file("path-bar.journal"), {named("Files")});
    FinderPreferenceController controller(desktop.transport(), window, "/bin/true");
    // Known before the switch is touched, so the row can say it from the start.
    const auto before = controller.pathBarUnavailableReason();
    ASSERT_TRUE(before);
    EXPECT_EQ(shownIn(*before, "en"), "Files always shows its path bar, so there is nothing to switch.");
    try {
        controller.setLiveFinderPathBar(false);
        ADD_FAILURE() << "Files keeps no path bar setting";
    } catch (const UtilityInputFinderError& error) {
        EXPECT_EQ(error.kind(), UtilityInputFinderError::Kind::unsupported);
        EXPECT_NE(std::string(error.what()).find("Files always shows a path bar."), std::string::npos) << error.what();
        // The card reads it in the user's language, never the journal's English.
        ASSERT_TRUE(error.shownText());
        EXPECT_EQ(shownIn(*error.shownText(), "en"), "Files always shows its path bar, so there is nothing to switch.");
        EXPECT_EQ(shownIn(*error.shownText(), "ko"), "Files: 경로 막대가 항상 표시되므로 바꿀 설정이 없습니다.");
    }
}

// The hidden files and status bar rows at "/" over each file manager's schema as Debian ships it:
// before anything is switched each row knows whether it can be and says why not (Files 43 has no
// status bar), in the user's language; a switch reaches the installed file manager's own key and
// shows what was read back; everything is put back at the quit.
TEST(DesktopFinderPreferences, TheHiddenFilesAndStatusBarRowsReachEachFileManagersOwnKeys) {
    auto& session = settingsSession();
    ASSERT_EQ(session.failure(), "");
    if (const auto missing = quillmar::testing::missingDistributionSchemas(); !missing.empty()) GTEST_SKIP() << missing;
    const struct {
        const char* manager;
        const char* hiddenKey;     // as the keyfile names it after the switch
        const char* statusBarKey;  // nothing: the manager has none
        const char* statusBarWhyEnglish;
        const char* statusBarWhyKorean;
    } cases[] = {
        {"Nemo", "show-hidden-files=true", "start-with-status-bar=false", nullptr, nullptr},
        {"Caja", "show-hidden-files=true", "start-with-status-bar=false", nullptr, nullptr},
        // Files 43 follows the GTK 4 file chooser's switch and has no status bar at all.
        {"Files", "show-hidden=true", nullptr, "Files has no status bar.", "Files에는 상태 막대가 없습니다."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manager);
        {
            platform::UnavailableFinderWindowSurface window;
            DesktopFinderPreferences desktop(session.file("rows.journal"), {named(c.manager)});
            FinderPreferenceController controller(desktop.transport(), window, "/bin/true");
            ConvenienceWorld world(controller);
            auto& coordinator = world.coordinator;
            ASSERT_TRUE(coordinator.fileManagerPreferencesOffered());

            coordinator.refreshFileManagerPreferences();
            world.drain();
            const auto hidden = coordinator.fileManagerPreference(Feature::hidden);
            const auto statusBar = coordinator.fileManagerPreference(Feature::statusBar);
            EXPECT_TRUE(hidden.checked && statusBar.checked);
            EXPECT_FALSE(hidden.unavailable) << shownIn(*hidden.unavailable, "en");
            EXPECT_FALSE(hidden.shown) << "the schema's default";
            if (c.statusBarWhyEnglish) {
                ASSERT_TRUE(statusBar.unavailable) << "said from the start, before any click";
                EXPECT_EQ(shownIn(*statusBar.unavailable, "en"), c.statusBarWhyEnglish);
                EXPECT_EQ(shownIn(*statusBar.unavailable, "ko"), c.statusBarWhyKorean);
            } else {
                EXPECT_FALSE(statusBar.unavailable) << shownIn(*statusBar.unavailable, "en");
                EXPECT_TRUE(statusBar.shown) << "the schema's default";
            }

            coordinator.setFileManagerPreference(Feature::hidden, true);
            EXPECT_TRUE(coordinator.fileManagerPreference(Feature::hidden).applying);
            world.drain();
            EXPECT_TRUE(coordinator.fileManagerPreference(Feature::hidden).shown);
            EXPECT_FALSE(coordinator.fileManagerPreference(Feature::hidden).error);
            EXPECT_NE(session.keyfile().find(c.hiddenKey), std::string::npos) << session.keyfile();

            coordinator.setFileManagerPreference(Feature::statusBar, false);
            world.drain();
            if (c.statusBarKey) {
                EXPECT_FALSE(coordinator.fileManagerPreference(Feature::statusBar).shown);
                EXPECT_NE(session.keyfile().find(c.statusBarKey), std::string::npos) << session.keyfile();
            } else {
                // An unavailable row's switch asks for nothing.
                EXPECT_FALSE(coordinator.fileManagerPreference(Feature::statusBar).error);
                EXPECT_EQ(session.keyfile().find("status-bar"), std::string::npos) << session.keyfile();
            }
        }
        EXPECT_EQ(session.keyfile().find(c.hiddenKey), std::string::npos) << "put back at the quit";
        if (c.statusBarKey) {
            EXPECT_EQ(session.keyfile().find(c.statusBarKey), std::string::npos);
        }
    }
}

// A file manager whose windows could be reached but none is open: the path bar's failure keeps
// the interface's Korean source text for the journal, and the card reads it in the window's own
// language, never Korean in the English window.
TEST(DesktopFinderPreferences, APathBarFailureIsShownInTheWindowsLanguage) {
    struct ClosedWindow final : platform::FinderWindowSurface {
        bool reachable() override { return false; }
        std::optional<bool> pathBarVisible() override { return std::nullopt; }
        std::optional<int> pressPathBarMenuItem() override { return std::nullopt; }
    } window;
    platform::InMemoryDefaultsStore finder;
    platform::InMemoryDefaultsStore global;
    FinderPreferenceController controller(FinderPreferenceController::PreferenceTransport::over(finder, global), window,
                                          "/bin/true");
    try {
        controller.setLiveFinderPathBar(true);
        ADD_FAILURE() << "no window to show it in";
    } catch (const UtilityInputFinderError& error) {
        EXPECT_EQ(std::string(error.what()), "Finder 창을 열고 손쉬운 사용 권한을 확인해 주세요.");
        const auto report = utilities::UtilityErrorReport::of(error);
        EXPECT_EQ(shownIn(report.shown(), "en"), "Open a file manager window and check the accessibility permission.");
        EXPECT_EQ(shownIn(report.shown(), "ko"), "Finder 창을 열고 손쉬운 사용 권한을 확인해 주세요.");
    }
    EXPECT_EQ(finder.value("ShowPathbar"), std::nullopt);
}

// What each kind of desktop is known not to allow, said on the rows from the start: nothing
// below a private root, the file manager's rename field everywhere else, window sizes without
// an X session's windows, smooth scrolling where the devices turn the wheel, and every input
// feature under Wayland; each reason worded in English and Korean, one language at a time.
TEST(DesktopFinderPreferences, EachDesktopsKnownLimitsAreSaidInEveryLanguage) {
    using F = utilities::UtilityBackendFeatureID;
    const auto features = [](const DesktopLimits& limits) {
        std::vector<F> ids;
        for (const auto& [id, text] : knownUnavailableReasons(limits)) ids.push_back(id);
        return ids;
    };
    EXPECT_EQ(features({.desktop = false, .wayland = true}), std::vector<F>{});
    EXPECT_EQ(features({.desktop = true, .fileManagerWindows = true}), std::vector<F>{F::finderAutoRename});
    EXPECT_EQ(features({.desktop = true, .fileManagerWindows = false, .devicesTurnTheWheel = true}),
              (std::vector<F>{F::finderAutoRename, F::finderRememberSize, F::mouseSmooth}));
    EXPECT_EQ(features({.desktop = true, .wayland = true}).size(), 10u);

    std::vector<std::string> reasons{
        "No touchpad of this session can be switched off while a mouse is present (libinput's send-events mode), "
        "so the trackpad switch is unavailable here.",
        "Pointer settings can be changed only in an X session; this is a Wayland session."};
    for (const auto& limits :
         {DesktopLimits{.desktop = true, .devicesTurnTheWheel = true}, DesktopLimits{.desktop = true, .wayland = true}})
        for (const auto& [id, text] : knownUnavailableReasons(limits)) reasons.emplace_back(text);
    const auto hangul = [](const std::string& text) {
        return text.find("\xEA") != std::string::npos || text.find("\xEB") != std::string::npos ||
               text.find("\xEC") != std::string::npos || text.find("\xED") != std::string::npos;
    };
    for (const auto& reason : reasons) {
        const workbench::UtilityWorkbenchText text = workbench::UtilityWorkbenchText::key(reason);
        EXPECT_EQ(shownIn(text, "en"), reason);
        EXPECT_TRUE(hangul(shownIn(text, "ko"))) << reason;
        EXPECT_EQ(shownIn(text, "ko").find("X session"), std::string::npos) << reason;
    }
}

TEST(DesktopFinderPreferences, TheConveniencesKeysNameTheDesktopsPreferences) {
    EXPECT_EQ(desktopPreferenceName("AppleShowAllFiles"), "hidden-files");
    EXPECT_EQ(desktopPreferenceName("ShowPathbar"), "path-bar");
    EXPECT_EQ(desktopPreferenceName("ShowStatusBar"), "status-bar");
    EXPECT_EQ(desktopPreferenceName("AppleShowAllExtensions"), "extensions");
    EXPECT_EQ(desktopPreferenceName("FXPreferredViewStyle"), std::nullopt);
}

// The browser's style sheet at "/", on Web's own schema (whose settings have no fixed place):
// written where the browser reads it and its setting turned on with it, at the place Web's
// default profile reads; off and put back at the quit; a sheet of the user's own is never
// replaced.
TEST(DesktopBrowserStyleSheet, TheSheetGoesWhereTheBrowserReadsItWithItsSettingOn) {
    auto& session = settingsSession();
    ASSERT_EQ(session.failure(), "");
    if (const auto missing = quillmar::testing::missingDistributionSchemas(); !missing.empty()) GTEST_SKIP() << missing;
    quillmar::testing::TempDir home;
    const auto browserFolder = home.path() / ".local/share/epiphany";
    const auto on = conveniences::UtilitySafariStyleSheet::render(true, 120, std::nullopt);
    {
        DesktopBrowserStyleSheet sheet(session.file("browser.journal"), browserFolder);
        EXPECT_EQ(sheet.unavailableReason(), std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(browserFolder)) << "nothing before the user switches it on";
        ASSERT_TRUE(sheet.writeSheet(on));
        EXPECT_EQ(sheet.sheetFile(), browserFolder / "user-stylesheet.css");
        // The rules as rendered, under a first line that speaks of Web's own setting.
        const auto written = home.read(".local/share/epiphany/user-stylesheet.css");
        EXPECT_TRUE(
            written.starts_with("/* Generated by Quillmar. Web reads this sheet while its custom style sheet "
                                "setting is on"))
            << written;
        EXPECT_EQ(written.find("Safari"), std::string::npos) << written;
        EXPECT_EQ(written.substr(written.find('\n')), on.substr(on.find('\n')));
        EXPECT_NE(session.keyfile().find("[org/gnome/epiphany/web]\nenable-user-css=true"), std::string::npos)
            << session.keyfile();
        ASSERT_TRUE(sheet.writeSheet(conveniences::UtilitySafariStyleSheet::render(false, 120, std::nullopt)));
        EXPECT_EQ(session.keyfile().find("enable-user-css=true"), std::string::npos);
        ASSERT_TRUE(sheet.writeSheet(on));
    }
    EXPECT_EQ(session.keyfile().find("enable-user-css=true"), std::string::npos) << "put back at the quit";

    home.write(".local/share/epiphany/user-stylesheet.css", "body { color: teal; }");
    DesktopBrowserStyleSheet sheet(session.file("browser.journal"), browserFolder);
    EXPECT_EQ(sheet.unavailableReason(), DesktopBrowserStyleSheet::ownSheetKey);
    EXPECT_FALSE(sheet.writeSheet(on));
    EXPECT_EQ(home.read(".local/share/epiphany/user-stylesheet.css"), "body { color: teal; }");
}

// Switched off, no sheet stays for the browser: the folder made for it goes too, while a folder
// the browser keeps (its own files, or there before) stays with its files.
TEST(DesktopBrowserStyleSheet, SwitchedOffTheSheetGoesAndTheFolderMadeForIt) {
    auto& session = settingsSession();
    ASSERT_EQ(session.failure(), "");
    if (const auto missing = quillmar::testing::missingDistributionSchemas(); !missing.empty()) GTEST_SKIP() << missing;
    const auto on = conveniences::UtilitySafariStyleSheet::render(true, 120, std::nullopt);
    const auto off = conveniences::UtilitySafariStyleSheet::render(false, 120, std::nullopt);
    struct Case {
        const char* what;
        std::function<void(const quillmar::testing::TempDir&)> before;
        std::function<void(const quillmar::testing::TempDir&)> between;
        bool folderStays;
    };
    const std::vector<Case> cases{
        {"made for the sheet", [](const auto&) {}, [](const auto&) {}, false},
        {"there before, empty",
         [](const auto& home) { std::filesystem::create_directories(home.path() / ".local/share/epiphany"); },
         [](const auto&) {}, true},
        {"the browser's files came meanwhile", [](const auto&) {},
         [](const auto& home) { home.write(".local/share/epiphany/bookmarks.gvdb", "web's"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        quillmar::testing::TempDir home;
        const auto folder = home.path() / ".local/share/epiphany";
        c.before(home);
        DesktopBrowserStyleSheet sheet(home.path() / "state/browser.journal", folder);
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(sheet.writeSheet(on));
            EXPECT_TRUE(std::filesystem::exists(folder / "user-stylesheet.css"));
            c.between(home);
            ASSERT_TRUE(sheet.writeSheet(off));
            EXPECT_FALSE(std::filesystem::exists(folder / "user-stylesheet.css"));
            EXPECT_EQ(std::filesystem::exists(folder), c.folderStays);
            EXPECT_EQ(session.keyfile().find("enable-user-css=true"), std::string::npos);
        }
        if (c.folderStays && std::filesystem::exists(folder / "bookmarks.gvdb")) {
            EXPECT_EQ(home.read(".local/share/epiphany/bookmarks.gvdb"), "web's");
        }
    }
}

// A setting the browser does not take leaves no sheet behind for it to read later.
TEST(DesktopBrowserStyleSheet, ASettingNotTakenLeavesNoSheetBehind) {
    auto& session = settingsSession();
    ASSERT_EQ(session.failure(), "");
    if (const auto missing = quillmar::testing::missingDistributionSchemas(); !missing.empty()) GTEST_SKIP() << missing;
    quillmar::testing::TempDir home;
    // The journal cannot be stored (a file stands where its folder goes), so the setting is not
    // changed.
    home.write("state", "not a folder");
    DesktopBrowserStyleSheet sheet(home.path() / "state/browser.journal", home.path() / "epiphany");
    ASSERT_EQ(sheet.unavailableReason(), std::nullopt);
    EXPECT_FALSE(sheet.writeSheet(conveniences::UtilitySafariStyleSheet::render(true, 120, std::nullopt)));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "epiphany/user-stylesheet.css"));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "epiphany")) << "nor a folder for it";
    EXPECT_EQ(session.keyfile().find("enable-user-css=true"), std::string::npos);
}

// On a real desktop the rename watcher does not start, nor the window-size memory outside an X
// session, and the runtime's error says why instead of a failure of an accessibility call.
TEST(DesktopFinderHooks, TheRenameWatcherAndTheWindowSizeMemorySayWhyTheyDoNotStart) {
    platform::ManualClock clock;
    platform::ManualQueue main{"main", clock};
    platform::InMemoryDefaultsStore defaults;
    const auto hooks = desktopFinderControllerHooks(nullptr, defaults, main);
    const auto failure = [](const std::function<void()>& start) {
        try {
            start();
        } catch (const input::UtilityInputRuntimeError& error) {
            EXPECT_EQ(error.kind(), input::UtilityInputRuntimeError::Kind::unsupported);
            return std::string(error.what());
        }
        return std::string("started");
    };
    EXPECT_EQ(failure(hooks.startRenameWatcher), renameWatcherUnavailableText);
    EXPECT_EQ(failure([&] { hooks.startWindowSizeMemory([](const std::string&) {}); }),
              windowSizeMemoryUnavailableText);
}

#ifdef QUILLMAR_TEST_X_DESK
// At "/" in an X session the window-size memory follows the file manager's windows and keeps the
// size the user gave one under the keys the simulated file manager uses, on the main queue.
TEST(DesktopFinderHooks, TheWindowSizeMemoryKeepsTheUsersSizeUnderTheSameKeys) {
    quillmar::testing::XSessionDesk desk("nemo");
    if (!desk.skipReason().empty()) GTEST_SKIP() << desk.skipReason();
    ASSERT_EQ(desk.failure(), "");
    platform::X11FileManagerWindowSizes windows(desk.display(),
                                                platform::fileManagerWindowClasses(platform::commonFileManagers()));
    platform::ManualClock clock;
    platform::ManualQueue main{"main", clock};
    platform::InMemoryDefaultsStore defaults;
    const auto hooks = desktopFinderControllerHooks(&windows, defaults, main);
    std::vector<std::string> failures;
    hooks.startWindowSizeMemory([&](const std::string& text) { failures.push_back(text); });
    ASSERT_TRUE(windows.running());

    Display* user = XOpenDisplay(desk.display().c_str());
    ASSERT_NE(user, nullptr);
    XResizeWindow(user, desk.recorderWindow(), 640, 480);
    XSync(user, False);
    XCloseDisplay(user);
    const auto width = [&] { return defaults.value(conveniences::UtilityFinderWindowSizeController::widthKey); };
    // Until the size has come through the main queue; the limit only keeps a broken run from hanging.
    testing::eventually([&] {
        main.runUntilIdle();
        return width().has_value();
    });
    EXPECT_EQ(width(), nlohmann::json(640));
    EXPECT_EQ(defaults.value(conveniences::UtilityFinderWindowSizeController::heightKey), nlohmann::json(480));
    hooks.stop();
    EXPECT_FALSE(windows.running());
    EXPECT_TRUE(failures.empty());
}

// The input runtime as the conveniences' owner sees it, when the file manager's key is its own
// X grab: nothing of it is used here.
struct NoInputRuntime final : input::UtilityInputRuntimeAccess {
    void setConfiguration(const input::UtilityInputRuntimeConfiguration&, const std::string&, Done) override {}
    bool isConfigurationActive(const std::string&) const override { return false; }
    void removeConfigurationFailClosed(const std::string&, OutcomeDone) override {}
    void setErrorHandler(const std::string&, ErrorHandler) override {}
    void setCleaningStateHandler(CleaningStateHandler) override {}
    std::vector<input::UtilityInputSourceSnapshot> availableInputSources() override { return {}; }
    std::vector<input::UtilityInputSourceSnapshot> managedInputSources() override { return {}; }
    void applyInputSourceSelection(const std::set<std::string>&) override {}
    void startKeyboardCleaning(double) override {}
    void stopKeyboardCleaning() override {}
    void availableWindowsAsync(
        std::function<void(std::vector<input::UtilityWindowSnapshot>, std::exception_ptr)>) override {}
    void raiseWindowAsync(const shared::Uuid&, std::function<void(std::exception_ptr)>) override {}
};

// Another program holds Control+T when the file manager's window becomes active: the switch
// that asked for the key goes back off with the reason and is not stored as on.
TEST(DesktopCommandTKey, AKeyHeldByAnotherProgramTurnsTheSwitchBackOffWithTheReason) {
    quillmar::testing::XSessionDesk desk("nemo");
    if (!desk.skipReason().empty()) GTEST_SKIP() << desk.skipReason();
    ASSERT_EQ(desk.failure(), "");
    auto holder = platform::XConnection::open(desk.display());
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->call([](Display* d) {
        XGrabKey(d, XKeysymToKeycode(d, XK_t), ControlMask, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    }));

    ConvenienceBasics world;
    auto& main = world.main;
    auto& defaults = world.defaults;
    conveniences::NoBrowserStyleSheet sheet{world.home.path() / "sheet.css"};
    NoInputRuntime inputRuntime;
    platform::X11FileManagerNewWindowKey key(desk.display(), {"Nemo"});
    AppConvenienceInputRuntime runtime(
        inputRuntime, [] { return true; }, &key, main);
    conveniences::SystemConvenienceCoordinator coordinator(
        {main, world.work, defaults, world.disk, world.dock, runtime, sheet}, nullptr);

    coordinator.setFinderCommandTOpensWindow(true);
    ASSERT_TRUE(key.running());
    ASSERT_TRUE(desk.focusRecorder());
    // Until the refusal has come through the main queue; the limit only keeps a broken run from
    // hanging.
    testing::eventually([&] {
        main.runUntilIdle();
        return !coordinator.state().finderCommandTOpensWindow;
    });
    EXPECT_FALSE(coordinator.state().finderCommandTOpensWindow);
    EXPECT_TRUE(coordinator.state().finderRuntimeFailed);
    EXPECT_EQ(coordinator.state().finderRuntimeFailureKey, AppConvenienceInputRuntime::keyTakenKey);
    EXPECT_EQ(defaults.value(conveniences::SystemConvenienceCoordinator::finderCommandTKey), nlohmann::json(false));
    EXPECT_FALSE(key.running());
}
#endif

}  // namespace
}  // namespace quillmar::utilities::app
