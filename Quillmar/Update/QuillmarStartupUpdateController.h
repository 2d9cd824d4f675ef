#pragma once

#include <functional>
#include <optional>

#include "Quillmar/Base/Published.h"
#include "Quillmar/Update/QuillmarUpdateService.h"
#include "platform/core/DispatchQueue.h"

namespace quillmar::settings {

// Once per launch, asks whether a newer release exists and holds it for the prompt over the
// dashboard window. Accepting the prompt installs nothing by itself: it raises a request that
// the settings page takes up with a fresh preparation. Also carries the app-wide flag that an
// update runs. Everything here happens on the main queue; only the fetch runs elsewhere.
class QuillmarStartupUpdateController {
public:
    using Fetch = std::function<void(QuillmarUpdateService::ManifestCompletion)>;
    using IsNewer = std::function<bool(const QuillmarReleaseManifest&)>;

    explicit QuillmarStartupUpdateController(platform::DispatchQueue& mainQueue);

    // An update preparation or installation runs (set by the settings page). Setting it also
    // drops a release waiting to be offered.
    const base::Published<bool>& isUpdating() const { return isUpdating_; }
    void setIsUpdating(bool updating);
    // The user accepted the prompt and the settings page has not taken the request yet.
    const base::Published<bool>& installationRequested() const { return installationRequested_; }

    // The one check of this launch; later calls do nothing, whatever became of the first.
    // Failures are silent. A newer release becomes the candidate and `ready` is called.
    void checkOnce(Fetch fetch, IsNewer isNewer, std::function<void()> ready);
    // The candidate, handed out once; nothing while an update runs or a request waits.
    std::optional<QuillmarReleaseManifest> takeCandidate();
    void requestInstallation();
    // True once for a request, and not while an update runs (the request then waits).
    bool consumeInstallationRequest();

    bool checked() const { return checked_; }
    bool receivedResult() const { return receivedResult_; }

private:
    platform::DispatchQueue& mainQueue_;
    base::Published<bool> isUpdating_{false};
    base::Published<bool> installationRequested_{false};
    bool checked_ = false;
    bool receivedResult_ = false;
    std::optional<QuillmarReleaseManifest> candidate_;
};

}  // namespace quillmar::settings
