/*
 * Builds the two kinds of export error and turns them into readable text.
 */
#include "daemon/store/DiagnosticExportError.h"

namespace quillmar::store {

DiagnosticExportError DiagnosticExportError::redactionFailed() {
    return {Kind::redactionFailed, {}};
}

DiagnosticExportError DiagnosticExportError::exportFailed(std::string detail) {
    return {Kind::exportFailed, std::move(detail)};
}

// A redaction failure has a fixed sentence because it carries no detail; an export failure returns
// the detail it was given.
std::string DiagnosticExportError::description() const {
    switch (kind) {
        case Kind::redactionFailed:
            return "diagnostic bundle redaction check failed";
        case Kind::exportFailed:
            return detail;
    }
    // Reached only if kind holds a value outside the enumerators.
    return detail;
}

}  // namespace quillmar::store
