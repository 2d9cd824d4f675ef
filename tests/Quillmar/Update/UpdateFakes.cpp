/*
 * Writes a finished download to disk, records what the verifier is asked, and builds the daemon's
 * state records as JSON.
 */
#include "tests/Quillmar/Update/UpdateFakes.h"

#include <fstream>

#include "shared/Update/QuillmarUpdateManifestPolicy.h"

namespace quillmar::testing {

void FakeDownload::finishWithFile(const std::string& body) {
    // An output stream creates no directories, so the parent must exist first. The temporary
    // stream closes at the end of its statement, so the completion finds the whole file.
    std::filesystem::create_directories(request.destination->parent_path());
    std::ofstream(*request.destination, std::ios::binary) << body;
    finish(shared::UpdateDownloadPayload{shared::UpdateDownloadPayload::File{*request.destination}});
}

bool FakeVerifier::verifyUpdatePackage(const std::filesystem::path& package, const std::string& sha256,
                                       const std::string& version, const std::string& bundleVersion) {
    // Appending to the path extends the file name itself; the signature is looked for beside the
    // package. Presence is recorded now because the files may be gone when the test looks.
    std::filesystem::path signature = package;
    signature += shared::QuillmarUpdateManifestPolicy::kSignatureSuffix;
    calls.push_back({package, sha256, version, bundleVersion, std::filesystem::exists(package),
                     std::filesystem::exists(signature)});
    return accept;
}

nlohmann::json installationRecord(const std::string& state, const std::string& transactionID,
                                  const std::string& version, const std::string& build) {
    return {{"status", "ok"},
            {"schema_version", "quillmar_update_installation_state.v1"},
            {"state", state},
            {"transaction_id", transactionID},
            {"expected_version", version},
            {"expected_bundle_version", build}};
}

}  // namespace quillmar::testing
