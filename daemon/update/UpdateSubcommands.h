#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "daemon/update/UpdateInstaller.h"

namespace quillmar::update {

// The daemon program's "--update-" switches: how the installer runner job, the recovery
// actor, the package scripts, the recovery app and release checks reach the root-side update
// code. A run with a switch does its one job and ends; it never starts the service.
//
// `args` is the full argument list, program path included. The first switch present (whole,
// case-sensitive match), in the fixed testing order, decides; its operands are the arguments
// right after its first occurrence. Returns that switch's exit status, or nothing when no
// update switch is present. "--update-package-verify-smoke" belongs to the service's smoke
// switches, which the entry point asks before this. Nothing is thrown.
// `installer` is asked for only when a switch needs it, so building the daemon's installer
// waits until then.
std::optional<int> runUpdateSubcommandIfRequested(const std::function<UpdateInstaller&()>& installer,
                                                  const std::vector<std::string>& args, std::ostream& out,
                                                  std::ostream& err);
// The same against a given installer.
std::optional<int> runUpdateSubcommandIfRequested(UpdateInstaller& installer, const std::vector<std::string>& args,
                                                  std::ostream& out, std::ostream& err);

// The switches answered above, in the order they are tested.
const std::vector<std::string>& updateSubcommandSwitches();

}  // namespace quillmar::update
