/*
 * Asks the desktop's file manager to show an item by sending its file URI in a ShowItems call
 * through a DBusService on the session bus. Errors come back as text, and success as nothing.
 */
#include "platform/dbus/FileManagerReveal.h"

#include <QStringList>
#include <QUrl>

#include "platform/dbus/DBusService.h"

namespace quillmar::platform {

FileManagerReveal::FileManagerReveal(Options options)
    : service_(std::make_unique<DBusService>(DBusService::Options{
          .bus = DBusService::Bus::session,
          .address = std::move(options.busAddress),
          .service = QStringLiteral("org.freedesktop.FileManager1"),
          .timeout = options.timeout,
      })) {}

// Defined here, where DBusService is a complete type, as the unique_ptr needs to delete it; the
// header only declares the class.
FileManagerReveal::~FileManagerReveal() = default;

std::optional<std::string> FileManagerReveal::unavailableReason() const {
    return service_->unavailableReason();
}

std::optional<std::string> FileManagerReveal::reveal(const std::filesystem::path& item) const {
    if (!item.is_absolute()) return "only an absolute path can be shown";
    // A file URI with every special character escaped, so the name reaches the file manager
    // as one item whatever it contains.
    const QString uri = QUrl::fromLocalFile(QString::fromStdString(item.string())).toString(QUrl::FullyEncoded);
    const QDBusMessage reply =
        service_->call(QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
                       QStringLiteral("ShowItems"), {QStringList{uri}, QString()});
    if (reply.type() == QDBusMessage::ErrorMessage) return DBusService::errorText(reply);
    return std::nullopt;
}

}  // namespace quillmar::platform
