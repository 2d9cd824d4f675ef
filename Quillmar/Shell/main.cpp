// Quillmar: the app. Everything it does starts in QuillmarAppMain.
#include "Quillmar/Shell/QuillmarAppMain.h"
#include "platform/core/HostRoot.h"
#include "platform/core/ProcessEnvironment.h"
#include "platform/dbus/SessionBus.h"
#include "shared/DaemonLink/DaemonConnector.h"
#include "shared/DaemonLink/DaemonSocketExchange.h"

int main(int argc, char** argv) {
    using namespace quillmar;
    // Installed set-group-ID: before Qt reads a plug-in path or the app a host root from it.
    platform::ProcessEnvironment::dropUntrustedVariables("Quillmar");
    // The group is for the daemon's socket alone: a connector keeps it, the app gives it up,
    // before Qt or any thread of ours runs.
    shared::DaemonConnector::start(
        "Quillmar", platform::HostRoot::fromEnvironment().resolve(shared::DaemonSocketExchange::kMacPath));
    // Qt's status item and the desktop's portals reach the session bus by the session's address.
    platform::SessionBus::connectForQt();
    return shell::QuillmarAppMain::run(argc, argv);
}
