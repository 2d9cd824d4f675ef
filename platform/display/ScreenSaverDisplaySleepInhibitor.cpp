/*
 * Holds the display awake by asking the session's screen saver service over D-Bus. Inhibit returns
 * a cookie that the caller keeps and hands back to uninhibit. Failures come back as text in the
 * result, with a missing service marked apart from other errors.
 */
#include "platform/display/ScreenSaverDisplaySleepInhibitor.h"

#include "platform/dbus/DBusService.h"

namespace quillmar::platform {
namespace {

// Serves as both the bus name and the interface name in the calls below.
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");

}  // namespace

// The service is built from options_, not from the parameter, which has already been moved from;
// this relies on options_ being declared first.
ScreenSaverDisplaySleepInhibitor::ScreenSaverDisplaySleepInhibitor(Options options)
    : options_(std::move(options)),
      screenSaver_(std::make_unique<DBusService>(DBusService::Options{.bus = DBusService::Bus::session,
                                                                      .address = options_.busAddress,
                                                                      .service = kService,
                                                                      .timeout = options_.timeout})) {}

// Defined here because the unique_ptr needs the complete DBusService type to delete it, and the
// header only declares it.
ScreenSaverDisplaySleepInhibitor::~ScreenSaverDisplaySleepInhibitor() = default;

DisplaySleepInhibitor::Result ScreenSaverDisplaySleepInhibitor::inhibit(const std::string& reason) {
    const QDBusMessage reply =
        screenSaver_->call(kPath, kService, QStringLiteral("Inhibit"),
                           {QString::fromStdString(options_.applicationName), QString::fromStdString(reason)});
    // A reply without arguments is handled like an error, since first() below needs at least one.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        const bool unavailable = DBusService::isUnavailable(reply);
        return {.unavailable = unavailable,
                .error = unavailable ? screenSaver_->unavailableReason().value_or(DBusService::errorText(reply))
                                     : DBusService::errorText(reply)};
    }
    bool ok = false;
    const std::uint32_t cookie = reply.arguments().first().toUInt(&ok);
    // Only the conversion decides; a cookie of 0 is passed on as valid.
    if (!ok) return {.error = "the screen saver answered without a cookie"};
    return {.cookie = cookie};
}

// The reply is dropped, so a failed call is not reported to the caller.
void ScreenSaverDisplaySleepInhibitor::uninhibit(std::uint32_t cookie) {
    screenSaver_->call(kPath, kService, QStringLiteral("UnInhibit"), {cookie});
}

std::optional<std::string> ScreenSaverDisplaySleepInhibitor::unavailableReason() {
    return screenSaver_->unavailableReason();
}

}  // namespace quillmar::platform
