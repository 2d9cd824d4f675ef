#pragma once

#include <filesystem>

#include "daemon/service/IPCCommandTable.h"
#include "daemon/service/InterlockSmoke.h"
#include "platform/core/Clock.h"

namespace quillmar::store {
class LogDatabase;
}

namespace quillmar::service {

// What the diagnostics and self-test commands read.
struct DiagnosticCommandServices {
    store::LogDatabase& eventLog;
    // The daemon's Exports folder, the only place a bundle is written.
    std::filesystem::path exportsFolder;
    // Names the default export folder (local date and time).
    const platform::Clock& clock;
    InterlockSmoke& interlockSmoke;
};

// "get_diagnostic_events", "get_evidence_events", "get_diagnostic_package_preview",
// "export_diagnostic_bundle" and "run_interlock_smoke". A bundle is only ever written inside
// the daemon's own Exports folder: "output_dir" may name the bundle's folder, never a path.
void registerDiagnosticCommands(IPCCommandTable& table, DiagnosticCommandServices services);

}  // namespace quillmar::service
