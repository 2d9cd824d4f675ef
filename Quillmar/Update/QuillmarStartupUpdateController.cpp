/*
 * Runs a single release check and passes its outcome on through two single-use steps. A newer
 * release is stored as the candidate on the main queue, and takeCandidate empties it;
 * requestInstallation raises a flag that consumeInstallationRequest lowers. A running update holds
 * back storing, taking, requesting and consuming.
 */
#include "Quillmar/Update/QuillmarStartupUpdateController.h"

#include <utility>

namespace quillmar::settings {

QuillmarStartupUpdateController::QuillmarStartupUpdateController(platform::DispatchQueue& mainQueue)
    : mainQueue_(mainQueue) {}

void QuillmarStartupUpdateController::setIsUpdating(bool updating) {
    // Dropped before the flag is set, so the old candidate is gone when the update is announced
    // and does not return when it ends.
    if (updating) candidate_.reset();
    isUpdating_.set(updating);
}

void QuillmarStartupUpdateController::checkOnce(Fetch fetch, IsNewer isNewer, std::function<void()> ready) {
    if (checked_) return;
    checked_ = true;
    // The completion may come on any thread and more than once; only the first, on the main
    // queue, counts.
    fetch([this, isNewer = std::move(isNewer), ready = std::move(ready)](QuillmarUpdateService::ManifestResult result) {
        mainQueue_.async([this, isNewer, ready, result = std::move(result)] {
            if (receivedResult_) return;
            // Set before the result is examined, so a failed or outdated first result also uses up
            // the check.
            receivedResult_ = true;
            auto* manifest = std::get_if<QuillmarReleaseManifest>(&result);
            if (isUpdating_.value() || !manifest || !isNewer(*manifest)) return;
            candidate_ = *manifest;
            if (ready) ready();
        });
    });
}

std::optional<QuillmarReleaseManifest> QuillmarStartupUpdateController::takeCandidate() {
    if (isUpdating_.value() || installationRequested_.value()) return std::nullopt;
    return std::exchange(candidate_, std::nullopt);
}

void QuillmarStartupUpdateController::requestInstallation() {
    if (isUpdating_.value() || installationRequested_.value()) return;
    installationRequested_.set(true);
}

bool QuillmarStartupUpdateController::consumeInstallationRequest() {
    if (!installationRequested_.value()) return false;
    if (isUpdating_.value()) return false;
    installationRequested_.set(false);
    return true;
}

}  // namespace quillmar::settings
