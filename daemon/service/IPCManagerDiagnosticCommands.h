#pragma once

#include <functional>
#include <vector>

#include "daemon/policy/InterlockTestHarness.h"
#include "daemon/service/IPCCommandTable.h"
#include "platform/core/Clock.h"

namespace quillmar::store {
class LogDatabase;
}

namespace quillmar::service {

// What the diagnostics and self-test commands read.
struct DiagnosticCommandServices {
    // Looked up per request, so the event log is opened on first use, not with the server.
    std::function<store::LogDatabase&()> eventLog;
    // Names the default export folder (local date and time).
    const platform::Clock* clock = &platform::SystemClock::shared();
    // The interlock self-test: all tiers when `full`, else tier S.
    std::function<std::vector<policy::InterlockTestHarness::Result>(bool full)> runInterlockSmoke;
};

// "get_diagnostic_events", "get_evidence_events", "get_diagnostic_package_preview",
// "export_diagnostic_bundle" and "run_interlock_smoke". A bundle is only ever written inside
// the daemon's own Exports folder: "output_dir" may name the bundle's folder, never a path.
void registerDiagnosticCommands(IPCCommandTable& table, DiagnosticCommandServices services);
// The same on the daemon's shared objects.
void registerDiagnosticCommands(IPCCommandTable& table);

}  // namespace quillmar::service
