#include "platform/dbus/SessionBus.h"

#include <sys/stat.h>

#include <filesystem>

namespace quillmar::platform {

std::optional<std::string> SessionBus::address(const ProcessEnvironment& environment) {
    if (auto named = environment.value("DBUS_SESSION_BUS_ADDRESS"); named && !named->empty()) return named;
    const auto runtime = environment.value("XDG_RUNTIME_DIR");
    if (!runtime || runtime->empty() || runtime->front() != '/') return std::nullopt;
    const auto socket = std::filesystem::path(*runtime) / "bus";
    struct stat info {};
    if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
    return "unix:path=" + socket.string();
}

QDBusConnection SessionBus::connect(const QString& name, const std::optional<std::string>& given) {
    const auto chosen = given ? given : address();
    // Without an address Qt's own look-up is tried, for the reason it gives.
    if (!chosen) return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    return QDBusConnection::connectToBus(QString::fromStdString(*chosen), name);
}

bool SessionBus::connectForQt(const ProcessEnvironment& environment) {
    if (!environment.secureExecution()) return false;
    const auto known = address(environment);
    if (!known) return false;
    // The name Qt looks its session bus up by; a connection of that name is taken as it is.
    return connect(QStringLiteral("qt_default_session_bus"), known).isConnected();
}

}  // namespace quillmar::platform
