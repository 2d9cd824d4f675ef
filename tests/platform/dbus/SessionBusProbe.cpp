// A program of ours that reaches the session bus the way the apps do, for the test that really
// starts it set-group-ID: prints whether it runs in secure-execution mode and whether the bus
// the session names answered, through SessionBus and through Qt's own session bus.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <iostream>

#include "platform/core/ProcessEnvironment.h"
#include "platform/dbus/SessionBus.h"

int main(int argc, char** argv) {
    using namespace quillmar::platform;
    ProcessEnvironment::dropUntrustedVariables("session-bus-probe");
    const bool forQt = SessionBus::connectForQt();
    const QCoreApplication application(argc, argv);
    const auto answers = [](const QDBusConnection& bus) {
        return bus.isConnected() && bus.interface() &&
               bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")).value();
    };
    std::cout << "secure=" << ProcessEnvironment::current().secureExecution() << "\n"
              << "ours=" << answers(SessionBus::connect(QStringLiteral("probe"))) << "\n"
              << "for-qt=" << forQt << "\n"
              << "qt=" << answers(QDBusConnection::sessionBus()) << "\n";
    return 0;
}
