#pragma once

#include <filesystem>
#include <ostream>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/selftest/VirtualSMCSandboxResult.h"
#include "platform/core/HostRoot.h"

namespace quillmar::selftest {

// The name the run's private folder starts with.
inline constexpr const char* kSmokeFolderPrefix = "quillmar-node-smoke-";

// {"status", "mode", "case_count", "cases"} of a run; "unsafe_events" in snake case.
nlohmann::ordered_json smokeDocument(const std::vector<VirtualSMCSandboxResult>& results);

// Prints the document of `results` (or, when it cannot be encoded, the fixed failure line)
// and returns the exit status: 0 when every result passed, 1 otherwise.
int printSmokeResults(const std::vector<VirtualSMCSandboxResult>& results, std::ostream& out);

// The "--virtual-smc-smoke" run: builds the self-test's own graph with its files in a new
// private folder below `scratchParent`, runs every case, prints the document (or a fixed
// failure line) to `out`, removes the folder, and returns the process's exit status: 0 when
// every case passed, 1 otherwise. The entry point exits with it. `hostRoot` is where the
// installed battery tool is looked for; nothing below it is written.
int runVirtualSMCSmoke(std::ostream& out, const platform::HostRoot& hostRoot,
                       const std::filesystem::path& scratchParent);

}  // namespace quillmar::selftest
