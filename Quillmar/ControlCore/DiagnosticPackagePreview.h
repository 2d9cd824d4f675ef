#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmar::controlcore {

// What a diagnostic package would contain and under which rules it may leave the machine.
struct DiagnosticPackagePreview {
    std::vector<std::string> includedFiles;
    std::vector<std::string> excludedData;
    std::string uploadMode = "manual_user_send";
    bool automaticCloudFlush = false;
    bool userConfirmedRequired = true;
    bool userReviewRequired = true;
    bool includeProcessNamesDefault = false;
    std::string processSummaryMode = "excluded";

    // The preview with the default lists, used for every key a reply leaves out.
    static const DiagnosticPackagePreview& fallback();

    // Reads an accepted reply key by key; a missing or wrongly typed key keeps its default.
    static DiagnosticPackagePreview fromReply(const nlohmann::json& reply);

    friend bool operator==(const DiagnosticPackagePreview&, const DiagnosticPackagePreview&) = default;
};

}  // namespace quillmar::controlcore
