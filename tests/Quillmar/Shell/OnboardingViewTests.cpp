// The onboarding screens offscreen: what each page shows and enables, the progress row and the
// brand mark, the gate handing over to the content, and screenshots in English and Korean,
// light and dark, under build/screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QRawFont>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "Quillmar/L10n/BundleResources.h"
#include "Quillmar/L10n/L10n.h"
#include "Quillmar/Settings/SettingsPageModel.h"
#include "Quillmar/Shell/OnboardingBrandMark.h"
#include "Quillmar/Shell/OnboardingProgress.h"
#include "Quillmar/Shell/QuillmarOnboardingGate.h"
#include "Quillmar/Shell/QuillmarOnboardingScreen.h"
#include "Quillmar/Shell/WindowPlacement.h"
#include "Quillmar/UIKit/DS.h"
#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/LookButton.h"
#include "platform/core/ManualQueue.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"

namespace quillmar::testing {
namespace {

using shell::OnboardingGateModel;
using shell::QuillmarOnboardingGate;
using shell::QuillmarOnboardingScreen;
using Phase = shell::QuillmarOnboardingPhase;
using uikit::Appearance;

// Nothing reads this constant: its initializer is what counts. It installs the string pack during
// static initialisation, before a test body runs, so the tr() calls in the builders and the
// expectations below find their texts.
[[maybe_unused]] const bool kPackInUse =
    l10n::L10n::useResources(std::make_shared<l10n::BundleResources>(QUILLMAR_L10N_RESOURCES_DIR));

// The palette belongs to the whole application, not to one widget, so it outlasts the test that
// sets it; a caller that goes dark has to set light again. Running the events at once lets
// existing widgets take the change before the next check.
void setAppearance(Appearance appearance) {
    QApplication::setPalette(uikit::KitTheme::standardPalette(appearance));
    QApplication::processEvents();
}

// Searches the whole tree under root and gives null when no button has that name; the tests read
// null as "this page does not offer it". A changed state rebuilds the page, so look the button up
// again after such a show() instead of keeping the old pointer.
uikit::LookButton* buttonNamed(QWidget& root, const char* name) {
    return root.findChild<uikit::LookButton*>(name);
}

// The base state the other builders start from and then adjust. Status text and colour follow
// ready alone: a running install with ready false still reads as required, in orange. Fields not
// set here, such as batteryHelperRequired and hostIsMac, keep the defaults of State.
QuillmarOnboardingScreen::State permissions(bool trusted, bool ready, bool installing, const std::string& lang = "en") {
    QuillmarOnboardingScreen::State state;
    state.phase = Phase::permissions;
    state.language = lang;
    state.accessibilityTrusted = trusted;
    state.batteryHelperReady = ready;
    state.isInstallingBatteryHelper = installing;
    state.batteryHelperStatusText = l10n::L10n::tr(
        ready ? "onboarding.battery_helper.status_ready" : "onboarding.battery_helper.status_required", lang);
    state.batteryHelperStatusColor =
        ready ? OnboardingGateModel::StatusColor::green : OnboardingGateModel::StatusColor::orange;
    return state;
}

// Nothing is granted and a look is under way, so the refresh button is the one control whose
// behaviour differs from plain permissions(false, false, false).
QuillmarOnboardingScreen::State refreshing(const std::string& lang) {
    auto state = permissions(false, false, false, lang);
    state.isRefreshing = true;
    return state;
}

QuillmarOnboardingScreen::State installFailed(const std::string& lang) {
    auto state = permissions(true, false, false, lang);
    // The newline is the seam the screen splits on: what stands before it goes to the sentence
    // label, what follows to the detail label. The detail is the system's own output, so it stays
    // in English whatever lang is.
    state.batteryHelperStatusText = l10n::L10n::tr("onboarding.battery_helper.failed.command", lang) +
                                    "\npkexec: Error executing command as another user: Not authorized";
    state.batteryHelperStatusColor = OnboardingGateModel::StatusColor::red;
    return state;
}

// The battery helper step set aside on a Linux desktop without the daemon or the hardware, its
// status in the words the app uses there.
QuillmarOnboardingScreen::State setAside(OnboardingGateModel::HardwareAccess access, const std::string& lang,
                                         std::optional<std::string> inputUnavailable = std::nullopt) {
    // Readiness stays false on purpose: the start button has to be enabled because the step is not
    // required, not because the helper is there. With the same two flags and the step required,
    // the button is disabled, as the table in PermissionButtonsFollowTheTable shows.
    auto state = permissions(true, false, false, lang);
    state.batteryHelperRequired = false;
    state.hostIsMac = false;
    // Absent means the session's input can be reached; a value is the sentence that the input row
    // shows as its status in place of the available one.
    state.inputUnavailable = std::move(inputUnavailable);
    // The access value is not stored in the state; it just picks the wording. noDaemon gets its
    // own sentence, and whatever else is passed gets the no-hardware one.
    state.batteryHelperStatusText = l10n::L10n::tr(access == OnboardingGateModel::HardwareAccess::noDaemon
                                                       ? "onboarding.battery_helper.status_no_daemon.linux"
                                                       : "onboarding.battery_helper.status_no_hardware.linux",
                                                   lang);
    state.batteryHelperStatusColor = OnboardingGateModel::StatusColor::grey;
    return state;
}

// The battery step on a Linux machine whose battery is the kernel's, with or without a charge
// threshold.
QuillmarOnboardingScreen::State kernelMachine(bool threshold, const std::string& lang) {
    // The threshold doubles as readiness. With one, the step is required and already met, in
    // green; without one, it is neither ready nor required and turns grey, like a step set aside.
    auto state = permissions(true, threshold, false, lang);
    state.hostIsMac = false;
    state.kernelMachine = true;
    state.batteryHelperRequired = threshold;
    state.batteryHelperStatusText = l10n::L10n::tr(threshold ? "onboarding.battery_helper.status_ready.kernel"
                                                             : "onboarding.battery_helper.status_no_charge_threshold",
                                                   lang);
    state.batteryHelperStatusColor =
        threshold ? OnboardingGateModel::StatusColor::green : OnboardingGateModel::StatusColor::grey;
    return state;
}

// Runs what the gate's queues hold now, then draws.
void settleGate(platform::ManualQueue& main, platform::ManualQueue& work) {
    // Work on one queue may post its answer to the other, so the two take turns. The work queue
    // goes first, which lets an answer it posts to main run in the same round. Four rounds bound
    // the exchange; a longer chain of hand-offs would need more. The clock is moved by the
    // callers, through advance().
    for (int i = 0; i < 4; ++i) {
        work.runUntilIdle();
        main.runUntilIdle();
    }
    // Last, because the queued jobs are what change the widgets; the events that lay out and draw
    // them exist only after those jobs have run.
    QApplication::processEvents();
}

// Every text the widget shows, for what a user reads.
std::vector<std::string> shownTexts(const QWidget& root) {
    // Labels come first and buttons after, so the order is not the reading order on screen;
    // callers search the list and do not index it.
    std::vector<std::string> texts;
    for (const auto* label : root.findChildren<QLabel*>()) {
        // isVisibleTo asks whether the label would show if root did, so a root that is not itself
        // shown still gives its texts, while labels hidden inside it are left out.
        if (label->isVisibleTo(&root) && !label->text().isEmpty()) texts.push_back(label->text().toStdString());
    }
    for (const auto* button : root.findChildren<uikit::LookButton*>()) {
        // A button's words are taken from its look, since that is where LookButton keeps its
        // title.
        if (button->isVisibleTo(&root)) texts.push_back(button->look().title);
    }
    return texts;
}

// A failed install's sentence and the system's words each get a line of their own, whole.
// On a Linux desktop the first row is the session's input, not a Mac permission: it says whether
// the keyboard and mouse utilities can reach it, offers no settings to open (none grants it) and
// holds nobody back; the page names neither macOS nor a Mac facility.
TEST(OnboardingScreenView, OnALinuxDesktopTheStepChecksTheSessionsInputAndNamesNoMac) {
    using Access = OnboardingGateModel::HardwareAccess;
    struct Case {
        const char* lang;
        std::optional<std::string> inputUnavailable;
        const char* title;
        const char* status;
    };
    // The expected words are written out instead of fetched with tr(), so a wrong or missing entry
    // in the pack fails here. The third case hands over its own sentence and expects it back
    // unchanged as the row's status.
    const Case cases[] = {
        {"en", std::nullopt, "Input access", "Available in this X session"},
        {"ko", std::nullopt, "입력 접근", "이 X 세션에서 사용 가능"},
        {"en", "Unavailable: a Wayland session lets no program watch the input", "Input access",
         "Unavailable: a Wayland session lets no program watch the input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + c.status);
        QuillmarOnboardingScreen screen({});
        screen.resize(1100, 720);
        // The screen has its own show(State), which hides the inherited show(); the qualified name
        // reaches the one that puts the widget on screen. The same form is used in the tests
        // below.
        screen.QWidget::show();
        screen.show(setAside(Access::noHardware, c.lang, c.inputUnavailable));
        QApplication::processEvents();
        auto* row = screen.findChild<QWidget*>("onboarding-accessibility-row");
        ASSERT_NE(row, nullptr);
        // Taken from the row alone, so a matching text elsewhere on the page cannot satisfy the
        // two checks that follow. Both compare a whole text, not a part of one.
        const auto texts = shownTexts(*row);
        EXPECT_NE(std::find(texts.begin(), texts.end(), c.title), texts.end());
        EXPECT_NE(std::find(texts.begin(), texts.end(), c.status), texts.end());
        EXPECT_EQ(screen.findChild<QWidget*>("onboarding-open-settings"), nullptr) << "no setting grants it";
        // noHardware leaves the helper not ready, and in the Wayland case the input is unavailable
        // too; neither may keep the user from starting.
        EXPECT_TRUE(screen.findChild<uikit::LookButton*>("onboarding-start")->isEnabled());
        for (const auto& text : shownTexts(screen)) {
            // This time the whole screen is searched. The match is case-sensitive and by
            // substring: "Mac " and "Mac's" catch the word used on its own, while "macOS" has to
            // be listed separately because it begins with a small letter.
            for (const char* mac : {"macOS", "Mac ", "Mac's", "Accessibility", "손쉬운 사용", "quillmar-node"})
                EXPECT_EQ(text.find(mac), std::string::npos) << text;
        }
    }
}

// installFailed joins both parts into one status text, so this checks the split as well as the
// fit: each label must hold exactly its own part, without the newline, and neither may be
// shortened with an ellipsis at this window size.
TEST(OnboardingScreenView, AFailedInstallShowsItsSentenceAndTheDetailBelowWhole) {
    for (const std::string lang : {"en", "ko"}) {
        QuillmarOnboardingScreen screen({});
        screen.resize(1100, 720);
        screen.QWidget::show();
        screen.show(installFailed(lang));
        QApplication::processEvents();
        auto* sentence = screen.findChild<uikit::KitLabel*>("onboarding-row-status-sentence");
        auto* detail = screen.findChild<uikit::KitLabel*>("onboarding-row-status-detail");
        ASSERT_NE(sentence, nullptr);
        ASSERT_NE(detail, nullptr);
        EXPECT_EQ(sentence->text().toStdString(), l10n::L10n::tr("onboarding.battery_helper.failed.command", lang));
        EXPECT_EQ(detail->text().toStdString(), "pkexec: Error executing command as another user: Not authorized");
        EXPECT_FALSE(sentence->isElided());
        EXPECT_FALSE(detail->isElided());
    }
}

// At the window's smallest the permissions page is taller than the window: the gate's rebuilds
// keep the user's place on it, and once both permissions are in place the start button is
// scrolled into view whole.
TEST(OnboardingScreenView, AtTheSmallestWindowTheStartButtonComesIntoViewOnceItCanBePressed) {
    for (const std::string lang : {"en", "ko"}) {
        QuillmarOnboardingScreen screen({});
        screen.resize(shell::WindowPlacement::kMinimumWidth, shell::WindowPlacement::kMinimumHeight);
        screen.QWidget::show();
        screen.show(permissions(false, false, false, lang));
        QApplication::processEvents();
        // Looked up once and used again after two later show() calls, so the scroll area has to
        // outlive the rebuilding of the page inside it.
        auto* scroll = screen.findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        // A scroll bar clamps the value it is given. If its maximum were 25, setValue(40) would
        // stop at 25 and the check for 40 below would fail for the wrong reason, so the room to
        // scroll is established first.
        ASSERT_GT(scroll->verticalScrollBar()->maximum(), 40) << lang << ": the page fits without scrolling";
        scroll->verticalScrollBar()->setValue(40);

        // One permission changes, so the state differs and the page is rebuilt, yet the start
        // button still cannot be pressed; the offset of 40 therefore has to survive untouched.
        screen.show(permissions(true, false, false, lang));
        QApplication::processEvents();
        EXPECT_EQ(scroll->verticalScrollBar()->value(), 40) << lang;

        // Now the button becomes enabled, the one moment in this test when the screen is expected
        // to move the page by itself.
        screen.show(permissions(true, true, false, lang));
        QApplication::processEvents();
        auto* start = buttonNamed(screen, "onboarding-start");
        ASSERT_NE(start, nullptr);
        ASSERT_TRUE(start->isEnabled());
        // The button's rectangle in the viewport's coordinates, which already take the scrolling
        // into account. contains() needs all of it inside, so a button cut by the lower edge
        // fails.
        const QRect shown(start->mapTo(scroll->viewport(), QPoint(0, 0)), start->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << lang;
        saveScreenshot(screen, "onboarding-permissions", "ready-scrolled", Appearance::light, lang);
    }
}

// While the user's refresh looks, its button says so and takes no second press.
TEST(OnboardingScreenView, TheRefreshButtonShowsTheCheckUnderWay) {
    for (const std::string lang : {"en", "ko"}) {
        // Declared before the screen whose action refers to it, so it is still alive for as long
        // as the button can be pressed.
        int presses = 0;
        QuillmarOnboardingScreen::Actions actions;
        actions.onRefreshPermissions = [&presses] { ++presses; };
        QuillmarOnboardingScreen screen(actions);
        // The widget itself is never put on screen in this test; building the page is enough for
        // enabled states, names and click().
        screen.show(refreshing(lang));
        auto* button = buttonNamed(screen, "onboarding-refresh");
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(button->isEnabled());
        EXPECT_EQ(button->accessibleName().toStdString(), l10n::L10n::tr("onboarding.permissions.refreshing", lang));
        screen.show(permissions(false, false, false, lang));
        // The end of the refresh is a change of state, so the earlier pointer belongs to the page
        // that was replaced and must not be used.
        button = buttonNamed(screen, "onboarding-refresh");
        EXPECT_TRUE(button->isEnabled());
        button->click();
        EXPECT_EQ(presses, 1);
    }
}

// Each row lists the three inputs, then what the page must offer. Open-settings follows the
// missing accessibility permission, the install button goes away once the helper is ready, and
// start needs both in place.
TEST(OnboardingScreenView, PermissionButtonsFollowTheTable) {
    struct Case {
        bool trusted;
        bool ready;
        bool installing;
        bool openSettings;
        std::optional<bool> installEnabled;  // absent: no install button
        bool startEnabled;
    };
    // Take {false, true, false, true, nullopt, false}: the helper is ready but accessibility is
    // not, so settings are offered, no install button exists and start is disabled. In the last
    // row installing is still true, but ready wins: no install button, and start is enabled.
    const std::vector<Case> cases{
        {false, false, false, true, true, false},        {false, false, true, true, false, false},
        {true, false, false, false, true, false},        {true, false, true, false, false, false},
        {false, true, false, true, std::nullopt, false}, {true, true, true, false, std::nullopt, true},
    };
    // One screen serves all the rows, so each show() also has to clear away what the row before it
    // left; the install button of the fourth row must be gone in the fifth.
    QuillmarOnboardingScreen screen({});
    screen.resize(1100, 720);
    screen.QWidget::show();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.trusted << c.ready << c.installing);
        screen.show(permissions(c.trusted, c.ready, c.installing));
        QApplication::processEvents();
        EXPECT_EQ(buttonNamed(screen, "onboarding-open-settings") != nullptr, c.openSettings);
        auto* install = buttonNamed(screen, "onboarding-install-helper");
        // Fatal on purpose: once it passes, an existing button means that installEnabled holds a
        // value, which makes the dereference below valid.
        ASSERT_EQ(install != nullptr, c.installEnabled.has_value());
        if (install) {
            EXPECT_EQ(install->isEnabled(), *c.installEnabled);
            EXPECT_EQ(install->look().systemImage, c.installing ? "hourglass" : "externaldrive.badge.plus");
        }
        auto* start = buttonNamed(screen, "onboarding-start");
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(start->isEnabled(), c.startEnabled);
        EXPECT_EQ(start->look().systemImage, c.startEnabled ? "arrow.right.circle.fill" : "checkmark.circle");
        ASSERT_NE(buttonNamed(screen, "onboarding-refresh"), nullptr);
        // A running install does not block the refresh; only a look already under way does, which
        // the test above covers.
        EXPECT_TRUE(buttonNamed(screen, "onboarding-refresh")->isEnabled());
    }
}

TEST(OnboardingScreenView, ProgressColoursAndOneChevron) {
    // The first argument is the step being coloured, the second the phase the user is in. The
    // current step is blue, one already passed is green and one still ahead is grey: permissions
    // during language gives textTer, language during permissions gives green.
    EXPECT_EQ(shell::OnboardingProgress::color(Phase::language, Phase::language), uikit::DS::blue());
    EXPECT_EQ(shell::OnboardingProgress::color(Phase::permissions, Phase::language), uikit::DS::textTer());
    EXPECT_EQ(shell::OnboardingProgress::color(Phase::language, Phase::permissions), uikit::DS::green());
    EXPECT_EQ(shell::OnboardingProgress::color(Phase::permissions, Phase::permissions), uikit::DS::blue());
    EXPECT_EQ(shell::OnboardingProgress::color(Phase::permissions, Phase::complete), uikit::DS::green());
    shell::OnboardingProgress progress(Phase::language, "en");
    // Exactly one: the chevron stands between the two steps, with none after the last.
    EXPECT_EQ(progress.findChildren<QWidget*>("onboarding-step-chevron").size(), 1);

    shell::OnboardingBrandMark debug(shell::QuillmarAppChannel::debug);
    EXPECT_EQ(debug.findChild<uikit::KitLabel*>("onboarding-brand-name")->text(), "Quillmar Debug");
}

TEST(OnboardingScreenView, LanguageButtonsSetTheLanguageAndNextIsNeverDisabled) {
    std::string chosen;
    int next = 0;
    QuillmarOnboardingScreen::Actions actions;
    // The action merely records the code. No new state is handed back to the screen, so Next is
    // pressed below while the screen's own state still has its initial language.
    actions.selectLanguage = [&](const std::string& code) { chosen = code; };
    actions.onLanguageNext = [&] { ++next; };
    // No state is given, so the screen starts from its default one, which is the language page.
    QuillmarOnboardingScreen screen(actions);
    screen.resize(1100, 720);
    screen.QWidget::show();
    QApplication::processEvents();
    auto* korean = buttonNamed(screen, "onboarding-language-ko");
    ASSERT_NE(korean, nullptr);
    QTest::mouseClick(korean, Qt::LeftButton);
    EXPECT_EQ(chosen, "ko");
    // A disabled widget ignores mouse events, so the count of 1 proves that Next was enabled as
    // well as connected.
    QTest::mouseClick(buttonNamed(screen, "onboarding-next"), Qt::LeftButton);
    EXPECT_EQ(next, 1);
}

// The gate hands the screen its state after every look, changed or not: the same state keeps the
// page, the keyboard's place on it and the buttons a screen reader holds; a change rebuilds it.
TEST(OnboardingScreenView, TheSameStateAgainKeepsThePageAndTheKeyboardsPlace) {
    QuillmarOnboardingScreen screen({});
    screen.resize(1100, 720);
    screen.QWidget::show();
    QApplication::processEvents();
    // QPointer turns null when its widget is destroyed, which lets the test tell a kept button
    // from a rebuilt one without touching freed memory.
    QPointer<QWidget> next = buttonNamed(screen, "onboarding-next");
    ASSERT_NE(next, nullptr);
    next->setFocus();
    // A copy, so it stays the same while the screen replaces its own state, and it can serve as
    // the base of the changed state further down.
    const auto same = screen.state();
    screen.show(same);
    QApplication::processEvents();
    ASSERT_FALSE(next.isNull());
    EXPECT_EQ(buttonNamed(screen, "onboarding-next"), next.data());
    // Asks the window which child has its focus. QApplication::focusWidget() would also need the
    // window to be active, and this test does not activate it.
    EXPECT_EQ(screen.window()->focusWidget(), next.data());

    auto korean = same;
    korean.language = "ko";
    screen.show(korean);
    QApplication::processEvents();
    // The old button has to be destroyed, not merely hidden, by the time the events have run;
    // otherwise lookups by name could still find it.
    EXPECT_TRUE(next.isNull());
}

// Each language is offered under its own name, in its own script: the kit's fonts draw every
// one of them (a character none of them has shows as a box).
TEST(OnboardingScreenView, EveryOfferedLanguageIsNamedInGlyphsTheKitsFontsHave) {
    std::vector<QRawFont> fonts;
    // One raw font per family, because a QRawFont answers for its own glyphs alone, while text
    // drawn with a QFont may borrow from other fonts and hide a gap. The pixel size does not
    // affect which characters are covered.
    for (const QString& family : uikit::KitTheme::fontFamilies()) {
        QFont font(family);
        font.setPixelSize(16);
        fonts.push_back(QRawFont::fromFont(font));
    }
    ASSERT_FALSE(fonts.empty()) << "no font of the kit is installed (scripts/bootstrap installs them)";
    // One family that has the character is enough; no single font is expected to cover all the
    // scripts.
    const auto drawn = [&](QChar character) {
        return std::any_of(fonts.begin(), fonts.end(),
                           [&](const QRawFont& raw) { return raw.isValid() && raw.supportsCharacter(character); });
    };
    // The languages of onboarding and those of the settings page are checked together. One that is
    // in both lists is simply tested twice.
    std::vector<std::pair<std::string, std::string>> offered;
    for (const auto& language : OnboardingGateModel::supportedLanguages())
        offered.emplace_back(language.code, language.label);
    for (const auto& language : settings::SettingsPageModel::supportedLanguages())
        offered.emplace_back(language.code, language.label);
    // A few words of each script beyond the names.
    offered.emplace_back("zh-Hans sample", "风扇曲线 电池 睡眠 设置");
    // Simplified and traditional forms are separate characters, 风 and 風 for example, so passing
    // the one sample says nothing about the other.
    offered.emplace_back("zh-Hant sample", "風扇曲線 電池 睡眠 設定");
    offered.emplace_back("ja sample", "ファン カーブ バッテリー 設定");
    for (const auto& [code, label] : offered) {
        // Walks the UTF-16 units, so each character offered here has to fit in a single unit.
        // Spaces are skipped because they have nothing to draw.
        for (const QChar character : QString::fromStdString(label)) {
            if (character.isSpace()) continue;
            // A failure gives the code in hexadecimal: a missing 한 is reported as U+d55c.
            EXPECT_TRUE(drawn(character))
                << code << ": no font of the kit has U+" << std::hex << static_cast<unsigned>(character.unicode());
        }
    }

    // The picker shows them all.
    QuillmarOnboardingScreen screen({});
    screen.resize(1100, 720);
    screen.QWidget::show();
    QApplication::processEvents();
    for (const auto& language : OnboardingGateModel::supportedLanguages()) {
        // The joined name is a temporary that lives until the end of the whole statement, so its
        // c_str() is still valid during the lookup.
        auto* button = buttonNamed(screen, (std::string("onboarding-language-") + language.code).c_str());
        ASSERT_NE(button, nullptr) << language.code;
        EXPECT_EQ(button->accessibleName().toStdString(), language.label);
    }
    saveScreenshot(screen, "onboarding", "language-picker", Appearance::light, "en");
}

TEST(OnboardingScreenView, ScreenshotsInBothLanguagesAndThemesWithNothingCutOff) {
    for (const auto appearance : {Appearance::light, Appearance::dark}) {
        // Set before the screens are built, so that they take their colours from the right palette
        // from the start.
        setAppearance(appearance);
        for (const std::string lang : {"en", "ko"}) {
            QuillmarOnboardingScreen screen({});
            screen.resize(1100, 720);
            screen.QWidget::show();
            // The phase is left at its default, which is the language step; only the language the
            // page is written in is chosen.
            QuillmarOnboardingScreen::State language;
            language.language = lang;
            // Eleven states, in two languages and two appearances, make 44 screenshots. The first
            // member goes into the screenshot's name, so it has to stay unique within this list.
            const std::vector<std::pair<std::string, QuillmarOnboardingScreen::State>> states{
                {"language", language},
                {"permissions-required", permissions(false, false, false, lang)},
                {"permissions-installing", permissions(true, false, true, lang)},
                {"permissions-ready", permissions(true, true, false, lang)},
                {"permissions-refreshing", refreshing(lang)},
                {"permissions-install-failed", installFailed(lang)},
                {"permissions-set-aside-no-daemon", setAside(OnboardingGateModel::HardwareAccess::noDaemon, lang)},
                {"permissions-set-aside-no-hardware", setAside(OnboardingGateModel::HardwareAccess::noHardware, lang)},
                {"permissions-kernel-threshold", kernelMachine(true, lang)},
                {"permissions-kernel-no-threshold", kernelMachine(false, lang)},
                {"permissions-linux-wayland",
                 setAside(OnboardingGateModel::HardwareAccess::noDaemon, lang,
                          l10n::L10n::tr("onboarding.accessibility.status.wayland", lang))},
            };
            for (const auto& [name, state] : states) {
                SCOPED_TRACE(name + " " + lang);
                screen.show(state);
                QApplication::processEvents();
                const auto clipped = clippedTexts(screen);
                // The streamed part is evaluated only when the check fails, so front() is not
                // called on an empty list.
                EXPECT_TRUE(clipped.empty()) << clipped.front();
                saveScreenshot(screen, "onboarding", name, appearance, lang);
            }
        }
    }
    // Puts the application's palette back, as tests that run later in the same process would
    // otherwise be drawn dark.
    setAppearance(Appearance::light);
}

TEST(OnboardingGateView, ShowsTheContentOnlyOnceOnboardingIsComplete) {
    platform::ManualClock clock;
    platform::ManualQueue main("main", clock);
    platform::ManualQueue work("work", clock);
    platform::InMemoryDefaultsStore defaults;
    // The model's callbacks refer to these variables, so assigning to one later in the test plays
    // a change in the system that the gate has to notice by looking again.
    bool trusted = false;
    bool ready = true;
    std::string language = "en";
    // The members are given by position. The trusted and ready callbacks have the same shape, so
    // swapping them would still compile and quietly test the wrong permission.
    OnboardingGateModel::Environment model{main, work, defaults, [&] { return language; }, {},
                                           {},   {},   {},       [&] { return trusted; },  [&] { return ready; },
                                           {}};
    int built = 0;
    // The second argument makes the content; counting its calls shows when the gate asks for it
    // and that it asks just once.
    QuillmarOnboardingGate gate({model, [&](const std::string& code) { language = code; }}, [&]() -> QWidget* {
        ++built;
        auto* content = new QLabel("content");
        content->setObjectName("content");
        return content;
    });
    gate.resize(1100, 720);
    gate.show();
    const auto settle = [&] { settleGate(main, work); };
    // The gate shows no page until its first look has gone through the queues, so the language
    // page cannot be looked up before this.
    settle();
    ASSERT_NE(gate.findChild<QWidget*>("onboarding-language-page"), nullptr);
    QTest::mouseClick(buttonNamed(gate, "onboarding-language-ko"), Qt::LeftButton);
    EXPECT_EQ(language, "ko");
    QTest::mouseClick(buttonNamed(gate, "onboarding-next"), Qt::LeftButton);
    settle();
    ASSERT_NE(gate.findChild<QWidget*>("onboarding-permissions-page"), nullptr);
    // The content must not be prepared behind the onboarding: its factory has not been called
    // while a step is still open.
    EXPECT_EQ(built, 0);
    trusted = true;
    // No button is pressed here. Moving the clock by one poll interval makes the model look again,
    // and with the helper already ready, the newly granted permission completes the onboarding by
    // itself.
    main.advance(OnboardingGateModel::kPollInterval);
    settle();
    EXPECT_EQ(built, 1);
    ASSERT_NE(gate.content(), nullptr);
    EXPECT_TRUE(gate.content()->isVisible());
}

// On a Linux desktop without quillmar-node (or without the Mac's hardware) the user gets past
// onboarding by the keyboard, reads why the battery step is set aside and nothing about macOS,
// and the step comes back by itself once the hardware answers.
TEST(OnboardingGateView, WithoutTheHardwareTheUserGetsInAndTheStepComesBackWhenItAppears) {
    using Access = OnboardingGateModel::HardwareAccess;
    for (const std::string lang : {"en", "ko"}) {
        SCOPED_TRACE(lang);
        platform::ManualClock clock;
        platform::ManualQueue main("main", clock);
        platform::ManualQueue work("work", clock);
        platform::InMemoryDefaultsStore defaults;
        std::string language = lang;
        Access access = Access::noDaemon;
        // The same order as in the test above, with the hardware access callback added at the end.
        // Readiness answers false throughout, so what lets the user in, and later calls the step
        // back, is the access value alone.
        OnboardingGateModel::Environment model{main,
                                               work,
                                               defaults,
                                               [&] { return language; },
                                               {},
                                               {},
                                               {},
                                               {},
                                               [] { return true; },
                                               [] { return false; },
                                               {},
                                               [&] { return access; }};
        QuillmarOnboardingGate gate({.model = model, .selectLanguage = {}, .hostIsMac = false}, [&]() -> QWidget* {
            auto* content = new QLabel("content");
            content->setObjectName("content");
            return content;
        });
        gate.resize(1100, 720);
        gate.show();
        // Keyboard focus goes to the active window. Without this, QApplication::focusWidget()
        // could stay null and the Tab loop below would not reach the button.
        QApplication::setActiveWindow(&gate);
        const auto settle = [&] { settleGate(main, work); };
        settle();
        QTest::mouseClick(buttonNamed(gate, "onboarding-next"), Qt::LeftButton);
        settle();
        auto* page = gate.findChild<QWidget*>("onboarding-permissions-page");
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(buttonNamed(gate, "onboarding-install-helper"), nullptr) << "nothing to install here";
        const auto texts = shownTexts(*page);
        EXPECT_NE(
            std::find(texts.begin(), texts.end(), l10n::L10n::tr("onboarding.battery_helper.status_no_daemon", lang)),
            texts.end());
        for (const auto& text : texts) EXPECT_EQ(text.find("macOS"), std::string::npos) << text;

        // The start button is reached by Tab and pressed with the space bar, as a user would.
        auto* start = buttonNamed(gate, "onboarding-start");
        ASSERT_TRUE(start->isEnabled());
        // Stops as soon as the button has the focus. The limit of 20 keeps a broken tab order from
        // looping for ever, and the assertion after it then reports the failure. While nothing has
        // the focus, the key goes to the gate itself.
        for (int i = 0; i < 20 && QApplication::focusWidget() != start; ++i)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &gate, Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), start);
        QTest::keyClick(start, Qt::Key_Space);
        settle();
        ASSERT_NE(gate.content(), nullptr);
        // The content exists and is also what the gate displays now; the two are checked apart
        // because the gate can hold both the screen and the content.
        EXPECT_EQ(gate.shown(), gate.content());

        // quillmar-node and the hardware turn up: the step is back without a restart.
        access = Access::present;
        // A step set aside is looked at again on an interval of its own, not on kPollInterval, so
        // the clock has to move by this one.
        main.advance(OnboardingGateModel::kSetAsidePollInterval);
        settle();
        EXPECT_EQ(gate.shown(), gate.screen());
        ASSERT_NE(buttonNamed(gate, "onboarding-install-helper"), nullptr);
        // The hardware now answers but the helper is still not ready, so the step is required
        // again and start is disabled until it is installed.
        EXPECT_FALSE(buttonNamed(gate, "onboarding-start")->isEnabled());
    }
}

// Until the first readiness look answers, the gate shows nothing: a user who finished onboarding
// never sees the language step flash by, and the onboarding screen is never built for them.
TEST(OnboardingGateView, ShowsNothingBeforeTheFirstLookAndBuildsTheScreenOnlyWhenAStepIsDue) {
    struct Case {
        const char* name;
        bool languageDone;
        bool trusted;
        bool screenBuilt;
        bool contentBuilt;
    };
    // The helper is ready in all three cases, so language and accessibility decide. Finished
    // onboarding has both and must build only the content; each of the others lacks one of them
    // and must build only the screen.
    for (const auto& c :
         {Case{"finished onboarding", true, true, false, true}, Case{"language step", false, true, true, false},
          Case{"permissions step", true, false, true, false}}) {
        SCOPED_TRACE(c.name);
        platform::ManualClock clock;
        platform::ManualQueue main("main", clock);
        platform::ManualQueue work("work", clock);
        platform::InMemoryDefaultsStore defaults;
        // Stored before the gate is made, as it would be from an earlier run of the app, so that
        // its first look already finds it.
        defaults.setBoolean(OnboardingGateModel::kLanguageCompletedKey, c.languageDone);
        OnboardingGateModel::Environment model{
            main, work, defaults, [] { return std::string("en"); }, {},
            {},   {},   {},       [&] { return c.trusted; },        [] { return true; },
            {}};
        int built = 0;
        QuillmarOnboardingGate gate({model, {}}, [&]() -> QWidget* {
            ++built;
            return new QLabel("content");
        });
        gate.resize(1100, 720);
        gate.show();
        // Runs Qt's events but not the manual queues, so the first look is still unanswered and
        // both pointers below have to be null.
        QApplication::processEvents();
        EXPECT_EQ(gate.screen(), nullptr);
        EXPECT_EQ(gate.content(), nullptr);

        // The same rounds as in settleGate, after which the look has been answered and one of the
        // two widgets has been built.
        for (int i = 0; i < 4; ++i) {
            work.runUntilIdle();
            main.runUntilIdle();
        }
        QApplication::processEvents();
        EXPECT_EQ(gate.screen() != nullptr, c.screenBuilt);
        // The count also catches content that was built and then put aside, which a check of the
        // visible widget alone would miss.
        EXPECT_EQ(built, c.contentBuilt ? 1 : 0);
        if (c.screenBuilt) {
            EXPECT_TRUE(gate.screen()->isVisible());
        }
        if (c.contentBuilt) {
            EXPECT_TRUE(gate.content()->isVisible());
        }
    }
}

}  // namespace
}  // namespace quillmar::testing
