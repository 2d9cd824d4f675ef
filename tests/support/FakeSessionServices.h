#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <string>
#include <vector>

namespace quillmar::testing {

// Runs `work` on another thread while this one, the test's main thread, serves the fakes: as
// the app's backends run on their own queues while the session's services answer.
template <class F>
auto served(F&& work) {
    auto result = std::async(std::launch::async, std::forward<F>(work));
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return result.get();
}

// systemd-logind as far as the app uses it, served on a test's own bus (PrivateBus) from the
// test's main thread: inhibitor locks that last while their file descriptor is open, the lid,
// the process's session, its lock and the locker's hint that the lock screen is up.
class FakeLogind final : public QDBusVirtualObject {
public:
    struct Lock {
        std::string what, who, why, mode;
        int readEnd = -1;  // sees the end of the file when the holder closes its descriptor
    };

    explicit FakeLogind(QDBusConnection connection);
    ~FakeLogind() override;

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

    // The locks whose holder still keeps them.
    std::vector<Lock> heldLocks() const;
    // Tells every client that the system is about to sleep (true) or has woken (false).
    void announceSleep(bool start);

    bool lidClosed = false;
    bool refuseLidSwitch = false;  // locks that take the lid switch are refused, as for a remote user
    bool hasSession = true;
    int sessionLocks = 0;
    // The session's LockedHint: a screen locker sets it once its lock screen is up. Where none
    // runs, a Lock is accepted and the hint stays false.
    bool lockedHint = false;
    std::vector<Lock> locks;

private:
    QDBusConnection connection_;
};

// The desktop's screen saver service: inhibitions by cookie, and whether it is active (the
// lock screen is up).
class FakeScreenSaver final : public QDBusVirtualObject {
public:
    explicit FakeScreenSaver(QDBusConnection connection);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

    std::map<std::uint32_t, std::string> inhibitions;  // cookie → reason
    bool active = false;

private:
    QDBusConnection connection_;
    std::uint32_t lastCookie_ = 0;
};

// UPower's device list as the app reads it: EnumerateDevices and each device's properties
// (Properties.GetAll of "org.freedesktop.UPower.Device"), served from the test's main thread.
// Register it at "/org/freedesktop/UPower" with sub-paths.
class FakeUPower final : public QDBusVirtualObject {
public:
    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

    // Device object path → its properties ("Type", "PowerSupply", "Percentage", "Model",
    // "Serial", "NativePath", "IsPresent" …).
    std::map<QString, QVariantMap> devices;

    // Changes a device's properties and tells every client on `connection` (the one the fake is
    // served on), as UPower does when it reads a device again.
    void change(QDBusConnection& connection, const QString& path, const QVariantMap& changed);
    // Adds a device and tells every client.
    void add(QDBusConnection& connection, const QString& path, const QVariantMap& properties);
};

}  // namespace quillmar::testing
