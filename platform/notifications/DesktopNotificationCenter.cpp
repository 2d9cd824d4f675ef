/*
 * Sends each notification as a blocking D-Bus call from a serial queue, so callers don't wait and
 * the table of shown ids needs no lock. For each request it connects, asks whether the service
 * reads markup, escapes the body if so, looks up an earlier id to replace, and sends. The outcome
 * goes to the completion as an optional error.
 */
#include "platform/notifications/DesktopNotificationCenter.h"

#include <algorithm>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "platform/core/BlockingCall.h"
#include "platform/dbus/SessionBus.h"

namespace quillmar::platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// Upper bound on remembered identifiers; past it the one shown longest ago is forgotten, and
// sending it again makes a new notification.
constexpr std::size_t kRememberedIdentifiers = 32;

// Whether the service reads markup in bodies; asked with each request, as the service may
// be replaced while the app runs.
bool readsBodyMarkup(QDBusConnection& bus, int timeout) {
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetCapabilities"));
    BlockingCall blocking{"D-Bus call", "org.freedesktop.Notifications.GetCapabilities"};
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeout);
    // Unknown counts as reading markup: an escaped body is still readable, a read one may not be.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return true;
    return reply.arguments().front().toStringList().contains(QStringLiteral("body-markup"));
}

}  // namespace

// Works in one pass over the input, so the ampersands it adds are not escaped again: "a<b & c"
// becomes "a&lt;b &amp; c". Quotes stay as they are.
std::string DesktopNotificationCenter::escapedBody(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

DesktopNotificationCenter::DesktopNotificationCenter(std::string applicationName, std::chrono::milliseconds timeout,
                                                     std::string busAddress)
    : applicationName_(std::move(applicationName)), timeout_(timeout), busAddress_(std::move(busAddress)) {}

void DesktopNotificationCenter::add(const UserNotificationRequest& request, Completion completion) {
    // The request is copied into the block because the caller's reference may be gone when it
    // runs. The centre is captured as a bare pointer.
    queue_.async([this, request, completion = std::move(completion)] {
        std::optional<std::string> error;
        // A connection of the centre's own, so that one that failed is tried afresh next time.
        const QString name = QStringLiteral("quillmar-notices ") + QString::fromStdString(busAddress_);
        QDBusConnection bus =
            SessionBus::connect(name, busAddress_.empty() ? std::nullopt : std::optional<std::string>(busAddress_));
        if (!bus.isConnected()) {
            const QString reason = bus.lastError().message();
            error = reason.isEmpty() ? std::string("no session bus") : reason.toStdString();
            // Qt keeps even a failed connection under its name; dropping it lets the next request
            // open a new one.
            QDBusConnection::disconnectFromBus(name);
        } else {
            QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
            QVariantMap hints;
            if (request.playsDefaultSound)
                hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
            // This query and the Notify call each have the full timeout, so with the default of 5
            // seconds a silent service can hold the queue for about 10.
            const std::string body =
                readsBodyMarkup(bus, static_cast<int>(timeout_.count())) ? escapedBody(request.body) : request.body;
            auto shown = std::find_if(shownIDs_.begin(), shownIDs_.end(),
                                      [&](const auto& entry) { return entry.first == request.identifier; });
            // Zero asks the service for a new notification. The type matters, because the
            // arguments must match the D-Bus signature, where this one is an unsigned 32-bit
            // integer.
            const std::uint32_t replaces = shown == shownIDs_.end() ? 0u : shown->second;
            // The empty string is the icon, the empty list the actions, and the final -1 leaves
            // the expiry time to the service.
            call << QString::fromStdString(applicationName_) << replaces << QString()
                 << QString::fromStdString(request.title) << QString::fromStdString(body) << QStringList() << hints
                 << -1;
            BlockingCall blocking{"D-Bus call", "org.freedesktop.Notifications.Notify"};
            const QDBusMessage reply = bus.call(call, QDBus::Block, static_cast<int>(timeout_.count()));
            // A failed call leaves the remembered id untouched, so a later request can still
            // replace the earlier notification.
            if (reply.type() != QDBusMessage::ReplyMessage) {
                const QString reason = reply.errorMessage();
                error =
                    reason.isEmpty() ? std::string("the notification service did not answer") : reason.toStdString();
            } else if (const QVariant id = reply.arguments().value(0);
                       id.canConvert<uint>() && !request.identifier.empty()) {
                // Erasing and appending again keeps the table ordered from oldest to newest. With
                // 32 entries, a known identifier goes to 31 and back to 32 with nothing lost,
                // while a new one pushes out the front entry. A request with an empty identifier
                // is never stored, so it never replaces another.
                if (shown != shownIDs_.end()) shownIDs_.erase(shown);
                if (shownIDs_.size() >= kRememberedIdentifiers) shownIDs_.erase(shownIDs_.begin());
                shownIDs_.emplace_back(request.identifier, id.toUInt());
            }
        }
        // Runs on the queue, so a slow completion delays the requests behind it.
        if (completion) completion(error);
    });
}

}  // namespace quillmar::platform
