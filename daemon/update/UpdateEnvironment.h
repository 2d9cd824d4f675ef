#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "daemon/update/DaemonSocketProbe.h"
#include "daemon/update/ProcessListing.h"
#include "platform/core/Clock.h"
#include "platform/core/ConsoleLog.h"
#include "platform/core/HostRoot.h"
#include "platform/core/ProcessRunner.h"
#include "platform/session/ConsoleUser.h"

namespace quillmar::update {

// Everything outside the process that the update installer touches, so a test can run it in
// a private host root with its own tools, clock, processes and socket.
struct UpdateEnvironment {
    platform::HostRoot root{"/"};
    std::shared_ptr<platform::ProcessRunner> processRunner;
    std::shared_ptr<platform::Clock> clock;
    std::function<void(double seconds)> sleep;
    std::filesystem::path publisherKeyPath;  // the anchor of every signature check
    std::filesystem::path temporaryDirectory;
    std::shared_ptr<ProcessListing> processes;
    std::shared_ptr<DaemonSocketProbe> daemonSocket;
    // Who sits at the console (the owner of "/dev/console" on a Mac); the relaunch check asks it.
    std::shared_ptr<platform::ConsoleUser> consoleUser;
    std::function<uid_t()> effectiveUID;
    pid_t processID = 0;
    // Where the installer reports a failure it gets past (a clean-up or record that could not
    // be made) so that it is not lost.
    const platform::ConsoleLog* log = &platform::ConsoleLog::standard();

    // The user and group the installer calls "root" (0 and 0): the daemon's own user under a
    // private host root, where it runs unprivileged.
    uid_t privilegedUID = 0;
    gid_t privilegedGID = 0;
    // The group that may read the status file and the socket (the Mac's "admin" group 80):
    // the system group "quillmar" when it exists, else the daemon's own group.
    gid_t sharedReadGID = 0;

    // Whether this process runs as the privileged user: the root-only steps refuse otherwise.
    bool runsPrivileged() const;
    // The clock's present moment as the installer's records stamp it.
    std::string nowText() const;
    // One line on `log`: what could not be done, and why.
    void logFailure(std::string_view what, std::string_view why) const;

    // The daemon's environment: the host root of QUILLMAR_ROOT, the real tools, clock,
    // process table and socket.
    static UpdateEnvironment production(platform::HostRoot root);
    // The ids above as the production environment picks them for a host root.
    static uid_t privilegedUserFor(const platform::HostRoot& root);
    static gid_t privilegedGroupFor(const platform::HostRoot& root);
    static gid_t sharedReadGroupFor(const platform::HostRoot& root);
};

}  // namespace quillmar::update
