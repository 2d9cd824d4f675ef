/*
 * Answers the D-Bus calls of three session services from plain fields that a test sets and
 * inspects. Qt hands each incoming message to the handleMessage of the fake registered for its
 * path; the fake picks an answer by member name, sends the reply itself and returns true.
 * Returning false leaves the message unhandled, and Qt D-Bus then answers with an error. Signals
 * go the other way, when a test calls announceSleep, change or add.
 */
#include "tests/support/FakeSessionServices.h"

#include <poll.h>
#include <unistd.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QStringList>

namespace quillmar::testing {
namespace {

// The one session there is: both lookups answer with this path, and LockedHint and Lock are served
// on it alone.
const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");

// Polls without waiting. Nothing is written to the pipe here, so the read end stays quiet (poll
// gives 0) while a write end is open and reports a hang-up (poll gives 1) once the last one is
// closed.
bool stillHeld(int readEnd) {
    pollfd entry{.fd = readEnd, .events = POLLIN, .revents = 0};
    return ::poll(&entry, 1, 0) == 0;
}

}  // namespace

FakeLogind::FakeLogind(QDBusConnection connection) : connection_(connection) {}

// The read ends belong to this object; copies from heldLocks share the same descriptors and must
// not be used after it is gone.
FakeLogind::~FakeLogind() {
    for (const auto& lock : locks) ::close(lock.readEnd);
}

QString FakeLogind::introspect(const QString&) const {
    return {};
}

// Released locks are left out of the result but stay in `locks`, so a test can still see what was
// once taken.
std::vector<FakeLogind::Lock> FakeLogind::heldLocks() const {
    std::vector<Lock> held;
    for (const auto& lock : locks) {
        if (stillHeld(lock.readEnd)) held.push_back(lock);
    }
    return held;
}

void FakeLogind::announceSleep(bool start) {
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                   QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
    signal << start;
    connection_.send(signal);
}

// Arguments are taken with value(), which gives an empty QVariant for a missing one, so a short
// call reads as empty strings instead of going out of bounds.
bool FakeLogind::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    const QString member = message.member();
    const auto arguments = message.arguments();
    const auto reply = [&](const QList<QVariant>& values) {
        connection.send(message.createReply(values));
        return true;
    };
    if (message.interface() == QStringLiteral("org.freedesktop.DBus.Properties") && member == QStringLiteral("Get")) {
        const QString name = arguments.value(1).toString();
        if (name == QStringLiteral("LidClosed")) return reply({QVariant::fromValue(QDBusVariant(lidClosed))});
        if (name == QStringLiteral("LockedHint") && message.path() == kSessionPath)
            return reply({QVariant::fromValue(QDBusVariant(lockedHint))});
        return false;
    }
    if (member == QStringLiteral("Inhibit")) {
        Lock lock{arguments.value(0).toString().toStdString(), arguments.value(1).toString().toStdString(),
                  arguments.value(2).toString().toStdString(), arguments.value(3).toString().toStdString()};
        // `what` may name several things joined by colons, such as "sleep:handle-lid-switch",
        // hence the search within it. A refused lock is not recorded.
        if (refuseLidSwitch && lock.what.find("handle-lid-switch") != std::string::npos) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                                     QStringLiteral("Permission denied")));
            return true;
        }
        // The client gets the write end and this object keeps the read end, which is how heldLocks
        // notices a release.
        int ends[2];
        if (::pipe(ends) != 0) return false;
        lock.readEnd = ends[0];
        locks.push_back(lock);
        // Both this copy and the original must be closed on this side. If one stayed open, the
        // pipe would never hang up and the lock would look held for good.
        const QDBusUnixFileDescriptor descriptor(ends[1]);  // keeps its own copy
        ::close(ends[1]);
        return reply({QVariant::fromValue(descriptor)});
    }
    // The arguments are ignored: any process or session id leads to the same session.
    if (member == QStringLiteral("GetSessionByPID") || member == QStringLiteral("GetSession")) {
        if (!hasSession) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.login1.NoSessionForPID"),
                                                     QStringLiteral("no session")));
            return true;
        }
        return reply({QVariant::fromValue(QDBusObjectPath(kSessionPath))});
    }
    if (member == QStringLiteral("Lock") && message.path() == kSessionPath) {
        // Only counts the request; lockedHint stays as the test set it, so a test decides whether
        // a lock screen follows.
        ++sessionLocks;
        return reply({});
    }
    return false;
}

FakeScreenSaver::FakeScreenSaver(QDBusConnection connection) : connection_(connection) {}

QString FakeScreenSaver::introspect(const QString&) const {
    return {};
}

bool FakeScreenSaver::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    const auto arguments = message.arguments();
    if (message.member() == QStringLiteral("Inhibit")) {
        // Incremented before use, so the first cookie is 1 and 0 is not handed out at the start.
        const std::uint32_t cookie = ++lastCookie_;
        inhibitions[cookie] = arguments.value(1).toString().toStdString();
        connection.send(message.createReply({QVariant::fromValue(cookie)}));
        return true;
    }
    if (message.member() == QStringLiteral("GetActive")) {
        connection.send(message.createReply({QVariant::fromValue(active)}));
        return true;
    }
    if (message.member() == QStringLiteral("UnInhibit")) {
        // An unknown cookie removes nothing and still gets a normal reply. A missing argument
        // reads as 0.
        inhibitions.erase(arguments.value(0).toUInt());
        connection.send(message.createReply());
        return true;
    }
    return false;
}

QString FakeUPower::introspect(const QString&) const {
    return {};
}

bool FakeUPower::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    if (message.member() == QStringLiteral("EnumerateDevices")) {
        // Paths come out in the order of the map, sorted by path, not in the order they were
        // added.
        QList<QDBusObjectPath> paths;
        for (const auto& [path, properties] : devices) paths.push_back(QDBusObjectPath(path));
        connection.send(message.createReply({QVariant::fromValue(paths)}));
        return true;
    }
    if (message.interface() == QStringLiteral("org.freedesktop.DBus.Properties") &&
        message.member() == QStringLiteral("GetAll")) {
        // The device is found by the path the message was sent to; the interface named in the
        // call's argument is not checked.
        const auto device = devices.find(message.path());
        if (device == devices.end()) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                                                     QStringLiteral("no such device")));
            return true;
        }
        connection.send(message.createReply({QVariant::fromValue(device->second)}));
        return true;
    }
    return false;
}

// Merges `changed` into the stored properties before the signal goes out, so a client that answers
// it with GetAll reads the new values. Properties not named keep their values, and an unknown path
// becomes a new device without a DeviceAdded signal.
void FakeUPower::change(QDBusConnection& connection, const QString& path, const QVariantMap& changed) {
    for (auto it = changed.begin(); it != changed.end(); ++it) devices[path][it.key()] = it.value();
    QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The empty list stands for invalidated properties: there are none, as the changed values are
    // sent along.
    signal << QStringLiteral("org.freedesktop.UPower.Device") << changed << QStringList();
    connection.send(signal);
}

// Replaces any earlier properties of the path. The signal carries only the path, so they must be
// stored first for a client's GetAll to find them.
void FakeUPower::add(QDBusConnection& connection, const QString& path, const QVariantMap& properties) {
    devices[path] = properties;
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/UPower"), QStringLiteral("org.freedesktop.UPower"),
                                   QStringLiteral("DeviceAdded"));
    signal << QVariant::fromValue(QDBusObjectPath(path));
    connection.send(signal);
}

}  // namespace quillmar::testing
