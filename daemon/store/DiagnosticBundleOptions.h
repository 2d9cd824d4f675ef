#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillmar::store {

// What the user chose for one diagnostic bundle. Apart from the two include flags, the values
// are only recorded in the manifest.
struct DiagnosticBundleOptions {
    std::string purpose = "support";
    std::string rangeDescription = "7d";
    std::optional<std::string> supportCaseId;
    std::string reasonCode = "support_feature_not_working";
    bool includeProcessNames = false;   // adds "process_summary.json"
    bool includeReportContext = false;  // adds "report_context.json"
    bool userConfirmed = false;
    bool userReviewRequired = true;
    std::string uploadMode = "manual_user_send";
    std::string redactionProfile = "default_v1";

    // The file names of a bundle, in bundle order (8 to 10 names).
    static std::vector<std::string> includedFiles(bool includeProcessNames, bool includeReportContext);
};

}  // namespace quillmar::store
