/*
 * Turns a finished validation into its JSON reply: most entries are copied or fixed texts, and
 * only "notarization" is worked out, by searching signatureOutput for one exact phrase.
 */
#include "daemon/update/UpdatePackageValidation.h"

namespace quillmar::update {

nlohmann::json UpdatePackageValidation::toDictionary() const {
    return nlohmann::json{
        {"package_path", packagePath},
        {"sha256", sha256},
        {"version", version},
        {"bundle_version", bundleVersion},
        {"daemon_sha256", daemonSHA256},
        {"gatekeeper", "accepted"},
        {"signature", "Developer ID Installer"},
        {"notarization", signatureOutput.find("Notarization: trusted") != std::string::npos ? "trusted" : "unknown"},
    };
}

}  // namespace quillmar::update
