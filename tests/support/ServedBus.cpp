/*
 * Starts a private bus, opens the test's own named Qt connection to it and registers virtual
 * objects there.
 */
#include "tests/support/ServedBus.h"

#include <atomic>

namespace quillmar::testing {

ServedBus::ServedBus(const QString& label) : bus_(folder_ / "bus", folder_ / "dbus-daemon.log") {
    // Qt keeps named connections for the whole process: every bus needs a name of its own.
    static std::atomic<int> counter{0};
    name_ = QStringLiteral("%1-%2").arg(label).arg(++counter);
    connection_ = std::make_unique<QDBusConnection>(
        address().empty() ? QDBusConnection(name_)
                          : QDBusConnection::connectToBus(QString::fromStdString(address()), name_));
}

ServedBus::~ServedBus() {
    // Qt closes a named connection only when its last reference is gone, so this handle is dropped
    // before the disconnect.
    connection_.reset();
    QDBusConnection::disconnectFromBus(name_);
}

bool ServedBus::serve(const QString& service, const QString& path, QDBusVirtualObject* object, bool subPath) {
    const auto option = subPath ? QDBusConnection::SubPath : QDBusConnection::SingleNode;
    // The object is registered before the name, so a client that sees the service finds it there.
    return connection_->registerVirtualObject(path, object, option) && connection_->registerService(service);
}

}  // namespace quillmar::testing
