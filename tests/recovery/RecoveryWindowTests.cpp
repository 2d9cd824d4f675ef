/*
 * Drives the recovery window against fakes: a scripted daemon probe, a recorded administrator
 * prompt, a counting installer and dialogs that answer by themselves. A test launches the app
 * through the fixture, clicks a button or calls the action, and the runner does its part on one
 * manual queue while the window gets the result on another. Nothing on those queues moves until a
 * test drains them, so the busy state between click and result can be checked at leisure. The
 * remaining tests cover the model's wording, the palette choice and the real message boxes, which
 * run a modal loop of their own.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>
#include <filesystem>
#include <optional>

#include "Quillmar/UIKit/KitLabel.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "platform/core/Clock.h"
#include "platform/core/ManualQueue.h"
#include "recovery/QtRecoveryDialogs.h"
#include "recovery/QuillmarRecoveryApp.h"
#include "recovery/RecoveryActionButton.h"
#include "recovery/RecoveryRemovalScript.h"
#include "recovery/RecoveryWindow.h"
#include "tests/Quillmar/UIKit/KitViewSupport.h"
#include "tests/recovery/RecoveryFakes.h"
#include "tests/recovery/RecoveryRunnerParts.h"
#include "tests/support/TempDir.h"

namespace quillmar::testing {
namespace {

namespace fs = std::filesystem;
using recovery::QuillmarRecoveryApp;
using recovery::RecoveryAction;
using recovery::RecoveryRunner;
using recovery::RecoveryUser;
using Outcome = platform::AdministratorPrompt::Outcome;

// Stands in for the message boxes: both calls return at once, so no modal loop starts. A test sets
// the answer beforehand and reads afterwards what would have been shown.
class RecordingDialogs final : public recovery::RecoveryDialogs {
public:
    struct Shown {
        std::string title;
        std::string message;
        bool critical;
    };
    int confirmDelete() override {
        ++confirmations;
        return answer;
    }
    void showResult(const std::string& title, const std::string& message, bool critical) override {
        shown.push_back({title, message, critical});
    }
    // The default declines, so a test that means to delete has to say so. In the cases below 1000
    // and 1001 let the removal go on, while 1002 and -1 (the box was closed) stop it.
    int answer = 1002;
    int confirmations = 0;
    std::vector<Shown> shown;
};

class RecoveryWindowTest : public KitViewTest, public RecoveryRunnerParts {
protected:
    void SetUp() override {
        KitViewTest::SetUp();
        installProgram(recovery::RecoveryRemovalScript::kMacPath);
    }

    // Shorthand for a daemon that either answers or does not, one bool for each scripted probe. A
    // busy daemon has no bool form, so that test calls launchAnswering itself.
    QuillmarRecoveryApp& launch(std::deque<bool> probes, Outcome outcome = RecordingAdministratorPrompt::completed(0)) {
        return launchAnswering(ScriptedProbe::answers(probes), std::move(outcome));
    }
    QuillmarRecoveryApp& launchAnswering(std::deque<recovery::DaemonProbe::Answer> answers,
                                         Outcome outcome = RecordingAdministratorPrompt::completed(0)) {
        // Replaces the runner in place. The app keeps a reference to it, so a test that launches
        // more than once calls app.reset() first; otherwise the old app would outlive the runner
        // it refers to. The sleep passed here does nothing, so polling twice at 1 ms costs no real
        // time.
        runner.emplace(collaborators(
                           std::move(answers), std::move(outcome), [](const fs::path&) { return true; },
                           [](std::chrono::milliseconds) {}),
                       RecoveryRunner::Paths{.resolvedPlistPath = temp.path() / "missing.plist"},
                       RecoveryRunner::Polling{.attempts = 2, .interval = std::chrono::milliseconds(1)});
        // Quitting only counts here, so the test process survives it and can check whether a quit
        // was let through or refused.
        app.emplace(QuillmarRecoveryApp::Environment{
            .runner = *runner, .dialogs = dialogs, .mainQueue = main, .quit = [this] { ++quits; }});
        app->applicationDidFinishLaunching();
        processEventsUntil([this] { return app->window()->isVisible(); });
        return *app;
    }

    // The progress line, not only the title, says that an action runs.
    void expectBusy(bool busy) {
        EXPECT_EQ(app->window()->windowTitle().toStdString(),
                  busy ? "Quillmar Recovery · 처리 중" : "Quillmar Recovery");
        // The label sits in a container that is itself a direct child of the window. That
        // container is left out of the loop below because it must stay enabled while its siblings
        // are disabled.
        QWidget* progress = app->progressLabel()->parentWidget();
        for (QWidget* child : app->window()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child == progress) continue;
            EXPECT_EQ(child->isEnabled(), !busy) << child->metaObject()->className();
        }
        EXPECT_EQ(progress->isVisible(), busy);
        EXPECT_TRUE(progress->isEnabled());
        if (busy) {
            // A failed ASSERT leaves only this helper, not the calling test; it is here because
            // the next line dereferences the running action.
            ASSERT_TRUE(app->model().running());
            EXPECT_EQ(app->progressLabel()->text().toStdString(),
                      recovery::RecoveryWindowModel::progressText(*app->model().running()));
        }
        // Holds for restore and removal, which refuse to quit while they run. A reinstall may be
        // quit at any time, so its test checks the title alone instead of calling
        // expectBusy(true).
        EXPECT_EQ(app->applicationShouldTerminate(), !busy);
    }

    // Runs the runner's work, then hands its result to the window.
    void finishWork() {
        // The order matters: the runner's work is what puts the result on the main queue, so
        // draining main first would leave the window busy.
        work.runUntilIdle();
        main.runUntilIdle();
    }

    RecordingDialogs dialogs;
    int quits = 0;
    // Declared before the app so that it is destroyed after it, since the app refers to the
    // runner.
    std::optional<RecoveryRunner> runner;
    std::optional<QuillmarRecoveryApp> app;
};

TEST_F(RecoveryWindowTest, ShowsItsFixedKoreanTextsUncutInEveryLocaleAndTheme) {
    for (const char* lang : {"ko", "en"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(lang)));
        for (auto appearance : {uikit::Appearance::light, uikit::Appearance::dark}) {
            SCOPED_TRACE(std::string(lang) + " " + themeName(appearance));
            setAppearance(appearance);
            // The old window goes before the new runner is made, and the new one is built under
            // the language and appearance just set.
            app.reset();
            launch({true});
            auto* window = app->window();
            EXPECT_EQ(window->size(), QSize(560, 460));
            EXPECT_EQ(window->windowTitle().toStdString(), "Quillmar Recovery");
            QStringList texts;
            for (auto* label : window->findChildren<uikit::KitLabel*>()) texts << label->text();
            // The first two labels found are the heading and the description. They are Korean
            // under "en" as well, because the texts do not follow the locale.
            EXPECT_EQ(texts.mid(0, 2),
                      (QStringList{"Quillmar Recovery", QString::fromUtf8("Quillmar이 열리지 않거나 업데이트 복구가 "
                                                                          "필요할 때 안전하게 복구·재설치하거나 "
                                                                          "삭제합니다.")}));
            EXPECT_EQ(app->button(RecoveryAction::restore)->titleLabel()->text(), QString::fromUtf8("복구"));
            EXPECT_EQ(app->button(RecoveryAction::reinstall)->titleLabel()->text(), QString::fromUtf8("검증 재설치"));
            EXPECT_EQ(app->button(RecoveryAction::remove)->subtitleLabel()->text(),
                      QString::fromUtf8("Quillmar 앱, daemon, 보조 도구를 제거합니다."));
            // Top to bottom: restore, reinstall, delete.
            EXPECT_LT(app->button(RecoveryAction::restore)->y(), app->button(RecoveryAction::reinstall)->y());
            EXPECT_LT(app->button(RecoveryAction::reinstall)->y(), app->button(RecoveryAction::remove)->y());
            EXPECT_GE(app->button(RecoveryAction::remove)->height(), 82);
            EXPECT_EQ(clippedTexts(*window), std::vector<std::string>{});
            saveScreenshot(*window, "recovery-window", "idle", appearance, lang);

            // Started without draining the queues, so the window stays busy for the measurement
            // and the picture. Processing events first lets the progress line be laid out.
            app->restoreQuillmar();
            QApplication::processEvents();
            EXPECT_EQ(clippedTexts(*window), std::vector<std::string>{});
            saveScreenshot(*window, "recovery-window", "busy", appearance, lang);
            // Ends this round's restore; otherwise its work would still be queued when the next
            // round replaces the app and the runner.
            finishWork();
        }
    }
    // The default locale belongs to the whole process, so it is put back for the tests that
    // follow.
    QLocale::setDefault(QLocale::c());
}

TEST_F(RecoveryWindowTest, RestoreKeepsEverythingDisabledUntilItsResultArrives) {
    launch({true});
    app->button(RecoveryAction::restore)->click();
    expectBusy(true);
    app->terminate();
    EXPECT_EQ(quits, 0) << "quitting is refused while the daemon is being restored";
    app->window()->close();
    EXPECT_TRUE(app->window()->isVisible()) << "the window cannot be closed while busy";
    // The click lands on a disabled button, so no request may reach the installer.
    app->button(RecoveryAction::reinstall)->click();
    EXPECT_EQ(installer.requests, 0);

    // Drains the two queues separately to see the state in between: the runner has finished, yet
    // no dialog has been shown and the window is still waiting.
    work.runUntilIdle();
    EXPECT_TRUE(dialogs.shown.empty()) << "the result reaches the window on the main queue";
    main.runUntilIdle();
    expectBusy(false);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "복구 완료");
    EXPECT_FALSE(dialogs.shown[0].critical);
}

// A service that runs but is busy is left as it is: the result says so as information, under a
// title of its own, with no failure's next step (reinstalling) after it.
TEST_F(RecoveryWindowTest, ABusyServiceLeftAsItIsIsNoFailure) {
    launchAnswering({recovery::DaemonProbe::Answer::busy});
    app->button(RecoveryAction::restore)->click();
    finishWork();
    expectBusy(false);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "복구 보류");
    EXPECT_FALSE(dialogs.shown[0].critical);
    EXPECT_EQ(dialogs.shown[0].message,
              "Quillmar 서비스는 실행 중이지만 지금은 요청이 많아 응답하지 못했습니다. 서비스를 재시작하지 "
              "않았습니다. 잠시 후 다시 시도해 주십시오.");
    // No administrator request means that no restart was attempted, which is what the message
    // tells the user.
    EXPECT_TRUE(privileged->requests().empty());
}

TEST_F(RecoveryWindowTest, DeleteConfirmationDecidesWhatRuns) {
    // One row is one answer to the confirmation plus one outcome of the administrator prompt. An
    // absent title means that nothing runs and no result is shown; critical also decides whether
    // the message must end with the next step.
    struct Case {
        const char* name;
        int answer;
        Outcome outcome;
        std::size_t privilegedCalls;
        std::optional<std::string> title;
        bool critical;
        int quits;
    };
    const Case cases[] = {
        {"cancelled", 1002, RecordingAdministratorPrompt::completed(0), 0, std::nullopt, false, 0},
        {"dialog closed", -1, RecordingAdministratorPrompt::completed(0), 0, std::nullopt, false, 0},
        {"removed", 1001, RecordingAdministratorPrompt::completed(0), 1, "삭제 완료", false, 1},
        {"prompt dismissed", 1000, RecordingAdministratorPrompt::cancelled(), 1, "삭제 중단", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts afresh. The app goes first because launch replaces the runner; the
        // dialogs are assigned in place, so earlier confirmations and results do not add to this
        // row's counts.
        app.reset();
        dialogs = RecordingDialogs{};
        quits = 0;
        launch({true}, c.outcome);
        dialogs.answer = c.answer;
        app->button(RecoveryAction::remove)->click();
        EXPECT_EQ(dialogs.confirmations, 1);
        // Checked before the queues are drained: a declined confirmation must never make the
        // window busy, not even for a moment.
        if (!c.title) expectBusy(false);
        finishWork();
        EXPECT_EQ(privileged->requests().size(), c.privilegedCalls);
        expectBusy(false);
        if (c.title) {
            ASSERT_EQ(dialogs.shown.size(), 1u);
            EXPECT_EQ(dialogs.shown[0].title, *c.title);
            EXPECT_EQ(dialogs.shown[0].critical, c.critical);
            // A stopped removal says what to do next.
            EXPECT_EQ(
                dialogs.shown[0].message.ends_with(recovery::RecoveryWindowModel::nextStep(RecoveryAction::remove)),
                c.critical);
        } else {
            EXPECT_TRUE(dialogs.shown.empty());
        }
        // Only the completed removal quits the app. After a dismissed prompt it stays open, so the
        // user can try again.
        EXPECT_EQ(quits, c.quits);
    }
}

TEST_F(RecoveryWindowTest, ARemovalWhosePreconditionsFailIsStillShownFromTheMainQueue) {
    // Without a user the removal cannot start. This is done before launch, which is where the
    // runner gets its collaborators.
    user.reset();
    launch({true});
    dialogs.answer = 1000;
    app->confirmDelete();
    // The runner answered inside the call; the window hears it only on the main queue.
    expectBusy(true);
    EXPECT_TRUE(dialogs.shown.empty());
    // Only the main queue is drained, never the work queue, which shows that the failure was
    // decided before any work was queued.
    main.runUntilIdle();
    expectBusy(false);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "삭제 중단");
    EXPECT_EQ(dialogs.shown[0].message,
              "제거 스크립트 또는 실행 사용자 정보를 확인하지 못했습니다.\n\n" +
                  std::string(recovery::RecoveryWindowModel::nextStep(RecoveryAction::remove)));
    EXPECT_EQ(quits, 0);
}

TEST_F(RecoveryWindowTest, QuittingDuringAReinstallCancelsTheDownload) {
    launch({true});
    app->button(RecoveryAction::reinstall)->click();
    ASSERT_EQ(installer.requests, 1);
    EXPECT_EQ(app->window()->windowTitle().toStdString(), "Quillmar Recovery · 처리 중");
    // Unlike a restore or a removal, a running reinstall does not block quitting. Quitting cancels
    // the download once and then goes through.
    EXPECT_TRUE(app->applicationShouldTerminate()) << "a stalled download never holds the app";
    app->quitAction()->trigger();
    EXPECT_EQ(installer.cancels, 1);
    EXPECT_EQ(quits, 1);
}

// A failure says what to try next; a success adds nothing to the runner's words.
TEST(RecoveryWindowModel, AFailureNamesTheNextStepForItsAction) {
    using Model = recovery::RecoveryWindowModel;
    struct Case {
        RecoveryAction action;
        const char* nextStep;
    };
    const Case cases[] = {
        {RecoveryAction::restore, "잠시 후 다시 시도하세요. 계속 실패하면 '검증 재설치'로 Quillmar을 다시 설치하세요."},
        {RecoveryAction::reinstall, "인터넷 연결을 확인한 뒤 다시 시도하세요. 설치된 Quillmar은 바뀌지 않았습니다."},
        {RecoveryAction::remove,
         "관리자 권한 요청을 취소했다면 다시 시도해 승인하세요. 계속 실패하면 '복구'를 먼저 실행한 뒤 다시 "
         "삭제하세요."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Model::resultMessage(c.action, false, "원인"), std::string("원인\n\n") + c.nextStep);
        // With no cause to report, the next step stands alone, without the blank line that would
        // otherwise separate the two.
        EXPECT_EQ(Model::resultMessage(c.action, false, ""), c.nextStep);
        EXPECT_EQ(Model::resultMessage(c.action, true, "완료"), "완료");
        EXPECT_FALSE(std::string(Model::progressText(c.action)).empty());
    }
}

// The window takes the kit's own palette in the desktop's appearance.
TEST(RecoveryWindowLook, TheKitsDarkPaletteWhereTheDesktopIsDark) {
    using uikit::Appearance;
    using uikit::KitTheme;
    // A palette built from a single colour derives its other roles from it, so a near-black and a
    // near-white are enough to stand for a dark and a light desktop.
    const QPalette darkDesktop(QColor(0x24, 0x26, 0x2b));
    const QPalette lightDesktop(QColor(0xef, 0xef, 0xef));
    EXPECT_EQ(QuillmarRecoveryApp::paletteFor(darkDesktop).color(QPalette::Window),
              KitTheme::standardPalette(Appearance::dark).color(QPalette::Window));
    EXPECT_EQ(QuillmarRecoveryApp::paletteFor(darkDesktop).color(QPalette::ButtonText),
              KitTheme::standardPalette(Appearance::dark).color(QPalette::ButtonText));
    EXPECT_EQ(QuillmarRecoveryApp::paletteFor(lightDesktop).color(QPalette::Window),
              KitTheme::standardPalette(Appearance::light).color(QPalette::Window));
}

// Closing while idle only hides the window and does not quit. Reopening must bring back the same
// object, not build a second one.
TEST_F(RecoveryWindowTest, ClosingHidesTheWindowAndReopeningShowsTheSameOne) {
    launch({true});
    auto* window = app->window();
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(app->applicationShouldHandleReopen());
    EXPECT_EQ(app->window(), window);
    EXPECT_TRUE(window->isVisible());
}

// The real message boxes over the window, light and dark: each names what happened in its
// title bar and shows every text and button whole.
TEST_F(RecoveryWindowTest, TheMessageBoxesShowTheirTitlesAndTextsWhole) {
    launch({true});
    recovery::QtRecoveryDialogs boxes(app->window());
    const auto failure = std::string("삭제 중단");
    const auto heldBack = std::string("복구 보류");
    const auto busyMessage = std::string(
        "Quillmar 서비스는 실행 중이지만 지금은 요청이 많아 응답하지 못했습니다. 서비스를 재시작하지 않았습니다. "
        "잠시 후 다시 시도해 주십시오.");
    const auto message = std::string("제거 스크립트 또는 실행 사용자 정보를 확인하지 못했습니다.\n\n") +
                         recovery::RecoveryWindowModel::nextStep(RecoveryAction::remove);
    for (const auto appearance : {uikit::Appearance::light, uikit::Appearance::dark}) {
        setAppearance(appearance);
        for (const std::string shown : {"result", "held-back", "confirm"}) {
            SCOPED_TRACE(shown);
            // Set only once the box is found and visible. A failed ASSERT inside the callback
            // leaves just the callback, so the check after the call catches a box that was never
            // looked at.
            bool seen = false;
            // The box runs its own loop: it is looked at, then answered, from inside it.
            QTimer::singleShot(0, [&] {
                ASSERT_TRUE(processEventsUntil([] { return QApplication::activeModalWidget() != nullptr; }));
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                ASSERT_NE(box, nullptr);
                ASSERT_TRUE(processEventsUntil([box] { return box->isVisible(); }));
                seen = true;
                const std::string title = box->windowTitle().toStdString();
                EXPECT_EQ(title, shown == "result"      ? failure
                                 : shown == "held-back" ? heldBack
                                                        : std::string(recovery::RecoveryWindowModel::kConfirmMessage));
                if (shown == "held-back") {
                    EXPECT_EQ(box->icon(), QMessageBox::Information);
                }
                EXPECT_EQ(cutValues(*box), std::vector<std::string>{});
                EXPECT_EQ(clippedTexts(*box), std::vector<std::string>{});
                saveScreenshot(*box, "recovery-box", shown, appearance, "ko");
                // Ends the box's loop so that the blocking call below returns. Until then the
                // locals captured by reference stay alive.
                box->reject();
            });
            if (shown == "result") {
                boxes.showResult(failure, message, true);
            } else if (shown == "held-back") {
                boxes.showResult(heldBack, busyMessage, false);
            } else {
                boxes.confirmDelete();
            }
            EXPECT_TRUE(seen);
        }
    }
    // The loop ends in the dark appearance, so the light one is set again.
    setAppearance(uikit::Appearance::light);
}

}  // namespace
}  // namespace quillmar::testing
