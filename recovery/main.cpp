// QuillmarRecovery: restarts, reinstalls or removes Quillmar when the app itself cannot.
#include <QApplication>
#include <QTimer>

#include "Quillmar/QtSupport/QtMainQueue.h"
#include "Quillmar/UIKit/SheetFit.h"
#include "platform/core/HostRoot.h"
#include "platform/core/ProcessEnvironment.h"
#include "recovery/QtRecoveryDialogs.h"
#include "recovery/QuillmarRecoveryApp.h"
#include "recovery/RecoveryComposition.h"
#include "recovery/RecoveryWindow.h"
#include "shared/DaemonLink/DaemonConnector.h"
#include "shared/DaemonLink/DaemonSocketExchange.h"

int main(int argc, char** argv) {
    using namespace quillmar;
    // Installed set-group-ID: before Qt reads a plug-in path or we a host root from it.
    platform::ProcessEnvironment::dropUntrustedVariables("QuillmarRecovery");
    // The group is for the daemon's socket alone: a connector keeps it, the program gives it up,
    // before Qt or any thread of ours runs.
    const auto hostRoot = platform::HostRoot::fromEnvironment();
    shared::DaemonConnector::start("QuillmarRecovery", hostRoot.resolve(shared::DaemonSocketExchange::kMacPath));
    QApplication application(argc, argv);
    // The dialogs' texts are Korean whatever the system's language: the kit's font, which the
    // kit's behaviours make the application's, covers Hangul.
    uikit::installKitBehaviours(application);
    QApplication::setApplicationName(QStringLiteral("QuillmarRecovery"));
    QGuiApplication::setDesktopFileName(QStringLiteral("com.fernhollow.QuillmarRecovery"));
    // The kit's colours in the desktop's appearance: its dark palette where the desktop is dark,
    // so the window, its buttons and its dialogs read as one.
    QApplication::setPalette(recovery::QuillmarRecoveryApp::paletteFor(QApplication::palette()));

    qtsupport::QtMainQueue mainQueue;
    recovery::RecoveryComposition composition(hostRoot, mainQueue);
    recovery::QtRecoveryDialogs dialogs;
    recovery::QuillmarRecoveryApp app({
        .runner = composition.runner(),
        .dialogs = dialogs,
        .mainQueue = mainQueue,
        .quit = [] { QApplication::quit(); },
    });
    QTimer::singleShot(0, &application, [&app, &dialogs] {
        app.applicationDidFinishLaunching();
        dialogs.setParent(app.window());
    });
    return QApplication::exec();
}
