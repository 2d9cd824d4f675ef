#include "platform/power/LogindClamshellState.h"

#include "platform/dbus/DBusService.h"

namespace quillmar::platform {

LogindClamshellState::LogindClamshellState(Options options)
    : logind_(std::make_unique<DBusService>(DBusService::Options{.bus = DBusService::Bus::system,
                                                                 .address = std::move(options.busAddress),
                                                                 .service = QStringLiteral("org.freedesktop.login1"),
                                                                 .timeout = options.timeout})) {}

LogindClamshellState::~LogindClamshellState() = default;

std::optional<bool> LogindClamshellState::readClamshellClosed() {
    const auto value = logind_->property(QStringLiteral("/org/freedesktop/login1"),
                                         QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("LidClosed"));
    if (!value || value->typeId() != QMetaType::Bool) return std::nullopt;
    return value->toBool();
}

std::optional<std::string> LogindClamshellState::unavailableReason() {
    return logind_->unavailableReason();
}

}  // namespace quillmar::platform
