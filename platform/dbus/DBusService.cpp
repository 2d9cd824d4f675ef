/*
 * Makes blocking method calls to one named service over a connection that is opened on first use
 * and replaced after it is lost. Calls, property reads and availability checks all get their
 * connection from connection(), which keeps the retry state under the mutex and may return one
 * that is not connected, so its users have to allow for that. The mutex covers connecting but not
 * the calls themselves, so one slow answer does not hold up other threads' calls. Failures come
 * back as D-Bus error messages, which the static helpers sort and turn into text.
 */
#include "platform/dbus/DBusService.h"

#include <QDBusError>
#include <QDBusVariant>
#include <QStringList>
#include <atomic>

#include "platform/core/BlockingCall.h"
#include "platform/dbus/SessionBus.h"

namespace quillmar::platform {
namespace {

const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");

// Qt keeps connections in a process-wide table by name, so the counter gives each service a name
// that no other one here shares.
QString connectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("quillmar-dbus-service-%1").arg(++counter);
}

std::string busName(DBusService::Bus bus) {
    return bus == DBusService::Bus::system ? "system bus" : "session bus";
}

}  // namespace

// options_ is declared first in the class and so is set first; the other initialisers must read
// it, not the parameter it was moved from.
DBusService::DBusService(Options options)
    : options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : SystemClock::shared()),
      connectionName_(connectionName()),
      backoff_(options_.reconnectFirst) {}

DBusService::~DBusService() {
    std::lock_guard lock(mutex_);
    if (attempted_) QDBusConnection::disconnectFromBus(connectionName_);
}

QDBusConnection DBusService::connection() const {
    BlockingCall blocking{"D-Bus connect", options_.service.toStdString()};
    // The bus is reached on first use, by the thread that calls: making the service never waits
    // on it. The connection is this service's own, so that one that was lost can be made again
    // (the standard buses' shared connections never come back once the bus has gone).
    std::lock_guard lock(mutex_);
    const Clock::Duration now = clock_.uptime();
    if (attempted_) {
        QDBusConnection current(connectionName_);
        // Before the wait is over the dead connection is handed back as it is, so a caller fails
        // at once instead of trying the bus again.
        if (current.isConnected() || now < nextAttempt_) return current;
        // The old connection has to leave Qt's table first, because connectToBus returns an
        // existing connection of the same name instead of making a new one.
        QDBusConnection::disconnectFromBus(connectionName_);
    }
    attempted_ = true;
    QDBusConnection made =
        options_.bus == Bus::session ? SessionBus::connect(connectionName_, options_.address)
        : options_.address ? QDBusConnection::connectToBus(QString::fromStdString(*options_.address), connectionName_)
                           : QDBusConnection::connectToBus(QDBusConnection::SystemBus, connectionName_);
    if (made.isConnected()) {
        // nextAttempt_ is left alone: it already lies in the past, so a connection that is lost
        // later is tried again at the very next use.
        backoff_ = options_.reconnectFirst;
    } else {
        // With the default options, failed tries are followed by waits of 1, 2, 4, 8, 16, 32 and
        // then 60 s, as 64 is cut to the maximum. The wait counts from before the try, so time
        // spent connecting is part of it.
        nextAttempt_ = now + backoff_;
        backoff_ = std::min<Clock::Duration>(backoff_ * 2, options_.reconnectMaximum);
    }
    return made;
}

std::optional<std::string> DBusService::unavailableReason() const {
    BlockingCall blocking{"D-Bus call", options_.service.toStdString() + " NameHasOwner"};
    QDBusConnection bus = connection();
    const std::string service = options_.service.toStdString();
    if (!bus.isConnected()) {
        const QString error = bus.lastError().message();
        Clock::Duration retry;
        {
            std::lock_guard lock(mutex_);
            // The wait may have run out since connection() returned, which would make the
            // difference negative.
            retry = std::max<Clock::Duration>(nextAttempt_ - clock_.uptime(), Clock::Duration::zero());
        }
        // Rounded up, so 1200 ms left reads "in 2 s", and only a wait that is really over reads
        // "at the next use".
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(retry).count();
        return "no " + busName(options_.bus) + " for " + service + (error.isEmpty() ? "" : ": " + error.toStdString()) +
               "; trying again " + (seconds > 0 ? "in " + std::to_string(seconds) + " s" : "at the next use");
    }
    // Each question gets the full time-out, so a bus that never answers holds the caller for two
    // of them, 4 s by default.
    const auto ask = [&](const QString& method, const QList<QVariant>& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, method);
        message.setArguments(arguments);
        return bus.call(message, QDBus::Block, static_cast<int>(options_.timeout.count()));
    };
    const QDBusMessage owned = ask(QStringLiteral("NameHasOwner"), {options_.service});
    if (owned.type() == QDBusMessage::ReplyMessage && !owned.arguments().isEmpty() &&
        owned.arguments().first().toBool()) {
        return std::nullopt;
    }
    // A service that is not running still counts as reachable if the bus can start it, which it
    // does when the first call arrives.
    const QDBusMessage activatable = ask(QStringLiteral("ListActivatableNames"), {});
    if (activatable.type() == QDBusMessage::ReplyMessage && !activatable.arguments().isEmpty() &&
        activatable.arguments().first().toStringList().contains(options_.service)) {
        return std::nullopt;
    }
    // An error reply to NameHasOwner leaves open whether the service runs, so it is reported apart
    // from a plain "no".
    if (owned.type() != QDBusMessage::ReplyMessage) return service + " cannot be asked for: " + errorText(owned);
    return service + " is not running on the " + busName(options_.bus);
}

bool DBusService::passesFileDescriptors() const {
    return connection().connectionCapabilities().testFlag(QDBusConnection::UnixFileDescriptorPassing);
}

QDBusMessage DBusService::call(const QString& path, const QString& interface, const QString& method,
                               const QList<QVariant>& arguments) const {
    QDBusConnection bus = connection();
    QDBusMessage message = QDBusMessage::createMethodCall(options_.service, path, interface, method);
    message.setArguments(arguments);
    BlockingCall blocking{"D-Bus call", (interface + "." + method).toStdString()};
    if (!bus.isConnected()) {
        // Made locally, without touching the bus, so callers handle one kind of failure;
        // isUnavailable() counts Disconnected as the service being absent.
        return message.createErrorReply(QDBusError::Disconnected, QStringLiteral("not connected to the bus"));
    }
    return bus.call(message, QDBus::Block, static_cast<int>(options_.timeout.count()));
}

std::optional<QVariant> DBusService::property(const QString& path, const QString& interface,
                                              const QString& name) const {
    const QDBusMessage reply =
        call(path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"), {interface, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    const QVariant value = reply.arguments().first();
    // Get wraps the property's value in a D-Bus variant; callers receive what is inside it.
    if (value.canConvert<QDBusVariant>()) return value.value<QDBusVariant>().variant();
    return value;
}

bool DBusService::isUnavailable(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ErrorMessage) return false;
    switch (QDBusError(reply).type()) {
        case QDBusError::ServiceUnknown:
        case QDBusError::NoServer:
        case QDBusError::Disconnected:
        // A service that answers but lacks the object, interface or method is treated like one
        // that is absent.
        case QDBusError::UnknownObject:
        case QDBusError::UnknownMethod:
        case QDBusError::UnknownInterface:
            return true;
        // Errors such as AccessDenied or NoReply end here: something may well be there, but it
        // refused or was too slow.
        default:
            return false;
    }
}

std::string DBusService::errorText(const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ReplyMessage) return {};
    const QString name = reply.errorName();
    const QString message = reply.errorMessage();
    // Neither a name nor a message, as in a default-made QDBusMessage.
    if (name.isEmpty() && message.isEmpty()) return "no answer";
    if (message.isEmpty()) return name.toStdString();
    return (name.isEmpty() ? message : name + QStringLiteral(": ") + message).toStdString();
}

}  // namespace quillmar::platform
