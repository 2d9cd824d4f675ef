#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmar::controlcore {

// Where the daemon wrote a diagnostic package and under which rules.
struct DiagnosticExportResult {
    std::string path;
    std::string manifest = "manifest.json";
    std::string uploadMode = "manual_user_send";
    bool includeProcessNames = false;
    std::string processSummaryMode = "excluded";
    bool automaticCloudFlush = false;

    // Absent when the accepted reply has no text "path"; other keys fall back to defaults.
    static std::optional<DiagnosticExportResult> fromReply(const nlohmann::json& reply);

    friend bool operator==(const DiagnosticExportResult&, const DiagnosticExportResult&) = default;
};

}  // namespace quillmar::controlcore
