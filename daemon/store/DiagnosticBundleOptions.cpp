/*
 * Lists the file names a bundle should hold for a given pair of include flags, which the manifest
 * records under "files".
 */
#include "daemon/store/DiagnosticBundleOptions.h"

namespace quillmar::store {

std::vector<std::string> DiagnosticBundleOptions::includedFiles(bool includeProcessNames, bool includeReportContext) {
    std::vector<std::string> files{"manifest.json", "system_summary.json", "app_runtime.json", "policy_snapshot.json",
                                   "events.jsonl",  "permissions.json",    "support_note.md",  "privacy_notice.txt"};
    // With both flags set the list has ten names, ending in these two; with one flag it has nine.
    if (includeProcessNames) files.push_back("process_summary.json");
    if (includeReportContext) files.push_back("report_context.json");
    return files;
}

}  // namespace quillmar::store
