#pragma once

#include <QDBusConnection>
#include <QString>
#include <optional>
#include <string>

#include "platform/core/ProcessEnvironment.h"

namespace quillmar::platform {

// The one way to the user's session bus. Connections are made by the bus's address as the
// session gives it, never by libdbus's own look-up: in a program started set-group-ID (the
// apps), libdbus ignores the session's variables, and keeps doing so after the program has given
// its group up, since the kernel's secure-execution mark stays. The address is the session's,
// which such a program believes (ProcessEnvironment).
class SessionBus {
public:
    // DBUS_SESSION_BUS_ADDRESS when the session names one; else the bus the user's service
    // manager keeps in the runtime folder ("unix:path=$XDG_RUNTIME_DIR/bus"), where a socket is
    // there; else absent.
    static std::optional<std::string> address(const ProcessEnvironment& environment = ProcessEnvironment::current());

    // A private connection called `name` to `address`, or to the session's bus when none is
    // given. Not connected (with the reason as its last error) when neither can be reached.
    static QDBusConnection connect(const QString& name, const std::optional<std::string>& address = std::nullopt);

    // Qt's own connections to the session bus (the status item, accessibility, the desktop's
    // portals) go through libdbus's look-up too. In secure-execution mode, where that look-up is
    // refused, this makes the connection Qt keeps for the session bus, by the session's address,
    // under the name Qt gives it, before Qt asks for one; Qt then uses it. Nothing outside that
    // mode or without an address. True when Qt will have the session's bus.
    static bool connectForQt(const ProcessEnvironment& environment = ProcessEnvironment::current());
};

}  // namespace quillmar::platform
