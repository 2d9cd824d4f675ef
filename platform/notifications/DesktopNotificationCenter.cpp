#include "platform/notifications/DesktopNotificationCenter.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace quillmar::platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

}  // namespace

DesktopNotificationCenter::DesktopNotificationCenter(std::string applicationName, std::chrono::milliseconds timeout)
    : applicationName_(std::move(applicationName)), timeout_(timeout) {}

void DesktopNotificationCenter::add(const UserNotificationRequest& request, Completion completion) {
    queue_.async([this, request, completion = std::move(completion)] {
        std::optional<std::string> error;
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            const QString reason = bus.lastError().message();
            error = reason.isEmpty() ? std::string("no session bus") : reason.toStdString();
        } else {
            QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
            QVariantMap hints;
            if (request.playsDefaultSound)
                hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
            call << QString::fromStdString(applicationName_) << 0u << QString() << QString::fromStdString(request.title)
                 << QString::fromStdString(request.body) << QStringList() << hints << -1;
            const QDBusMessage reply = bus.call(call, QDBus::Block, static_cast<int>(timeout_.count()));
            if (reply.type() != QDBusMessage::ReplyMessage) {
                const QString reason = reply.errorMessage();
                error =
                    reason.isEmpty() ? std::string("the notification service did not answer") : reason.toStdString();
            }
        }
        if (completion) completion(error);
    });
}

}  // namespace quillmar::platform
