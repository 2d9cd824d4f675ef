#pragma once

#include <ostream>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/selftest/VirtualSMCSandboxResult.h"

namespace quillmar::selftest {

// The environment variable that points the event log at another database.
inline constexpr const char* kLogDatabasePathVariable = "QUILLMAR_LOG_DB_PATH";

// Unless the environment already names an event-log database, points it at a scratch file in
// a new private folder below the host root's "/tmp", so the components under test never log
// into the real database. Call before anything opens the event log.
void configureSmokeLogDatabase();

// {"status", "mode", "case_count", "cases"} of a run; "unsafe_events" in snake case.
nlohmann::ordered_json smokeDocument(const std::vector<VirtualSMCSandboxResult>& results);

// Prints the document of `results` (or, when it cannot be encoded, the fixed failure line)
// and returns the exit status: 0 when every result passed, 1 otherwise.
int printSmokeResults(const std::vector<VirtualSMCSandboxResult>& results, std::ostream& out);

// The "--virtual-smc-smoke" run: configures the scratch log, runs every case, prints the
// document (or the fixed failure line) to `out`, and returns the process's exit status:
// 0 when every case passed, 1 otherwise. The entry point exits with it.
int runVirtualSMCSmoke(std::ostream& out);

}  // namespace quillmar::selftest
