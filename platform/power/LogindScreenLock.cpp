/*
 * Locks the login session and reports whether it is locked, working out the session afresh on each
 * call that needs it. findSession() turns a process ID, or failing that a session ID, into the
 * object path that Lock and LockedHint are addressed to. Locking goes through logind alone on the
 * system bus, while isLocked() can also ask the screen saver on the session bus. The options are
 * constant after construction, and no session path is cached.
 */
#include "platform/power/LogindScreenLock.h"

#include <unistd.h>

#include <QDBusObjectPath>

#include "platform/core/ProcessEnvironment.h"
#include "platform/dbus/DBusService.h"
#include "platform/dbus/LogindNames.h"

namespace quillmar::platform {
namespace {

using logind::kManager;
using logind::kManagerPath;
using logind::kSession;
const QString kScreenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");

// Gives nothing for an error reply, an empty one, or a first argument that is not an object path,
// since that converts to an empty path. Callers can therefore use the result as a bus path without
// checking it again.
std::optional<std::string> objectPath(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    const QString path = reply.arguments().first().value<QDBusObjectPath>().path();
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

}  // namespace

LogindScreenLock::Options LogindScreenLock::processOptions() {
    Options options;
    options.pid = ::getpid();
    // An empty variable counts as unset, so findSession() does not spend a second bus call on an
    // empty ID.
    if (auto session = ProcessEnvironment::current().value("XDG_SESSION_ID"); session && !session->empty())
        options.sessionID = *session;
    return options;
}

LogindScreenLock::LogindScreenLock(Options options)
    : options_(std::move(options)),
      logind_(std::make_unique<DBusService>(DBusService::Options{.bus = DBusService::Bus::system,
                                                                 .address = options_.busAddress,
                                                                 .service = logind::kService,
                                                                 .timeout = options_.timeout})),
      screenSaver_(std::make_unique<DBusService>(DBusService::Options{.bus = DBusService::Bus::session,
                                                                      .address = options_.sessionBusAddress,
                                                                      .service = kScreenSaver,
                                                                      .timeout = options_.timeout})) {}

LogindScreenLock::~LogindScreenLock() = default;

LogindScreenLock::Session LogindScreenLock::findSession() const {
    // The method takes an unsigned 32-bit argument and Qt derives the D-Bus type from the C++
    // type, so a plain pid_t would be sent with the wrong signature.
    const auto pid = static_cast<std::uint32_t>(options_.pid != 0 ? options_.pid : ::getpid());
    const QDBusMessage byPid = logind_->call(kManagerPath, kManager, QStringLiteral("GetSessionByPID"), {pid});
    if (auto path = objectPath(byPid)) return {.path = path};
    std::string error = DBusService::errorText(byPid);
    if (options_.sessionID) {
        const QDBusMessage byID = logind_->call(kManagerPath, kManager, QStringLiteral("GetSession"),
                                                {QString::fromStdString(*options_.sessionID)});
        if (auto path = objectPath(byID)) return {.path = path};
        // The later lookup's error replaces the first, so the message describes the last attempt
        // made.
        error = DBusService::errorText(byID);
    }
    return {.error = "no login session to lock: " + error};
}

ScreenLock::Result LogindScreenLock::lockScreenImmediately() {
    // Checked before the session lookup so that an absent logind is reported with its own reason,
    // not as a missing session.
    if (auto reason = logind_->unavailableReason()) return {.status = Result::Status::unavailable, .error = *reason};
    const Session session = findSession();
    if (!session.path) return {.status = Result::Status::unavailable, .error = session.error};
    const QDBusMessage reply = logind_->call(QString::fromStdString(*session.path), kSession, QStringLiteral("Lock"));
    // Lock returns no value, so the reply type alone decides. It shows that logind took the
    // request, not that a lock screen is up.
    if (reply.type() == QDBusMessage::ReplyMessage) return {.status = Result::Status::locked};
    return {.status = DBusService::isUnavailable(reply) ? Result::Status::unavailable : Result::Status::refused,
            .error = DBusService::errorText(reply)};
}

std::optional<std::string> LogindScreenLock::unavailableReason() {
    if (auto reason = logind_->unavailableReason()) return reason;
    const Session session = findSession();
    if (!session.path) return session.error;
    return std::nullopt;
}

// Combines two sources, either of which can prove the lock. A true hint returns at once without
// asking the screen saver. A false hint with an active screen saver gives true, a false hint with
// no screen saver answer gives false, and no answer from either gives nothing.
std::optional<bool> LogindScreenLock::isLocked() {
    std::optional<bool> hinted;
    if (!logind_->unavailableReason()) {
        if (const Session session = findSession(); session.path) {
            if (auto hint =
                    logind_->property(QString::fromStdString(*session.path), kSession, QStringLiteral("LockedHint")))
                hinted = hint->toBool();
        }
    }
    if (hinted.value_or(false)) return true;
    // A locker that keeps no hint with logind still answers as the session's screen saver.
    std::optional<bool> active;
    if (!screenSaver_->unavailableReason()) {
        const QDBusMessage reply = screenSaver_->call(kScreenSaverPath, kScreenSaver, QStringLiteral("GetActive"));
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            active = reply.arguments().first().toBool();
    }
    if (active.value_or(false)) return true;
    // Neither source said true by this point, so one answer of any kind is enough to report
    // unlocked.
    if (hinted || active) return false;
    return std::nullopt;
}

}  // namespace quillmar::platform
