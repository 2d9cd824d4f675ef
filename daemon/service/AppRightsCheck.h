#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/security/PeerIdentity.h"

namespace quillmar::service {

// Whether a socket peer may hold an app's rights at all, before its signature is looked at.
// Checked for every request after it has been read:
// - it connected with the app group as its effective group (the kernel's credentials at
//   connect; only the installed set-group-ID apps and root can open the socket anyway), so a
//   process that connected as something else and started the app afterwards is refused;
// - it still runs the very executable file it ran when its connection was accepted;
// - no process is tracing it;
// - its executable was started in secure-execution mode, where the loader ignored LD_PRELOAD
//   and its kin and the process's own user cannot attach to it.
// Secure execution is not asked of a process of the daemon's own user: that user can already
// do whatever the daemon can (replace it, trace it), so posing as the app gains it nothing.
// This is what keeps the demo and the tests working, where the daemon runs as the current
// user under a private host root, the app group is that user's own group, and no program can
// be set-group-ID to it.
class AppRightsCheck {
public:
    AppRightsCheck(gid_t appGroup, uid_t daemonUser) : appGroup_(appGroup), daemonUser_(daemonUser) {}

    // Why the peer cannot hold app rights; absent when it may (its signature decides then).
    std::optional<std::string> refusal(const platform::PeerIdentity& peer) const;

    // Whether a peer that fails the check is worth a console line: it connected with the app
    // group, so it is an app or pretends to be one. Root's tools and other processes without
    // the group fail every time and say nothing.
    bool isWorthReporting(const platform::PeerIdentity& peer) const;

private:
    gid_t appGroup_;
    uid_t daemonUser_;
};

}  // namespace quillmar::service
