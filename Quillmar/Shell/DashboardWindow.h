#pragma once

#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "Quillmar/L10n/Localizer.h"
#include "Quillmar/Shell/MainSplitView.h"
#include "Quillmar/Shell/QuillmarAppChannel.h"
#include "Quillmar/Shell/QuillmarRootView.h"
#include "platform/core/DefaultsStore.h"

class QPropertyAnimation;

namespace quillmar::shell {

// The app's one window ("quillmar-main"), which holds the whole interface. Closing it only
// hides it: the same window, with the page it showed, comes back on the next show. Its frame
// is kept in the defaults and restored when it is made, unless that frame is on no screen any
// more, in which case it opens in the middle of the main screen.
class DashboardWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kIdentifier = "quillmar-main";
    static constexpr int kFadeOutMilliseconds = 60;
    static constexpr const char* kCloseKey = "ui.shared.1e8c10206f";

    struct Environment {
        QuillmarAppChannel channel = QuillmarAppChannel::production;
        platform::DefaultsStore& defaults;
        const l10n::Localizer& localizer;
        // The language stored in the defaults, for the window's own commands.
        std::function<std::string()> language;
        // Where the app has no status item to live on in, closing the window (and the quit
        // shortcut) quits it through this, with the hand-back to the system's defaults;
        // otherwise they only hide the window.
        std::function<bool()> closingQuits = {};
        std::function<void()> quit = {};
    };

    // With `onboarding`, the content waits behind the onboarding gate.
    DashboardWindow(Environment environment, MainSplitView::Environment content,
                    std::optional<QuillmarOnboardingGate::Environment> onboarding = std::nullopt);
    ~DashboardWindow() override;

    QuillmarRootView* rootView() const { return rootView_; }

    // The window's chrome: title, buttons; again on every show.
    void configureDashboardWindow();
    // Restores the saved frame, or centres the window when there is none or it is off-screen;
    // either way made to fit the screen it opens on.
    void placeAtCreation();
    static bool isFrameVisibleOnAnyScreen(const QRect& frame);
    // Whether this process's window is on screen: shown, not minimised and exposed (not wholly
    // covered).
    static bool isAnyOnScreen();

    void showDashboardWindow();
    void hideDashboardWindow(bool animated);
    void toggleDashboardWindow();
    // Shows it only when it is not on screen already (no re-activation otherwise).
    void showDashboardWindowIfMissing();
    bool isDashboardTransitioning() const { return transitioning_; }

    void saveFrame();
    // Closing as the user does it: hides the window, or quits where nothing else is left.
    void closeDashboardWindow();

signals:
    // Once, after the first frame of the window was painted.
    void firstFramePainted();
    // Once, after the first frame that shows what the window is for: the pages, or the
    // onboarding screen in front of them (that frame may come later than the first one, which
    // shows only the background while the onboarding gate waits for its first look). Work that
    // can wait for the window waits for this, so the pages are not held up behind it.
    void contentPainted();
    // After every show and hide.
    void dashboardStateChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void retranslateCommands();

    Environment env_;
    QuillmarRootView* rootView_ = nullptr;
    QAction* closeCommand_ = nullptr;
    QPointer<QPropertyAnimation> fade_;
    QTimer autosave_;
    bool transitioning_ = false;
    bool painted_ = false;
    bool contentPainted_ = false;
    bool placed_ = false;
};

}  // namespace quillmar::shell
