#pragma once

#include <filesystem>
#include <memory>

#include "platform/core/HostRoot.h"
#include "platform/launchd/Launchd.h"

namespace quillmar::platform {

// The launchd of a host root: systemd's units at the host root "/" when systemd runs the
// machine; our own supervisors everywhere else (a private host root, or a machine without
// systemd), with `supervisor` the program that runs them (the launchctl stand-in).
std::unique_ptr<Launchd> launchdForHost(const HostRoot& root, const std::filesystem::path& supervisor,
                                        bool systemdIsRunning);

}  // namespace quillmar::platform
