#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmar::controlcore {

// What the user asks the daemon to export.
struct DiagnosticExportRequest {
    std::string range;  // a description of the time range, such as "7d"
    std::string purpose;
    bool includeReportContext = false;
    bool includeProcessNames = false;
    bool userConfirmed = false;
    bool userReviewRequired = true;
    std::string uploadMode = "manual_user_send";
    std::optional<std::string> supportCaseID;  // sent only when present
    std::string reasonCode;

    // The "export_diagnostic_bundle" request.
    nlohmann::json toRequest() const;
};

}  // namespace quillmar::controlcore
