#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QString>
#include <QVariant>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/Clock.h"

namespace quillmar::platform {

// One service on a D-Bus bus, reached with blocking calls that give up after a time-out: on
// the system bus, the session bus, or the bus at a given address (tests run their own). Safe
// to use from any thread; keep it off the interface's thread, as every call may wait. Making
// one does not reach the bus. A bus that cannot be reached, or goes away, is tried again at the
// next use once a wait has passed that doubles with every failed try.
class DBusService {
public:
    enum class Bus { system, session };

    struct Options {
        Bus bus = Bus::system;
        std::optional<std::string> address{};  // a private bus instead of `bus`
        QString service{};                     // the well-known name, "org.freedesktop.login1"
        std::chrono::milliseconds timeout{2000};
        // What times the waits between tries; the system's clock when none is given.
        const Clock* clock = nullptr;
        std::chrono::milliseconds reconnectFirst{1000};
        std::chrono::milliseconds reconnectMaximum{60000};
    };

    explicit DBusService(Options options);
    ~DBusService();

    DBusService(const DBusService&) = delete;
    DBusService& operator=(const DBusService&) = delete;

    // Why the service cannot be reached: no bus (and when it is tried again), or nobody owns or
    // activates its name. Nothing when it can.
    std::optional<std::string> unavailableReason() const;
    // Whether the connection can carry file descriptors.
    bool passesFileDescriptors() const;

    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QList<QVariant>& arguments = {}) const;
    // A property through org.freedesktop.DBus.Properties; nothing when it cannot be read.
    std::optional<QVariant> property(const QString& path, const QString& interface, const QString& name) const;

    // Whether a failed reply means the service is not there at all, rather than a refusal.
    static bool isUnavailable(const QDBusMessage& reply);
    // The error of a failed reply, for logs.
    static std::string errorText(const QDBusMessage& reply);

private:
    QDBusConnection connection() const;

    const Options options_;
    const Clock& clock_;
    const QString connectionName_;  // this service's own connection
    mutable std::mutex mutex_;
    mutable bool attempted_ = false;
    mutable Clock::Duration nextAttempt_{};
    mutable Clock::Duration backoff_;
};

}  // namespace quillmar::platform
