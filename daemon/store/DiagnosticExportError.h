#pragma once

#include <string>

namespace quillmar::store {

// Why a diagnostic bundle was not written. `redactionFailed` means the event log holds text
// that must never leave the machine; the socket answers it with "ERR_REDACTION_FAILED".
// `exportFailed` carries the file system's or the JSON writer's own description and is
// answered with "ERR_DIAGNOSTIC_EXPORT_FAILED".
struct DiagnosticExportError {
    enum class Kind { redactionFailed, exportFailed };
    Kind kind = Kind::redactionFailed;
    std::string detail;  // for exportFailed

    static DiagnosticExportError redactionFailed();
    static DiagnosticExportError exportFailed(std::string detail);

    std::string description() const;
};

}  // namespace quillmar::store
