#include "Quillmar/Shell/QuillmarAppMain.h"

#include <malloc.h>

#include <string>
#include <thread>
#include <vector>

#include <QTimer>

#include "Quillmar/ControlCore/AppConsole.h"
#include "Quillmar/L10n/L10n.h"
#include "Quillmar/QtSupport/QtMainQueue.h"
#include "Quillmar/Shell/AppComposition.h"
#include "Quillmar/Shell/AppDelegate.h"
#include "Quillmar/Shell/AppLaunchOptions.h"
#include "Quillmar/Shell/DashboardWindow.h"
#include "Quillmar/Shell/QtApplicationShell.h"
#include "Quillmar/Shell/QtUpdateHandoverPresenter.h"
#include "Quillmar/Shell/QuillmarApplication.h"
#include "Quillmar/Shell/QuillmarRuntimeEnvironment.h"
#include "Quillmar/Shell/ReopenChannel.h"
#include "Quillmar/Shell/ShutdownSignals.h"
#include "Quillmar/UIKit/KitTheme.h"
#include "Quillmar/UIKit/SheetFit.h"
#include "platform/core/BlockingCall.h"
#include "platform/core/HostRoot.h"

namespace quillmar::shell {

int QuillmarAppMain::run(int argc, char** argv, const Hooks& hooks) {
    // Fixed heap thresholds: by default, freeing the window's backing store (megabytes, mapped
    // on its own) raises the size below which blocks come from the heaps to that size and lets
    // each heap keep twice that free before giving any back, so a thread's heap that once held
    // a page's work stays that large.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    // One heap for every thread: each of the app's queues has a thread of its own that mostly
    // sleeps, and a heap per thread kept each one's few blocks and free space apart (a third of
    // a megabyte over thirty threads). The threads' own block caches spare them the heap's lock.
    ::mallopt(M_ARENA_MAX, 1);
    QuillmarApplication app(argc, argv);
    // The thread that runs the window: a wait announced on it is the freeze a user would see.
    const platform::BlockingCall::GuiThread guiThread;
    // The font database (fontconfig's configuration and the list of every installed face) is
    // read on a thread of its own while the rest is put together: the pages' first text would
    // read it on this thread, after the window's first frame. The database is shared and locked;
    // what each thread loads of a font stays with that thread. The window's first frame (its
    // background until the onboarding gate's first look answers) draws no text and does not
    // wait for it; the stock widgets take the kit's font once it has been read.
    const std::jthread fonts = uikit::KitTheme::useForStockWidgetsOnceFontsRead(app);
    QApplication::setApplicationName(QStringLiteral("Quillmar"));
    QApplication::setApplicationDisplayName(
        QString::fromStdString(QuillmarRuntimeEnvironment::productName(QuillmarRuntimeEnvironment::current())));
    QGuiApplication::setDesktopFileName(
        QString::fromStdString(QuillmarRuntimeEnvironment::bundleIdentifier(QuillmarRuntimeEnvironment::current())));
    // Closing the window leaves the app in its status item.
    QApplication::setQuitOnLastWindowClosed(false);

    // The session's end, a service manager or Ctrl-C: nobody is there to answer a question,
    // but the hardware is still handed back first. Caught from the start, so a signal that
    // comes while the app is still being put together is not lost; it is served once the
    // event loop runs, when the delegate exists.
    using Request = AppDelegate::TerminationRequest;
    qtsupport::QtMainQueue mainQueue;
    std::unique_ptr<AppDelegate> delegate;
    const ShutdownSignals shutdownSignals(mainQueue, [&delegate](int signal) {
        controlcore::AppConsole::standard().print("Quillmar: signal " + std::to_string(signal) + " received; quitting");
        if (delegate) delegate->requestTermination(Request::unattended);
    });

    // The host root is read here, once; everything below gets its paths from the composition.
    auto root = platform::HostRoot::fromEnvironment();
    // At "/" the app runs on a Linux desktop, not on the simulated Mac: what names the Mac says
    // what is true there instead.
    if (root.root() == "/") l10n::L10n::useLinuxWordings();
    AppComposition composition(std::move(root), QuillmarRuntimeEnvironment::current(), mainQueue);
    const auto options = AppLaunchOptions::fromArguments(std::vector<std::string>(argv + 1, argv + argc));

    QtApplicationShell shell(QtApplicationShell::Environment{
        .channel = composition.channel(),
        .root = composition.root(),
        .defaults = composition.defaults(),
        .localizer = l10n::L10n::shared(),
        .kit = [&composition]() -> const uikit::KitEnvironment& { return composition.kitEnvironment(); },
        .pages = composition.pages(),
        .reopenSocket = ReopenChannel::socketPathBeside(composition.instanceLockFile()),
        .statusAreaAvailable = {},
        .onboarding = [&composition]() -> std::optional<QuillmarOnboardingGate::Environment> {
            return composition.onboardingEnvironment();
        },
        .installationRequested = &composition.installationRequested(),
        .outageNotice = [&composition]() -> const DaemonOutageNotice* { return &composition.outageNotice(); },
        .ejectAll = [&composition] { composition.beginDeparture(); },
        .reopenRequest = options.reopenRequest(),
        .renameItem = [&composition](const std::string& item) { composition.renameItem(item); },
    });
    QObject::connect(&shell, &QtApplicationShell::contentPainted, &app,
                     [&composition] { composition.windowContentPainted(); });
    if (hooks.firstFramePainted) {
        QObject::connect(&shell, &QtApplicationShell::firstFramePainted, &app, [&shell, &hooks] {
            if (auto* window = shell.dashboardWindow()) hooks.firstFramePainted(*window);
        });
    }
    QtUpdateHandoverPresenter updates(QtUpdateHandoverPresenter::Environment{
        .dashboardWindow = [&shell]() -> QWidget* { return shell.dashboardWindow(); },
        .showDashboardWindow = [&shell] { shell.showDashboardWindow(); },
        .sheetDidEnd =
            [&delegate] {
                if (delegate) delegate->dashboardSheetDidEnd();
            },
        .windowTitle = QString::fromStdString(QuillmarRuntimeEnvironment::productName(composition.channel())),
    });
    delegate = composition.makeDelegate(shell, options, &updates);
    shell.setDelegate(delegate.get());

    app.setQuitHandler([&delegate] {
        controlcore::AppConsole::standard().print("Quillmar: the desktop asked the app to quit");
        delegate->requestTermination(Request::unattended);
    });

    QTimer::singleShot(0, &app, [&app, &delegate] {
        // Before the first widget; the kit's font comes with the font database, above.
        uikit::installKitInputBehaviours(app);
        delegate->applicationDidFinishLaunching();
    });
    const int status = QApplication::exec();
    shell.setDelegate(nullptr);
    // The delegate works on the composition's parts: it goes first.
    delegate.reset();
    return status;
}

}  // namespace quillmar::shell
