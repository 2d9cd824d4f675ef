#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/security/PeerIdentity.h"
#include "platform/security/RequestWriter.h"

namespace quillmar::service {

// Whether a socket peer may hold an app's rights at all, before its signature is looked at.
// The apps open the daemon's socket through a connector (platform::SocketConnector): a child
// they fork first thing, which keeps their set-group-ID group, connects and hands each
// connection over, while the app itself gives the group up. Checked for every request, after
// it has been read:
// - the connecting process connected with the app group as its effective group (the kernel's
//   credentials at connect; only the installed set-group-ID apps and root can open the socket
//   anyway), and it is a connector: it bears the connector's name, which only the app's own
//   code gives a process it forked and which the start of a program clears, so a process that
//   connected and then started the app is not one;
// - the request was written by one process only, the connector's parent, of the connector's
//   user, running the very same executable file;
// - neither process is traced;
// - both were started in secure-execution mode, where the loader ignored LD_PRELOAD and its
//   kin and the process's own user cannot attach to it.
// Secure execution is not asked of a process of the daemon's own user: that user can already
// do whatever the daemon can (replace it, trace it), so posing as the app gains it nothing.
// This is what keeps the demo and the tests working, where the daemon runs as the current
// user under a private host root, the app group is that user's own group, and no program can
// be set-group-ID to it.
class AppRightsCheck {
public:
    AppRightsCheck(gid_t appGroup, uid_t daemonUser) : appGroup_(appGroup), daemonUser_(daemonUser) {}

    // Why the process that connected is not an app's connector; absent when it is.
    std::optional<std::string> refusal(const platform::PeerIdentity& connection) const;
    // Whether the check needs the connecting process's executable and execution state: not for
    // a peer refused on its credentials or its name (read before them), which the first
    // refusal above turns away whatever those hold.
    bool needsExecutable(const platform::PeerIdentity& connection) const;
    // Why the request's writer cannot hold the app's rights over that connection; absent when
    // it may (its signature decides then).
    std::optional<std::string> refusal(const platform::PeerIdentity& connection,
                                       const platform::RequestWriter& writer) const;

    // Whether a peer that fails the check is worth a console line: it connected with the app
    // group, so it is an app or pretends to be one. Root's tools and other processes without
    // the group fail every time and say nothing.
    bool isWorthReporting(const platform::PeerIdentity& connection) const;

private:
    // The connecting process's credentials and name, which come first.
    std::optional<std::string> credentialsOrNameRefusal(const platform::PeerIdentity& connection) const;
    // What both processes must be: untraced, and started securely unless they are the
    // daemon's user's.
    std::optional<std::string> executionRefusal(const platform::PeerIdentity& process) const;

    gid_t appGroup_;
    uid_t daemonUser_;
};

}  // namespace quillmar::service
