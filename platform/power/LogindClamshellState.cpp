/*
 * Answers the lid question with a fresh read of one logind property per call, keeping no cached
 * state beyond the bus service wrapper.
 */
#include "platform/power/LogindClamshellState.h"

#include "platform/dbus/DBusService.h"
#include "platform/dbus/LogindNames.h"

namespace quillmar::platform {

LogindClamshellState::LogindClamshellState(Options options)
    : logind_(std::make_unique<DBusService>(DBusService::Options{.bus = DBusService::Bus::system,
                                                                 .address = std::move(options.busAddress),
                                                                 .service = logind::kService,
                                                                 .timeout = options.timeout})) {}

LogindClamshellState::~LogindClamshellState() = default;

std::optional<bool> LogindClamshellState::readClamshellClosed() {
    const auto value = logind_->property(logind::kManagerPath, logind::kManager, QStringLiteral("LidClosed"));
    // A missing answer and one of another type both count as unreadable. Without the type check,
    // toBool() would convert a stray value into a plausible lid state.
    if (!value || value->typeId() != QMetaType::Bool) return std::nullopt;
    return value->toBool();
}

std::optional<std::string> LogindClamshellState::unavailableReason() {
    return logind_->unavailableReason();
}

}  // namespace quillmar::platform
